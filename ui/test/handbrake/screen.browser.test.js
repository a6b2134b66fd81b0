import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared } from '../harness/index.mjs';
import { openWithHandbrake, CMD } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

// Settings that differ from everything the page starts with.
const CUSTOM_DEVICE = {
  deadzone: 7864, filter: 3, buttonMode: true, buttonThreshold: 39321, persistentButton: true, invertedAxis: true,
  curve: [[0, 0], [9000, 20000], [30000, 40000], [65535, 65535]],
  replyDelayMs: 15,
};

for (const mode of ['desktop', 'browser']) {
  test(`${mode}: start-up keeps the device's saved settings`, async () => {
    const h = await openWithHandbrake(browser, { mode, device: CUSTOM_DEVICE });
    try {
      await h.advance(5000);
      const saved = await h.sim(() => window.__zarnSim.saved);
      const live = await h.sim(() => window.__zarnSim.live);
      assert.deepEqual(await h.writes(), [], 'no device write at start-up');
      assert.deepEqual(live, saved);
      assert.equal(saved.deadzone, CUSTOM_DEVICE.deadzone);
      assert.deepEqual(saved.curve, CUSTOM_DEVICE.curve);
      assert.equal(await h.text('[data-deadzone-start-output]'), '%12');
      assert.ok((await h.bodyClasses()).includes('kavo-device-visible'));
      assert.equal(await h.page.locator('.zarn-screen').evaluate((el) => el.classList.contains('button-mode')), true);
      await h.assertClean();
    } finally {
      await h.close();
    }
  });
}

test('desktop: a language change reaches the connection marks and the switches', async () => {
  const h = await openWithHandbrake(browser);
  try {
    await h.advance(1500);
    assert.equal(await h.text('[data-zarn-connection]'), 'Bağlı');
    await h.page.evaluate(() => {
      document.querySelector('[data-language-trigger]').click();
      document.querySelector('[data-settings-choice][data-setting-value="en"]').click();
    });
    await h.advance(100);
    assert.equal(await h.text('[data-zarn-connection]'), 'Connected');
    assert.equal(await h.text('.reverse-axis-row .toggle-switch span'), 'Off');
    assert.equal(await h.text('[data-zarn-persistent-button] span'), 'Kapalı', 'the persistent switch stays Turkish');
    assert.equal((await h.text('[data-axis-save-status]')).trim(), 'Settings are current');
    assert.match(await h.page.locator('.mode-toggle').getAttribute('aria-label'), /^Handbrake mode: analog axis$/i);
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('desktop: status reads every 1,800 ms while connected and every 6,000 ms while not', async () => {
  const h = await openWithHandbrake(browser, { device: { replyDelayMs: 5 } });
  try {
    await h.advance(8000);
    const gaps = (list) => list.slice(1).map((c, i) => c.at - list[i].at);
    // The start-up device discovery reads once beside the poll's first read; the period is the poll's.
    const distinct = (list) => list.filter((c, i) => i === 0 || c.at !== list[i - 1].at);
    const connected = gaps(distinct(await h.calls('zarn_read_status')));
    assert.ok(connected.length >= 3 && connected.every((g) => g >= 1800 && g <= 1830), `connected: ${connected}`);
    await h.sim(() => { window.__zarnSim.plugged = false; });
    const from = (await h.calls('zarn_read_status')).length;
    await h.advance(20000);
    const reads = (await h.calls('zarn_read_status')).slice(from);
    assert.equal(await h.text('[data-zarn-connection]'), 'Bağlı değil');
    const apart = gaps(reads);
    assert.ok(apart.length >= 2 && apart.every((g) => g >= 6000 && g <= 6030), `not connected: ${apart}`);
    await h.assertClean();
  } finally {
    await h.close();
  }
});

// The two visually hidden lines for screen readers follow the language in every state.
const chooseEnglish = (h) => h.page.evaluate(() => {
  document.querySelector('[data-language-trigger]').click();
  document.querySelector('[data-settings-choice][data-setting-value="en"]').click();
});
const SCREEN_READER_CASES = [
  {
    name: 'a plain browser without a handbrake, English from the start',
    open: { mode: 'browser', hid: { devices: [], granted: true }, locale: 'en-US' },
    status: 'Waiting for handbrake axis.',
    detail: 'Live axis value',
  },
  {
    name: 'a plain browser without a handbrake, English chosen later',
    open: { mode: 'browser', hid: { devices: [], granted: true } },
    before: chooseEnglish,
    status: 'Waiting for handbrake axis.',
    detail: 'Live axis value',
  },
  {
    name: 'the handbrake unplugged in the browser, English chosen later',
    open: { mode: 'browser' },
    before: async (h) => {
      await h.page.evaluate(() => { window.__zarnSim.plugged = false; window.__velkoHid.disconnect(0); });
      await h.advance(100);
      assert.equal(await h.text('[data-zarn-calibration-status]'), 'Bağlı değil');
      await chooseEnglish(h);
    },
    status: 'Not connected',
    detail: 'Live axis value',
  },
];

for (const c of SCREEN_READER_CASES) {
  test(`screen-reader lines: ${c.name}`, async () => {
    const h = await openWithHandbrake(browser, c.open);
    try {
      await h.advance(1500);
      await c.before?.(h);
      await h.advance(100);
      assert.equal(await h.text('[data-zarn-calibration-status]'), c.status);
      assert.equal(await h.text('[data-zarn-calibration-detail]'), c.detail);
      await h.assertClean();
    } finally {
      await h.close();
    }
  });
}
