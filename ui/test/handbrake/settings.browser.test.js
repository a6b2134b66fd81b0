import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared } from '../harness/index.mjs';
import { openWithHandbrake, CMD } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

async function onHandbrakeScreen(device = {}) {
  const h = await openWithHandbrake(browser, { device });
  await h.advance(1500);
  await h.openHandbrakeScreen();
  await h.advance(200);
  return h;
}

const unsaved = (h) => h.page.locator('.axis-settings-card').evaluate((el) => el.classList.contains('has-unsaved-changes'));
const press = (h, selector, key) => h.page.evaluate(([s, k]) => {
  document.querySelector(s).dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
}, [selector, key]);
const clickEl = (h, selector) => h.page.evaluate((s) => document.querySelector(s).click(), selector);
const newWrites = async (h, from) => (await h.writes()).slice(from);

// A save the page did not start as a save still stores the previews; the page must then call them saved.
const SAVE_TRIGGERS = [
  {
    name: 'an output-mode change',
    run: async (h) => { await clickEl(h, '.mode-toggle'); await h.advance(1500); },
    writes: [CMD.mode, CMD.mode, CMD.curve, CMD.filter, CMD.save],
  },
  {
    name: 'a calibration',
    run: async (h) => {
      await h.sim(() => { window.__zarnSim.leverScript = [...new Array(12).fill(1000), ...new Array(6).fill(1400), ...new Array(20).fill(1000)]; });
      await h.page.evaluate(() => document.querySelector('[data-zarn-calibration-start]').click());
      await h.advance(2800);
      await clickEl(h, '[data-calibration-guide-continue]');
      await h.advance(2000);
    },
    writes: [CMD.calibrate, CMD.curve, CMD.filter, CMD.mode, CMD.save],
  },
];

for (const trigger of SAVE_TRIGGERS) {
  test(`desktop: a save by ${trigger.name} stores the previews and the page follows`, async () => {
    const h = await onHandbrakeScreen();
    try {
      await press(h, '[data-deadzone-handle="start"]', 'End');
      await clickEl(h, '[data-curve-profile="soft"]');
      await h.advance(400);
      assert.equal(await unsaved(h), true);
      const from = (await h.writes()).length;
      await trigger.run(h);
      const writes = await newWrites(h, from);
      assert.deepEqual(writes.map((w) => w.cmd).slice(-trigger.writes.length), trigger.writes);
      const sim = await h.sim(() => window.__zarnSim);
      assert.deepEqual(sim.saved.curve, sim.live.curve);
      assert.equal(sim.saved.deadzone, 19661, 'the 30 % preview was stored');
      assert.equal(await unsaved(h), false, 'stored settings do not show as unsaved');
      assert.equal(await h.page.locator('[data-axis-revert]').isDisabled(), true);
      await h.assertClean();
    } finally {
      await h.close();
    }
  });
}

test('desktop: deadzone keys, reverse and threshold writes', async () => {
  const h = await onHandbrakeScreen();
  try {
    const handle = '[data-deadzone-handle="start"]';
    let from = (await h.writes()).length;
    for (const [key, want] of [['End', '%30'], ['ArrowLeft', '%29'], ['Home', '%0'], ['ArrowRight', '%1']]) {
      await press(h, handle, key);
      assert.equal(await h.text('[data-deadzone-start-output]'), want, key);
    }
    await h.advance(300);
    let writes = await newWrites(h, from);
    assert.deepEqual(writes.map((w) => [w.cmd, ...w.payload]), [[CMD.filter, 2, 0x02, 0x8f]], 'one deadzone write after the burst');

    from = (await h.writes()).length;
    const before = await h.text('[data-zarn-axis-readout]');
    await clickEl(h, '.reverse-axis-row .toggle-switch');
    await h.advance(150);
    writes = await newWrites(h, from);
    assert.deepEqual(writes.map((w) => [w.cmd, ...w.payload]), [[CMD.mode, 0, 0x73, 0x33, 0, 1]]);
    assert.equal(await unsaved(h), true);
    assert.notEqual(await h.text('[data-zarn-axis-readout]'), before);

    await clickEl(h, '.mode-label.button');
    await h.advance(1500);
    from = (await h.writes()).length;
    await h.page.evaluate(() => {
      const slider = document.querySelector('.trigger-range input');
      for (const v of [50, 55, 60]) { slider.value = String(v); slider.dispatchEvent(new Event('input', { bubbles: true })); }
    });
    await h.advance(150);
    writes = await newWrites(h, from);
    assert.deepEqual(writes.map((w) => [w.cmd, ...w.payload]), [[CMD.mode, 1, 0x99, 0x99, 0, 1]], 'one write 90 ms after the last move');
    from = (await h.writes()).length;
    await h.page.evaluate(() => document.querySelector('.trigger-range input').dispatchEvent(new Event('change', { bubbles: true })));
    await h.advance(10);
    assert.deepEqual((await newWrites(h, from)).map((w) => w.cmd), [CMD.mode], 'release writes at once');
    await h.advance(1300);
    assert.deepEqual((await newWrites(h, from)).map((w) => w.cmd).slice(-2), [CMD.mode, CMD.save], 'and with a save 1,200 ms later');
    assert.equal(await h.page.locator('.axis-settings-card').getAttribute('inert'), '', 'button mode locks the axis card');
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('desktop: an empty output-mode reply from older firmware leaves the mode alone', async () => {
  const h = await openWithHandbrake(browser, { device: { buttonMode: true, faults: { emptyOutputMode: true } } });
  try {
    await h.advance(1500);
    assert.equal(await h.page.locator('.zarn-screen').evaluate((el) => el.classList.contains('button-mode')), false);
    assert.equal(await h.page.locator('.mode-label.analog').getAttribute('aria-pressed'), 'true');
    assert.deepEqual(await h.writes(), []);
    await h.assertClean();
  } finally {
    await h.close();
  }
});
