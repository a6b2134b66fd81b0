// The cable out and back in, for as long as a user keeps it out, on each screen the handbrake can be
// in use from: the live reads come back, the connection mark follows, and the next unplug is seen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared } from '../harness/index.mjs';
import { openWithHandbrake, CMD } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

// The disconnected status poll finds a returned device within its period; reads follow at once.
const BACK_WITHIN_MS = 6000 + 300;
const now = (h) => h.page.evaluate(() => Date.now());
const plug = (h, plugged) => h.sim((p) => { window.__zarnSim.plugged = p; }, plugged);
const guideStage = (h) => h.page.evaluate(() => {
  const dialog = document.querySelector('.calibration-guide-dialog');
  if (!document.querySelector('[data-calibration-guide-overlay]').classList.contains('is-visible')) return 'closed';
  return dialog.classList.contains('is-error') ? 'error' : 'open';
});
// The device's sensor reads since a time: live reads through zarn_command and status reads alike.
const sensorReads = async (h, since) => (await h.sim(() => window.__zarnSim.log.map((e) => ({ at: e.at, cmd: e.cmd }))))
  .filter((e) => e.at >= since && e.cmd === CMD.sensor);

const SCREENS = [
  {
    name: 'the handbrake screen',
    enter: (h) => h.openHandbrakeScreen(),
    mark: '[data-zarn-connection]',
    connected: 'Bağlı',
    away: 'Bağlı değil',
    // Live reads about every 33 ms plus the read.
    readsPerSecond: 20,
    noticedWithinMs: 200,
  },
  {
    name: 'the home screen',
    enter: async () => {},
    mark: '[data-device-id="zarn-handbrake"] .device-connection mark',
    connected: 'Bağlı',
    away: 'Bağlı değil',
    // One status read per 1,800 ms.
    readsPerSecond: 0.4,
    noticedWithinMs: 1800 + 200,
  },
  {
    name: 'the calibration guide',
    enter: async (h) => {
      await h.openHandbrakeScreen();
      await h.page.evaluate(() => document.querySelector('[data-zarn-calibration-start]').click());
      await h.advance(500);
      assert.equal(await guideStage(h), 'open');
    },
    mark: '[data-zarn-connection]',
    connected: 'Bağlı',
    away: 'Bağlı değil',
    readsPerSecond: 20,
    noticedWithinMs: 200,
    // The capture cannot go on without the device: the guide ends on its error page.
    guideAfter: 'error',
  },
];

for (const screen of SCREENS) {
  for (const outMs of [200, 2000, 10000, 60000]) {
    test(`desktop: unplugged for ${outMs} ms on ${screen.name}, the live reads come back`, async () => {
      const h = await openWithHandbrake(browser, { device: { replyDelayMs: 2 } });
      try {
        await h.advance(1500);
        await screen.enter(h);
        await h.advance(1000);
        await plug(h, false);
        await h.advance(outMs);
        // An unplug shorter than a status period can go unseen on the home screen; a longer one shows.
        if (outMs >= screen.noticedWithinMs) assert.equal(await h.text(screen.mark), screen.away, 'the unplug is shown');
        await plug(h, true);
        const back = await now(h);
        await h.advance(BACK_WITHIN_MS);
        const reads = await sensorReads(h, back);
        assert.ok(reads.length > 0 && reads[0].at - back <= BACK_WITHIN_MS, 'the device is read again after its return');
        await h.advance(2000);
        const lastTwoSeconds = await sensorReads(h, (await now(h)) - 2000);
        assert.ok(lastTwoSeconds.length >= 2 * screen.readsPerSecond, `sensor reads in the last 2 s: ${lastTwoSeconds.length}`);
        assert.equal(await h.text(screen.mark), screen.connected);
        if (screen.guideAfter) assert.equal(await guideStage(h), screen.guideAfter);
        // The next unplug is seen as quickly as the first.
        await plug(h, false);
        await h.advance(screen.noticedWithinMs);
        assert.equal(await h.text(screen.mark), screen.away, 'a second unplug is seen');
        await h.assertClean();
      } finally {
        await h.close();
      }
    });
  }
}

// Curves in chart units, the page's resolution.
const chartCurve = (curve) => curve.map(([output, input]) => [Math.round(45 + (input / 65535) * 247), Math.round(205 - (output / 65535) * 172)]);
const shownCurve = (h) => h.page.evaluate(() => Array.from(document.querySelectorAll('.curve-points circle[data-point-index]'))
  .map((c) => [Math.round(Number(c.getAttribute('cx'))), Math.round(Number(c.getAttribute('cy')))]));
const statusLine = (h) => h.text('[data-axis-save-status]');
const unsaved = (h) => h.page.locator('.axis-settings-card').evaluate((el) => el.classList.contains('has-unsaved-changes'));
const clickEl = (h, selector) => h.page.evaluate((s) => document.querySelector(s).click(), selector);
const notice = (h) => h.page.evaluate(() => document.querySelector('[data-settings-notice]')?.textContent ?? '');

const EDITS = [
  { name: 'edited before the unplug', before: true },
  { name: 'edited while unplugged', before: false },
];

for (const edit of EDITS) {
  for (const outMs of [2000, 10000]) {
    test(`desktop: a curve ${edit.name} and Save pressed while away (${outMs} ms) is not saved, then or later`, async () => {
      const h = await openWithHandbrake(browser, { device: { replyDelayMs: 2 } });
      try {
        await h.advance(1500);
        await h.openHandbrakeScreen();
        await h.advance(500);
        const stored = await h.sim(() => window.__zarnSim.saved.curve);
        if (edit.before) {
          await clickEl(h, '[data-curve-profile="soft"]');
          await h.advance(400);
        }
        await plug(h, false);
        await h.advance(300);
        if (!edit.before) {
          await clickEl(h, '[data-curve-profile="soft"]');
          await h.advance(400);
        }
        await clickEl(h, '[data-axis-save]');
        await h.advance(100);
        // Not reported saved: an edit made while away failed to save and stays unsaved; one from before
        // is on no device now, so nothing shows as current either.
        assert.notEqual(await notice(h), 'Eksen ayarları kaydedildi.');
        if (edit.before) {
          assert.equal(await statusLine(h), ' Bağlı değil');
        } else {
          assert.equal(await notice(h), 'Ayarlar cihaza aktarılamadı.');
          assert.equal(await unsaved(h), true);
        }
        await h.advance(outMs);
        await plug(h, true);
        const back = await now(h);
        await h.advance(15000);
        const writes = (await h.writes()).filter((w) => w.at >= back);
        assert.deepEqual(writes, [], 'nothing is written after the return');
        assert.deepEqual(await h.sim(() => window.__zarnSim.saved.curve), stored, 'the stored curve is the one from before');
        assert.deepEqual(await shownCurve(h), chartCurve(stored), 'the page shows what the device holds');
        assert.equal(await unsaved(h), false);
        assert.equal(await statusLine(h), ' Ayarlar güncel');
        await h.assertClean();
      } finally {
        await h.close();
      }
    });
  }
}

// Another unit of the same product in place of the first: the program refuses the page's commands
// until its status read has said so, and every command still meant for the first unit after it, also
// when another caller's status read heard of the change first; the page takes the new unit as a first
// connect.
for (const { heard, elsewhere } of [
  { heard: 'the page hears of it', elsewhere: false },
  { heard: 'another caller hears of it first', elsewhere: true },
]) {
  test(`desktop: a curve edited on one unit and saved after another took its place is not written into the other (${heard})`, async () => {
    const h = await openWithHandbrake(browser, { device: { replyDelayMs: 2 } });
    try {
      await h.advance(1500);
      await h.openHandbrakeScreen();
      await h.advance(500);
      await clickEl(h, '[data-curve-profile="soft"]');
      await h.advance(400);
      assert.equal(await unsaved(h), true);
      const second = await h.sim((statusReadElsewhere) => {
        window.__zarnSim.switchUnit();
        if (statusReadElsewhere) window.__zarnSim.status();
        return { saved: window.__zarnSim.saved, live: window.__zarnSim.live, at: Date.now() };
      }, elsewhere);
      await clickEl(h, '[data-axis-save]');
      await h.advance(15000);
      const device = await h.sim(() => ({ saved: window.__zarnSim.saved, live: window.__zarnSim.live }));
      assert.deepEqual(device.saved, second.saved, 'the second unit keeps its saved settings');
      assert.deepEqual(device.live, second.live, 'nothing of the first unit reached the second');
      assert.deepEqual((await h.writes()).filter((w) => w.at >= second.at), [], 'nothing is written into the second unit');
      assert.deepEqual(await shownCurve(h), chartCurve(second.saved.curve), 'the page shows the second unit\'s curve');
      assert.equal(await unsaved(h), false);
      assert.equal(await statusLine(h), ' Ayarlar güncel');
      assert.equal(await h.text('[data-zarn-connection]'), 'Bağlı');
      await h.assertClean();
    } finally {
      await h.close();
    }
  });
}

// The change heard by another caller first and no command of the page's meeting it: the page's next
// status read names the second unit, and the page takes it as a first connect, not as the first unit.
test('desktop: a unit change another caller heard of first is taken as a new unit by the page', async () => {
  const h = await openWithHandbrake(browser, { device: { replyDelayMs: 2 } });
  try {
    await h.advance(1500);
    const second = await h.sim(() => {
      window.__zarnSim.switchUnit();
      window.__zarnSim.status();
      return { saved: window.__zarnSim.saved, at: Date.now() };
    });
    await h.advance(4000);
    await h.openHandbrakeScreen();
    await h.advance(1000);
    assert.deepEqual(await shownCurve(h), chartCurve(second.saved.curve), 'the page shows the second unit\'s curve');
    assert.deepEqual((await h.writes()).filter((w) => w.at >= second.at), [], 'nothing is written into the second unit');
    assert.equal(await h.text('[data-zarn-connection]'), 'Bağlı');
    await h.assertClean();
  } finally {
    await h.close();
  }
});
