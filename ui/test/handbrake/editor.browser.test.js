import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared } from '../harness/index.mjs';
import { openWithHandbrake, CMD } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

async function circleCentre(h, index) {
  const box = await h.page.locator(`.curve-points circle[data-point-index="${index}"]`).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Grabs a point, moves it in steps by (dx, dy) screen pixels, rests, and lets go.
async function dragPoint(h, index, dx, dy, { restMs = 200 } = {}) {
  const start = await circleCentre(h, index);
  await h.page.mouse.move(start.x, start.y);
  await h.page.mouse.down();
  for (let i = 1; i <= 5; i += 1) await h.page.mouse.move(start.x + (dx * i) / 5, start.y + (dy * i) / 5);
  await h.advance(restMs);
  const whileHeld = (await h.writes()).length;
  await h.page.mouse.up();
  await h.advance(20);
  return whileHeld;
}

const settingsOf = (sim) => ({ curve: sim.curve, deadzone: sim.deadzone, filter: sim.filter, invertedAxis: sim.invertedAxis });

test('desktop, window 1280 x 720: drag, save, revert, leave and close', async () => {
  const h = await openWithHandbrake(browser, { viewport: { width: 1280, height: 720 }, device: { replyDelayMs: 1 } });
  try {
    await h.advance(500);
    await h.openHandbrakeScreen();
    await h.advance(200);
    const scale = await h.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--app-scale').trim());
    assert.equal(scale, '0.6667');
    const original = await h.sim(() => window.__zarnSim.saved);

    const before = (await h.writes()).length;
    const heldWrites = await dragPoint(h, 2, 0, -40);
    const curveWrites = (await h.writes()).slice(before).filter((w) => w.cmd === CMD.curve);
    assert.equal(heldWrites - before, 1, 'one curve write after the pause');
    assert.equal(curveWrites.length, 2, 'and one more on release');
    assert.deepEqual((await h.writes()).slice(before).map((w) => w.cmd), [CMD.curve, CMD.curve]);
    assert.equal(await h.page.locator('[data-curve-profile="custom1"]').getAttribute('class'), 'active');
    assert.ok(await h.page.locator('.axis-settings-card').evaluate((el) => el.classList.contains('has-unsaved-changes')));
    assert.match(await h.text('[data-axis-save-status]'), /Canlı önizleme/);
    const live = await h.sim(() => window.__zarnSim.live);
    assert.notDeepEqual(live.curve, original.curve, 'the device holds the preview');
    assert.deepEqual(await h.sim(() => window.__zarnSim.saved), original, 'but has not stored it');

    await h.clickAndAdvance(h.page.locator('[data-axis-save]'));
    await h.advance(100);
    const stored = await h.sim(() => window.__zarnSim.saved);
    assert.deepEqual(settingsOf(stored), settingsOf(await h.sim(() => window.__zarnSim.live)));
    assert.deepEqual(stored.curve, live.curve);
    assert.equal(await h.text('[data-axis-save-status]'), ' Ayarlar güncel');
    assert.equal(await h.page.locator('[data-axis-save]').isDisabled(), true);

    // Revert sends the stored settings back and nothing is stored anew.
    await dragPoint(h, 1, 0, 30);
    const beforeRevert = (await h.writes()).length;
    await h.clickAndAdvance(h.page.locator('[data-axis-revert]'));
    await h.advance(100);
    const revertWrites = (await h.writes()).slice(beforeRevert).map((w) => w.cmd);
    assert.deepEqual(revertWrites, [CMD.curve, CMD.filter, CMD.mode]);
    assert.deepEqual(settingsOf(await h.sim(() => window.__zarnSim.live)), settingsOf(stored));
    assert.equal(await h.page.locator('[data-axis-revert]').isDisabled(), true);

    // Leaving the screen with unsaved settings reverts them first.
    await dragPoint(h, 3, 0, 30);
    const beforeLeave = (await h.writes()).length;
    await h.clickAndAdvance(h.page.locator('.zarn-screen .back-control'));
    await h.advance(100);
    assert.deepEqual((await h.writes()).slice(beforeLeave).map((w) => w.cmd), [CMD.curve, CMD.filter, CMD.mode]);
    assert.equal(await h.page.evaluate(() => document.querySelector('.screen.active').dataset.screen), 'kavo');
    assert.deepEqual(settingsOf(await h.sim(() => window.__zarnSim.live)), settingsOf(stored));

    // A close request reverts and then quits.
    await h.openHandbrakeScreen();
    await h.advance(200);
    await dragPoint(h, 2, 0, 50);
    assert.equal((await h.calls('quit_app')).length, 0);
    await h.emit('axis-safe-close-requested');
    await h.advance(200);
    const tail = (await h.calls('zarn_command', 'quit_app')).filter((c) => c.args?.cmd !== CMD.sensor).slice(-4).map((c) => c.command === 'quit_app' ? 'quit' : c.args.cmd);
    assert.deepEqual(tail, [CMD.curve, CMD.filter, CMD.mode, 'quit']);
    assert.deepEqual(settingsOf(await h.sim(() => window.__zarnSim.live)), settingsOf(stored));
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('a point between neighbours closer than the gap stays between them', async () => {
  // Inputs put the points at chart x 45, 100, 110, 118 and 292.
  const curve = [[0, 0], [20000, 14593], [24000, 17246], [27000, 19369], [65535, 65535]];
  const h = await openWithHandbrake(browser, { device: { curve, deadzone: 0 } });
  try {
    await h.advance(500);
    await h.openHandbrakeScreen();
    await h.advance(200);
    const xs = async () => h.page.$$eval('.curve-points circle', (cs) => cs.map((c) => Number(c.getAttribute('cx'))));
    assert.deepEqual(await xs(), [45, 100, 110, 118, 292]);
    for (const dx of [300, -300]) {
      await dragPoint(h, 2, dx, 0);
      const [, left, middle, right] = await xs();
      assert.ok(middle > left && middle < right, `dragged by ${dx}: ${left} < ${middle} < ${right}`);
    }
    const sent = (await h.writes()).filter((w) => w.cmd === CMD.curve).pop().payload;
    const inputs = [0, 1, 2, 3, 4].map((i) => (sent[3 + 4 * i] << 8) | sent[4 + 4 * i]);
    assert.ok(inputs.every((v, i) => i === 0 || v > inputs[i - 1]), `inputs rise: ${inputs}`);
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('browser: save and revert through the WebHID queue', async () => {
  const h = await openWithHandbrake(browser, { mode: 'browser', device: { replyDelayMs: 3 } });
  try {
    await h.advance(1500);
    await h.openHandbrakeScreen();
    await h.advance(300);
    await dragPoint(h, 2, 0, -40);
    await h.clickAndAdvance(h.page.locator('[data-axis-save]'));
    await h.advance(200);
    let sim = await h.sim(() => window.__zarnSim);
    assert.deepEqual(settingsOf(sim.saved), settingsOf(sim.live));
    assert.equal(await h.page.locator('[data-axis-save]').isDisabled(), true);
    const writes = (await h.writes()).map((w) => w.cmd);
    assert.deepEqual(writes.slice(-4), [CMD.curve, CMD.filter, CMD.mode, CMD.save], 'the queue keeps the order of the save');

    await dragPoint(h, 1, 0, 30);
    await h.clickAndAdvance(h.page.locator('[data-axis-revert]'));
    await h.advance(200);
    sim = await h.sim(() => window.__zarnSim);
    assert.deepEqual(settingsOf(sim.live), settingsOf(sim.saved));
    assert.equal(await h.text('[data-settings-notice]'), 'Kaydedilmemiş değişiklikler geri alındı.');
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('desktop: a save whose writes go unanswered fails and the settings stay unsaved', async () => {
  const h = await openWithHandbrake(browser);
  try {
    await h.advance(1500);
    await h.openHandbrakeScreen();
    await h.advance(300);
    await dragPoint(h, 2, 0, -40);
    const from = (await h.writes()).length;
    await h.sim(() => { window.__zarnSim.faults.silent = new Set([0x46, 0x04, 0x48, 0x08]); });
    await h.clickAndAdvance(h.page.locator('[data-axis-save]'));
    await h.advance(1200);
    assert.equal(await h.text('[data-settings-notice]'), 'Ayarlar cihaza aktarılamadı.');
    assert.match(await h.text('[data-axis-save-status]'), /Canlı önizleme/);
    assert.ok(!(await h.writes()).slice(from).some((w) => w.cmd === CMD.save), 'no save after a failed write');
    await h.assertClean();
  } finally {
    await h.close();
  }
});
