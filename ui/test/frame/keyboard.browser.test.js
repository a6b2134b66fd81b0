import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, closeShared, showScreen, openPage, returningUser } from '../harness/index.mjs';
import { TEST_DEVICE } from '../handbrake/support.mjs';
import { kavoService, sessionRecord } from '../features/kavo-service.mjs';

const SIM = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'handbrake', 'sim', 'handbrake-sim.js');
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

// What the focused element shows: the properties a focus ring can be drawn with.
const RING = ['outlineStyle', 'outlineWidth', 'outlineColor', 'boxShadow', 'borderColor', 'backgroundColor'];

// Presses Tab from the start of the surface until the focus comes round again, and answers every
// control it reached with the name the browser's accessibility tree gives it (what a screen reader
// reads) and whether the focus shows: the control is on screen and draws a ring it does not draw
// unfocused.
async function walk(h, cdp, start) {
  await h.page.evaluate((selector) => {
    window.__walked = [];
    document.activeElement?.blur();
    if (selector) document.querySelector(selector).focus();
  }, start);
  const reached = [];
  for (let i = 0; i < 150; i += 1) {
    await h.page.keyboard.press('Tab');
    await h.advance(20);
    const handle = await h.page.evaluateHandle(() => document.activeElement);
    const here = await handle.evaluate((el, [ring, start]) => {
      if (!el || el === document.body || window.__walked.includes(el)) return null;
      window.__walked.push(el);
      const classes = typeof el.className === 'string' && el.className.trim() ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
      const data = Array.from(el.attributes).filter((a) => a.name.startsWith('data-') && a.name !== 'data-tooltip')
        .map((a) => `[${a.name}${a.value ? `="${a.value}"` : ''}]`).join('');
      const style = getComputedStyle(el);
      const rect = el.getBoundingClientRect();
      return {
        id: `${el.tagName.toLowerCase()}${classes}${data}`,
        inside: Boolean(start && el.closest(start)),
        shown: rect.width > 0 && rect.height > 0 && rect.bottom > 0 && rect.right > 0
          && rect.top < innerHeight && rect.left < innerWidth
          && el.checkVisibility({ opacityProperty: true, visibilityProperty: true }),
        ring: ring.map((p) => style[p]),
        outline: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0
          && style.outlineColor !== 'transparent' && !/,\s*0\)$/.test(style.outlineColor),
      };
    }, [RING, start]);
    if (!here) break;
    const { result: object } = await cdp.send('Runtime.evaluate', { expression: 'document.activeElement' });
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { objectId: object.objectId, fetchRelatives: false });
    const name = String(nodes[0]?.name?.value ?? '').trim();
    reached.push({ ...here, handle, name, role: nodes[0]?.role?.value ?? '' });
  }
  await h.page.evaluate(() => document.activeElement?.blur());
  const faults = [];
  for (const c of reached) {
    const ring = await c.handle.evaluate((el, props) => { const s = getComputedStyle(el); return props.map((p) => s[p]); }, RING);
    const drawn = c.outline || ring.some((v, i) => v !== c.ring[i]);
    if (!c.name) faults.push(`${c.id} (${c.role}): no name`);
    if (!c.shown) faults.push(`${c.id}: focused off the screen or unseen`);
    if (c.shown && !drawn) faults.push(`${c.id}: no visible focus`);
  }
  return { reached: reached.length, inside: reached.filter((c) => c.inside).length, faults };
}

const OFFER = {
  ok: true, updateAvailable: true, latestVersion: '1.5.0', packageUrl: 'https://updates.velkosimracing.com/fw/1.5.0.zip',
  sha256: 'ab'.repeat(32), status: 'Firmware güncellemesi mevcut.', error: null,
};
const campaign = (id, extra = {}) => ({
  id, revision: 1, enabled: true, startsAt: '2020-01-01T00:00:00Z', endsAt: '2099-01-01T00:00:00Z', rolloutPercent: 100,
  channels: ['in_app', 'kavo_banner'], category: null, minAppVersion: null, maxAppVersion: null, platforms: null,
  imageUrl: null, imageSha256: null, actionUrl: `https://velkosimracing.com/${id}`,
  locales: { tr: { headline: `${id} başlık`, body: `${id} metin`, actionLabel: null } }, ...extra,
});
// Banners and an announcement that are links; the banners show only their pictures, without a headline.
const pictureOnly = (id) => campaign(id, {
  imageUrl: `https://velkosimracing.com/${id}.png`, locales: { tr: { headline: null, body: null, actionLabel: null } },
});
const CONTENT = {
  schemaVersion: 'velko-content/v1', generatedAt: '2026-01-01T00:00:00Z', expiresAt: '2099-01-01T00:00:00Z',
  kavoBanner: pictureOnly('main'), kavoSecondaryBanner: pictureOnly('side'), announcements: [campaign('news')],
};

const click = (h, selector) => h.page.evaluate((s) => document.querySelector(s).click(), selector);

// Each surface: how it is reached from the one before, and where its walk starts (the dialog it
// opens; the start of the document for a screen).
const SURFACES = [
  ['home screen', (h) => showScreen(h, 'kavo')],
  ['store screen', (h) => showScreen(h, 'store')],
  ...['general', 'appearance', 'connection', 'updates', 'notifications', 'feedback', 'privacy'].map((tab) => [
    `settings: ${tab}`, async (h) => { await showScreen(h, 'settings'); await click(h, `[data-settings-tab="${tab}"]`); },
  ]),
  ['settings: the language list open', (h) => click(h, '[data-language-trigger]')],
  ['update history sheet', async (h) => {
    await click(h, '[data-language-trigger]');
    await click(h, '[data-settings-tab="updates"]');
    await click(h, '[data-settings-action="open-update-history"]');
  }, '.settings-sheet'],
  ['handbrake screen, analog mode', async (h) => { await click(h, '[data-settings-sheet-close]'); await showScreen(h, 'zarn'); }],
  ['handbrake screen, button mode', (h) => click(h, '.mode-toggle')],
  ['device about dialog', async (h) => { await click(h, '.mode-toggle'); await click(h, '[data-device-modal-open]'); }, '.device-about-modal'],
  ['calibration guide', async (h) => {
    await h.page.keyboard.press('Escape');
    await click(h, '[data-zarn-calibration-start]');
  }, '.calibration-guide-dialog'],
  ['firmware progress, failed', async (h) => {
    await click(h, '[data-calibration-guide-close]');
    await click(h, '[data-zarn-update-install]');
    await h.advance(6000);
  }, '.firmware-progress-dialog'],
  ['add device dialog', async (h) => {
    await click(h, '[data-firmware-progress-close]');
    await showScreen(h, 'kavo');
    await click(h, '[data-add-device-open]');
  }, '.add-device-modal'],
  ['add device dialog, device found', async (h) => { await click(h, '[data-add-device-action="scan"]'); await h.advance(1000); }, '.add-device-modal'],
  ['sign-in dialog', async (h) => { await click(h, '[data-add-device-close]'); await click(h, '[data-sidebar-login]'); await h.advance(400); }, '.kavo-login-panel'],
];

const LOCALES = ['tr-TR', 'en-US', 'de-DE', 'fr-FR', 'es-ES', 'it-IT'];
const KEY = 'velko-kavo-session';

// The pages the surfaces are walked on: a returning guest with the handbrake, campaigns and a
// firmware offer; a signed-in user; a first start at the welcome gate.
const PAGES = [
  ['guest', () => ({
    storage: returningUser(),
    answers: {
      control_content_get: { value: CONTENT }, notification_event_record: { value: true }, app_update_check: { value: { updateStaged: false } },
      zarn_check_firmware_update: { value: OFFER }, zarn_install_firmware_update: { value: { ok: false, error: 'imza geçersiz' } },
    },
    initScripts: [{ fn: (d) => { window.__zarnSimDevice = d; }, arg: TEST_DEVICE }, { path: SIM }],
  }), SURFACES],
  ['signed in', () => ({ storage: returningUser({ [KEY]: sessionRecord(1) }), onInvoke: kavoService().onInvoke }), [
    ['home screen', (h) => showScreen(h, 'kavo')],
    ['account sheet', async (h) => { await click(h, '.profile-toggle'); await h.advance(300); }, '.settings-sheet'],
  ]],
  ['first start', () => ({ storage: {} }), [['welcome gate', (h) => h.advance(9000), '.welcome-panel']]],
];

test('every control Tab reaches on every screen and dialog has a name and shows its focus, in every language', async () => {
  const faults = new Map();
  for (const locale of LOCALES) {
    for (const [pageName, options, surfaces] of PAGES) {
      const h = await openPage(browser, { ...options(), locale });
      await h.page.route('https://**/*', (route) => route.fulfill({ status: 200, contentType: 'image/png', body: PNG }));
      const cdp = await h.context.newCDPSession(h.page);
      try {
        await h.advance(1500);
        for (const [name, reach, start] of surfaces) {
          await reach(h);
          await h.advance(700);
          await h.page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
          const found = await walk(h, cdp, start ?? null);
          assert.ok(start ? found.inside > 0 : found.reached > 0, `${locale} ${pageName}, ${name}: Tab reached nothing there`);
          for (const fault of found.faults) if (!faults.has(fault)) faults.set(fault, `${locale} ${pageName}, ${name}`);
        }
        await h.assertClean();
      } finally {
        await h.close();
      }
    }
  }
  assert.deepEqual(Object.fromEntries(faults), {});
});
