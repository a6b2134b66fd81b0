// Every layer of the stage, opened as the user opens it: while it is open the keyboard goes round its
// own controls, Escape closes it only where Escape may, and on closing the focus goes back to the
// control it was opened from (or, when nothing opened it, to the screen's first control).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared, openPage, showScreen } from '../harness/index.mjs';
import { openFeatures, FIRMWARE_OFFER as OFFER } from '../features/support.mjs';
import { LAYERS } from '../../src/layers.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

const FIRST_START = { storage: { 'velko-control-settings': JSON.stringify({ reduceAnimations: true }) } };

// Runs the page's clock on until the page answers true (bounded, so a fault fails instead of hanging).
async function until(h, fn, arg, what) {
  for (let i = 0; i < 200; i += 1) {
    if (await h.page.evaluate(fn, arg)) return;
    await h.advance(50);
  }
  assert.fail(`never: ${typeof what === 'function' ? await what() : what}`);
}

// The user reaches a control and presses Enter on it; the page remembers the control that opens a layer.
async function press(h, selector, { opens = true } = {}) {
  await h.page.focus(selector);
  if (opens) await h.page.evaluate(() => { window.__opener = document.activeElement; });
  await h.page.keyboard.press('Enter');
  await h.advance(50);
}

async function onHandbrakeScreen(h) {
  await h.advance(700);
  await h.page.evaluate(() => document.querySelector('.manage-link').click());
  await h.advance(300);
}

async function throughWelcome(h) {
  await until(h, () => !document.querySelector('[data-welcome-action="guest"]').disabled, null, 'the welcome gate ready');
  await press(h, '[data-welcome-action="guest"]', { opens: false });
}

const ROWS = {
  settingsSheet: {
    open: async (h) => {
      await showScreen(h, 'settings');
      await h.page.click('[data-settings-tab="updates"]');
      await press(h, '[data-settings-action="open-update-history"]');
    },
    escape: true,
  },
  addDevice: {
    open: (h) => press(h, '[data-add-device-open]'),
    escape: true,
  },
  deviceAbout: {
    device: true,
    open: async (h) => {
      await onHandbrakeScreen(h);
      await press(h, '[data-device-modal-open]');
    },
    escape: true,
  },
  login: {
    open: async (h) => {
      await h.advance(300);
      await press(h, '[data-sidebar-login]');
    },
    escape: true,
  },
  calibrationGuide: {
    device: true,
    open: async (h) => {
      await onHandbrakeScreen(h);
      await press(h, '[data-zarn-calibration-start]');
    },
    escape: true,
  },
  firmwareProgress: {
    device: true,
    answers: { zarn_check_firmware_update: { value: OFFER }, zarn_install_firmware_update: { error: 'paket imzası geçersiz' } },
    open: async (h) => {
      await onHandbrakeScreen(h);
      await press(h, '[data-zarn-update-install]');
    },
    escape: false,
    // Closable once the install has answered.
    close: (h) => press(h, '[data-firmware-progress-close]', { opens: false }),
  },
  welcome: {
    firstStart: true,
    open: (h) => until(h, () => document.querySelector('[data-welcome-overlay]').classList.contains('is-open'), null, 'the welcome gate'),
    escape: false,
    close: throughWelcome,
  },
  guestSpotlight: {
    firstStart: true,
    open: async (h) => {
      await throughWelcome(h);
      await h.page.evaluate(() => { window.__opener = document.activeElement; });
      await until(h, () => document.body.classList.contains('guest-spotlight'), null, 'the guest spotlight');
    },
    escape: false,
    close: (h) => until(h, () => !document.body.classList.contains('guest-spotlight'), null, 'the spotlight over'),
  },
};

test('the table holds every layer of the page', async () => {
  assert.deepEqual(Object.keys(ROWS).sort(), Object.keys(LAYERS).sort());
});

// Where the focus is, as the user sees it: inside the layer's own region, and which control.
const focusOf = (h, name) => h.page.evaluate(({ element, region }) => {
  const layer = document.querySelector(element);
  const own = layer.matches(region) ? layer : layer.querySelector(region);
  const el = document.activeElement;
  return {
    inside: own.contains(el),
    id: el === document.body ? 'body' : `${el.tagName.toLowerCase()}.${el.className}|${el.textContent.trim().slice(0, 24)}`,
    opener: el === window.__opener,
    onScreen: Boolean(el.closest('.screen.active')) && el.matches('button, a, input, select, textarea, [tabindex]'),
  };
}, LAYERS[name]);
const isOpen = (h, name) => h.page.evaluate(([selector, openClass]) => document.querySelector(selector).classList.contains(openClass),
  LAYERS[name].marks[0]);

for (const [name, row] of Object.entries(ROWS)) {
  test(`${name}: Tab and Shift+Tab stay inside, Escape ${row.escape ? 'closes it' : 'leaves it'}, the focus comes back`, async () => {
    const h = row.firstStart
      ? await openPage(browser, FIRST_START)
      : await openFeatures(browser, { device: row.device ? {} : null, answers: row.answers ?? {} });
    try {
      await row.open(h);
      assert.equal(await isOpen(h, name), true, 'opened');
      const opened = await focusOf(h, name);
      assert.equal(opened.inside, true, `the focus went into the layer: ${opened.id}`);
      for (const key of ['Tab', 'Shift+Tab']) {
        const seen = [];
        for (let i = 0; i < 12; i += 1) {
          await h.page.keyboard.press(key);
          const here = await focusOf(h, name);
          assert.equal(here.inside, true, `${key} ${i + 1} left the layer for ${here.id} after ${seen.join(', ')}`);
          seen.push(here.id);
        }
        assert.ok(seen.slice(1).includes(seen[0]), `${key} goes round: ${seen.join(', ')}`);
      }
      await h.page.keyboard.press('Escape');
      await h.advance(50);
      assert.equal(await isOpen(h, name), !row.escape, 'Escape');
      if (!row.escape) {
        await row.close(h);
        await h.advance(50);
        assert.equal(await isOpen(h, name), false, 'closed');
      }
      // An opener may be busy for a moment while what it started winds down.
      const hadOpener = await h.page.evaluate(() => Boolean(window.__opener && window.__opener !== document.body));
      const landed = (has) => (has ? document.activeElement === window.__opener
        : Boolean(document.activeElement.closest('.screen.active')));
      await until(h, landed, hadOpener, async () => `the focus back ${hadOpener ? 'on the opener' : 'on the screen'}, it is on ${(await focusOf(h, name)).id}`);
      const back = await focusOf(h, name);
      if (hadOpener) assert.equal(back.opener, true, `the focus went back to the opener, not ${back.id}`);
      else assert.equal(back.onScreen, true, `the focus went to the screen's first control, not ${back.id}`);
      await h.assertClean();
    } finally {
      await h.close();
    }
  });
}
