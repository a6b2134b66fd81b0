import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser, closeShared, picturesFolder } from '../harness/index.mjs';
import { openWithHandbrake, CMD } from './support.mjs';

const screens = picturesFolder();

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

const repeat = (angle, n) => new Array(n).fill(angle);
const startCalibration = (h) => h.page.evaluate(() => {
  document.querySelector('[data-zarn-calibration-start]').dispatchEvent(new PointerEvent('pointerdown', { button: 0, bubbles: true }));
  document.querySelector('[data-zarn-calibration-start]').click();
});
const guide = async (h) => h.page.evaluate(() => ({
  title: document.querySelector('[data-calibration-guide-title]').textContent,
  copy: document.querySelector('[data-calibration-guide-copy]').textContent,
  state: document.querySelector('[data-calibration-guide-state]').textContent,
  visible: document.querySelector('[data-calibration-guide-overlay]').classList.contains('is-visible'),
  continueDisabled: document.querySelector('[data-calibration-guide-continue]').disabled,
}));
const snap = (h, name) => h.page.locator('.calibration-guide-dialog').screenshot({ path: path.join(screens, `calibration-${name}.png`), animations: 'disabled' });
const pressContinue = (h) => h.page.evaluate(() => document.querySelector('[data-calibration-guide-continue]').click());

async function openCalibrating(mode, leverScript, device = {}) {
  const h = await openWithHandbrake(browser, { mode, device });
  await h.advance(1500);
  await h.openHandbrakeScreen();
  await h.advance(200);
  await h.sim((script) => { window.__zarnSim.leverScript = script; }, leverScript);
  return h;
}

test('desktop: a calibration end to end', async () => {
  const h = await openCalibrating('desktop', [...repeat(1000, 12), ...repeat(1717, 6), ...repeat(1000, 40)]);
  try {
    await startCalibration(h);
    await h.advance(1100);
    assert.equal((await guide(h)).state, 'Şimdi tamamen bırakın');
    await snap(h, 'capture');
    await h.advance(1000);
    const ready = await guide(h);
    assert.equal(ready.state, 'Hareket algılandı — devam edebilirsiniz');
    assert.equal(ready.continueDisabled, false);
    assert.equal(await h.text('[data-calibration-guide-readout]'), '%0');
    const before = (await h.writes()).length;
    await pressContinue(h);
    await h.advance(100);
    assert.equal((await guide(h)).title, 'Ayarlarınız kaydediliyor');
    await snap(h, 'save');
    await h.advance(250);
    assert.equal((await guide(h)).title, 'Pellor™ kontrolleri yapılıyor');
    await snap(h, 'pellor');
    const writes = (await h.writes()).slice(before);
    assert.deepEqual(writes.map((w) => w.cmd), [CMD.calibrate, CMD.save]);
    assert.deepEqual(writes[0].payload, [0x03, 0xe8, 0x06, 0xb5, 0x14, 0x7b, 0x02], 'rest 1000, pulled 1717, the page deadzone and filter');
    await h.advance(1000);
    const done = await guide(h);
    assert.equal(done.title, 'Kalibrasyon tamamlandı');
    assert.equal(await h.text('[data-zarn-calibration-detail]'), 'Ölçülen çekiş: %70 (717 count)');
    await snap(h, 'done');
    const saved = await h.sim(() => window.__zarnSim.saved);
    assert.deepEqual([saved.restAngle, saved.pulledAngle, saved.calibrationValid], [1000, 1717, true]);
    await pressContinue(h);
    assert.equal((await guide(h)).visible, false);
    await h.advance(200);
    assert.equal(await h.text('[data-zarn-calibration-start]'), 'Kalibre Et');
    await h.assertClean();
  } finally {
    await h.close();
  }
});

// The capture reads the lever every 70 ms: with the lever still, the open guide must not be rewritten,
// or every sample has the blurred page under it painted again.
test('desktop: with the lever still the open calibration guide writes nothing to the page', async () => {
  const h = await openCalibrating('desktop', [1000]);
  try {
    await startCalibration(h);
    await h.advance(1000);
    await h.animationsEnded();
    await h.watchWrites();
    const readsBefore = await h.sim(() => window.__zarnSim.log.length);
    await h.advance(1000);
    assert.ok((await h.sim(() => window.__zarnSim.log.length)) - readsBefore > 8, 'the capture read the lever');
    const writes = await h.pageWrites();
    assert.deepEqual([...new Set(writes)], [], `${writes.length} writes`);
    assert.deepEqual(await h.endlessAnimations(), []);
    // A pull still shows at once.
    await h.sim(() => { window.__zarnSim.leverScript = [1512]; });
    await h.advance(300);
    assert.equal(await h.text('[data-calibration-guide-readout]'), '%50');
    assert.equal((await guide(h)).state, 'Şimdi tamamen bırakın');
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('desktop: a calibration without a pull ends on the error page and stores nothing', async () => {
  // The capture sees 4 counts from its first eight samples; the finish, from the first ten, sees 3.
  const h = await openCalibrating('desktop', [...repeat(1000, 5), ...repeat(1003, 5), 1004, ...repeat(1000, 40)]);
  try {
    await startCalibration(h);
    await h.advance(1500);
    assert.equal((await guide(h)).continueDisabled, false);
    const before = (await h.writes()).length;
    await pressContinue(h);
    await h.advance(2000);
    const shown = await guide(h);
    assert.equal(shown.title, 'Kalibrasyon tamamlanamadı');
    assert.equal(shown.copy, 'Çekiş algılanmadı.');
    assert.deepEqual((await h.writes()).slice(before), []);
    assert.equal(await h.text('[data-zarn-calibration-status]'), 'Çekiş algılanmadı.');
    await snap(h, 'no-pull');
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('desktop: the capture ends after 60 seconds', async () => {
  const h = await openCalibrating('desktop', [1000]);
  try {
    await startCalibration(h);
    await h.advance(59000);
    assert.equal((await guide(h)).title, 'El frenini çekip bırakın');
    await h.advance(1200);
    const shown = await guide(h);
    assert.equal(shown.title, 'Kalibrasyon tamamlanamadı');
    assert.equal(shown.copy, 'Kalibrasyon süresi doldu. Tekrar deneyin.');
    assert.deepEqual((await h.writes()).filter((w) => w.cmd === CMD.calibrate), []);
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('browser: an unplug ends the capture and a new calibration never runs beside it', async () => {
  const h = await openCalibrating('browser', [1000]);
  try {
    await startCalibration(h);
    await h.advance(500);
    // Unplugged, and the calibration button pressed again at once.
    await h.page.evaluate(() => { window.__zarnSim.plugged = false; window.__velkoHid.disconnect(0); });
    await startCalibration(h);
    await h.advance(300);
    const ended = await guide(h);
    assert.equal(ended.title, 'Kalibrasyon tamamlanamadı');
    assert.equal(await h.text('[data-zarn-calibration-start]'), 'Kalibre Et');

    await h.page.evaluate(() => { window.__zarnSim.plugged = true; window.__velkoHid.connect(0); });
    await h.advance(1500);
    await pressContinue(h);
    await startCalibration(h);
    const from = (await h.hidLog()).length;
    await h.advance(1400);
    const reads = (await h.hidLog()).slice(from).filter((r) => r.bytes[0] === CMD.sensor);
    assert.ok(reads.length >= 17 && reads.length <= 21, `one capture loop reads every 70 ms: ${reads.length} reads`);
    assert.equal((await guide(h)).title, 'El frenini çekip bırakın');
    await h.assertClean();
  } finally {
    await h.close();
  }
});

// The guide's three steps are named in Turkish whatever the language.
test('desktop: the guide names its three steps, in every language', async () => {
  const h = await openCalibrating('desktop', [1000]);
  try {
    await startCalibration(h);
    await h.advance(300);
    for (const language of ['tr', 'en', 'de', 'fr', 'es', 'it']) {
      await h.page.evaluate((code) => {
        document.querySelector('[data-language-trigger]').click();
        document.querySelector(`[data-settings-choice][data-setting-value="${code}"]`).click();
      }, language);
      await h.advance(100);
      const steps = await h.page.evaluate(() => Array.from(document.querySelectorAll('[data-calibration-step]'))
        .map((item) => [item.dataset.calibrationStep, item.textContent.trim()]));
      assert.deepEqual(steps, [['measure', 'Hareket ölçümü'], ['save', 'Ayarların kaydı'], ['pellor', 'Pellor™ kontrolleri']], language);
    }
    await h.assertClean();
  } finally {
    await h.close();
  }
});
