// Revert, leaving the screen and closing the window, and coming back to the screen, with a handbrake that
// takes a few milliseconds to answer: afterwards the device holds, live and stored, what the page shows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared } from '../harness/index.mjs';
import { openWithHandbrake } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

const HOSTS = ['desktop', 'browser'];
const LATENCIES_MS = [1, 4, 40];
const SAVE_DELAY_MS = 1200;

const percentFromAxis = (axis) => Math.round((axis / 65535) * 100);
const axisFromPercent = (percent) => Math.round((percent / 100) * 65535);

const click = (h, selector) => h.page.evaluate((s) => document.querySelector(s).click(), selector);

// The page holds the curve in whole chart units, so a curve it writes back is the stored one to that
// resolution; settings are compared with their curves in those units.
const inChartUnits = (settings) => ({
  ...settings,
  curve: settings.curve.map(([output, input]) => [Math.round(45 + (input / 65535) * 247), Math.round(205 - (output / 65535) * 172)]),
});

async function device(h) {
  const { live, saved } = await h.sim(() => ({ live: window.__zarnSim.live, saved: window.__zarnSim.saved }));
  return { live: inChartUnits(live), saved: inChartUnits(saved) };
}

// What the page shows, in the device's terms.
async function shown(h) {
  const page = await h.page.evaluate(() => ({
    invertedAxis: document.querySelector('.reverse-axis-row .toggle-switch').getAttribute('aria-pressed') === 'true',
    buttonMode: document.querySelector('.zarn-screen').classList.contains('button-mode'),
    threshold: Number(document.querySelector('.trigger-range input').value),
    persistentButton: document.querySelector('[data-zarn-persistent-button]').getAttribute('aria-pressed') === 'true',
  }));
  return { invertedAxis: page.invertedAxis, buttonMode: page.buttonMode, buttonThreshold: page.threshold, persistentButton: page.persistentButton };
}

function outputMode(settings) {
  return {
    invertedAxis: settings.invertedAxis,
    buttonMode: settings.buttonMode,
    buttonThreshold: percentFromAxis(settings.buttonThreshold),
    persistentButton: settings.persistentButton,
  };
}

const user = {
  reverse: (h) => click(h, '.reverse-axis-row .toggle-switch'),
  mode: (h, button) => click(h, button ? '.mode-label.button' : '.mode-label.analog'),
  persistent: (h) => click(h, '[data-zarn-persistent-button]'),
  threshold: (h, percent) => h.page.evaluate((v) => {
    const slider = document.querySelector('.trigger-range input');
    slider.value = String(v);
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    slider.dispatchEvent(new Event('change', { bubbles: true }));
  }, percent),
  leave: (h) => click(h, '.side-nav [data-screen-target="kavo"]'),
  close: (h) => click(h, '[data-window-action="close"]'),
};

const onHandbrakeScreen = (h) => h.page.evaluate(() => document.querySelector('.zarn-screen').classList.contains('active'));

// Each case starts on the handbrake screen in analog mode with nothing unsaved.
async function settle(h) {
  if (!(await onHandbrakeScreen(h))) await h.openHandbrakeScreen();
  if ((await shown(h)).buttonMode) await user.mode(h, false);
  await h.advance(SAVE_DELAY_MS + 300);
}

// An unsaved reverse preview, then the output-mode change of the case; the reverse is undone by the revert,
// the output-mode change stands (it is stored on its own).
const REVERT_CASES = [
  { name: 'reverse', triggers: ['revert', 'leave', 'close'], change: async () => {}, expect: () => ({}) },
  {
    name: 'mode',
    triggers: ['leave', 'close'],
    change: async (h) => { await user.mode(h, true); },
    expect: () => ({ buttonMode: true }),
  },
  {
    name: 'threshold',
    triggers: ['leave', 'close'],
    change: async (h, before) => {
      await user.mode(h, true);
      await h.advance(100);
      await user.threshold(h, percentFromAxis(before.buttonThreshold) === 60 ? 70 : 60);
    },
    expect: (before) => ({ buttonMode: true, buttonThreshold: axisFromPercent(percentFromAxis(before.buttonThreshold) === 60 ? 70 : 60) }),
  },
  {
    name: 'persistent button',
    triggers: ['leave', 'close'],
    change: async (h) => { await user.mode(h, true); await h.advance(100); await user.persistent(h); },
    expect: (before) => ({ buttonMode: true, persistentButton: !before.persistentButton }),
  },
];

const TRIGGERS = {
  revert: (h) => click(h, '[data-axis-revert]'),
  leave: user.leave,
  close: user.close,
};

for (const mode of HOSTS) {
  for (const latency of LATENCIES_MS) {
    test(`${mode}, replies after ${latency} ms: revert, leaving and closing restore the saved settings`, async (t) => {
      const h = await openWithHandbrake(browser, { mode, device: { replyDelayMs: latency } });
      try {
        await h.advance(1500);
        for (const c of REVERT_CASES) {
          for (const trigger of c.triggers) {
            await t.test(`${c.name}, then ${trigger}`, async () => {
              await settle(h);
              const before = (await device(h)).saved;
              await user.reverse(h);
              await h.advance(200);
              assert.equal((await device(h)).live.invertedAxis, !before.invertedAxis, 'the reverse preview is live');
              await c.change(h, before);
              await h.advance(300);
              await TRIGGERS[trigger](h);
              await h.advance(SAVE_DELAY_MS + 600);
              const { live, saved } = await device(h);
              const want = { ...before, ...c.expect(before) };
              assert.deepEqual(saved, want, 'stored settings');
              assert.deepEqual(live, want, 'live settings');
              if (!(await onHandbrakeScreen(h))) await h.openHandbrakeScreen();
              await h.advance(200);
              assert.deepEqual(await shown(h), outputMode(want), 'the page shows what the device holds');
            });
          }
        }
        await h.assertClean();
      } finally {
        await h.close();
      }
    });
  }
}

// A change of the output mode is stored 1,200 ms after the last change even when the screen is left and
// entered again meanwhile.
const REENTRY_CASES = [
  { name: 'mode', change: (h) => user.mode(h, true), expect: () => ({ buttonMode: true }) },
  {
    name: 'threshold',
    prepare: (h) => user.mode(h, true),
    change: (h) => user.threshold(h, 72),
    expect: () => ({ buttonMode: true, buttonThreshold: axisFromPercent(72) }),
  },
  {
    name: 'persistent button',
    prepare: (h) => user.mode(h, true),
    change: (h) => user.persistent(h),
    expect: (before) => ({ buttonMode: true, persistentButton: !before.persistentButton }),
  },
];

for (const mode of HOSTS) {
  for (const latency of LATENCIES_MS) {
    test(`${mode}, replies after ${latency} ms: an output-mode change survives leaving and re-entering the screen`, async (t) => {
      const h = await openWithHandbrake(browser, { mode, device: { replyDelayMs: latency } });
      try {
        await h.advance(1500);
        for (const c of REENTRY_CASES) {
          await t.test(c.name, async () => {
            await settle(h);
            if (c.prepare) {
              await c.prepare(h);
              await h.advance(SAVE_DELAY_MS + 300);
            }
            const before = (await device(h)).saved;
            const changedAt = await h.page.evaluate(() => Date.now());
            await c.change(h);
            await h.advance(300);
            await user.leave(h);
            await h.advance(50);
            await h.openHandbrakeScreen();
            const now = await h.page.evaluate(() => Date.now());
            await h.advance(Math.max(0, changedAt + SAVE_DELAY_MS + 200 - now));
            const want = { ...before, ...c.expect(before) };
            const { live, saved } = await device(h);
            assert.deepEqual(saved, want, 'stored settings');
            assert.deepEqual(live, want, 'live settings');
            assert.deepEqual(await shown(h), outputMode(want));
          });
        }
        await h.assertClean();
      } finally {
        await h.close();
      }
    });
  }
}
