// A fixed profile chosen at any point count and saved is named after that profile when the page reads
// the device's curve again: on coming back to the screen and on a new connection.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared } from '../harness/index.mjs';
import { openWithHandbrake } from './support.mjs';
import { FIXED_PROFILES, MIN_CURVE_POINTS, MAX_CURVE_POINTS } from '../../src/handbrake/curve.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

const LABELS = { progressive: 'Progresif', linear: 'Doğrusal', aggressive: 'Agresif', soft: 'Yumuşak' };

const shownProfile = (h) => h.page.evaluate(() => {
  const active = Array.from(document.querySelectorAll('[data-curve-profile].active'));
  return {
    active: active.map((b) => `${b.dataset.curveProfile} ${b.textContent.trim()}`),
    points: document.querySelectorAll('.curve-points circle[data-point-index]').length,
  };
});
const clickEl = (h, selector) => h.page.evaluate((s) => document.querySelector(s).click(), selector);

for (const profile of FIXED_PROFILES) {
  for (let count = MIN_CURVE_POINTS; count <= MAX_CURVE_POINTS; count += 1) {
    test(`${profile} with ${count} points, saved, keeps its name when read back`, async () => {
      const h = await openWithHandbrake(browser);
      try {
        await h.advance(1500);
        await h.openHandbrakeScreen();
        await h.advance(200);
        for (let i = MIN_CURVE_POINTS; i < count; i += 1) await clickEl(h, '[data-curve-resolution="increase"]');
        await clickEl(h, `[data-curve-profile="${profile}"]`);
        await h.advance(200);
        await h.clickAndAdvance(h.page.locator('[data-axis-save]'));
        await h.advance(300);
        assert.equal(await h.text('[data-axis-save-status]'), ' Ayarlar güncel');
        const want = { active: [`${profile} ${LABELS[profile]}`], points: count };
        assert.deepEqual(await shownProfile(h), want, 'as chosen');
        const saved = await h.sim(() => window.__zarnSim.saved.curve);
        assert.equal(saved.length, count, 'the device stored the chosen count');

        await h.clickAndAdvance(h.page.locator('.zarn-screen .back-control'));
        await h.advance(300);
        await h.openHandbrakeScreen();
        await h.advance(500);
        assert.deepEqual(await shownProfile(h), want, 'back on the screen');

        await h.sim(() => { window.__zarnSim.plugged = false; });
        await h.advance(3000);
        const back = await h.page.evaluate(() => Date.now());
        await h.sim(() => { window.__zarnSim.plugged = true; });
        for (let i = 0; i < 60 && (await h.text('[data-zarn-connection]')).trim() !== 'Bağlı'; i += 1) await h.advance(500);
        await h.advance(500);
        assert.ok((await h.commands()).some((c) => c.at >= back && c.cmd === 0x47), 'the curve was read again');
        assert.deepEqual(await shownProfile(h), want, 'after a new connection');
        assert.deepEqual(await h.sim(() => window.__zarnSim.saved.curve), saved, 'nothing stored anew');
        await h.assertClean();
      } finally {
        await h.close();
      }
    });
  }
}
