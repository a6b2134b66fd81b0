import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared } from '../harness/index.mjs';
import { openFeatures, eventsOf, PROBE, FIRMWARE_OFFER as OFFER } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

const firmwareLine = (h) => h.page.evaluate(() => document.querySelector('[data-kavo-firmware-status]').textContent.trim());
const updateLine = (h) => h.page.evaluate(() => {
  const line = document.querySelector('[data-zarn-update]');
  const button = line.querySelector('[data-zarn-update-install]');
  return { shown: !line.hidden, mark: line.querySelector('mark').textContent, button: !button.hidden };
});

test('check answers drive the update line and the updates card; outside text stays text', async () => {
  const cases = [
    // The program of this build has no firmware commands yet.
    ['command missing', { error: 'komut bu derlemede yok' }, 'Zarn Handbrake firmware durumu kontrol edilemedi', false],
    ['offer', { value: OFFER }, 'Zarn Handbrake firmware güncellemesi hazır: v1.5.0', true],
    // Only an answer that found no newer release says the firmware is current.
    ['offer without a package', { value: { ...OFFER, packageUrl: null } }, 'Zarn Handbrake firmware durumu kontrol edilemedi', false],
    ['not ok, without an error', { value: { ...OFFER, ok: false, updateAvailable: false, packageUrl: null, status: 'Firmware güncellemesi güvenlik nedeniyle engellendi.' } },
      'Zarn Handbrake firmware durumu kontrol edilemedi', false],
    ['up to date', { value: { ...OFFER, updateAvailable: false, latestVersion: null, packageUrl: null, status: 'Firmware güncel.' } },
      'Firmware güncel: v1.4.2', false],
    ['answer with an error', { value: { ...OFFER, ok: false, updateAvailable: false, packageUrl: null, error: `imza geçersiz${PROBE}` } },
      'Zarn Handbrake firmware durumu kontrol edilemedi', false],
    ['offered version is text', { value: { ...OFFER, latestVersion: `1.5.0${PROBE}` } },
      `Zarn Handbrake firmware güncellemesi hazır: v1.5.0${PROBE}`, true],
  ];
  for (const [name, reply, card, offered] of cases) {
    const h = await openFeatures(browser, { device: {}, answers: { zarn_check_firmware_update: reply } });
    try {
      await h.advance(100);
      assert.equal(await firmwareLine(h), 'Zarn Handbrake firmware durumu kontrol ediliyor', `${name}: before the check`);
      await h.advance(600);
      assert.equal((await h.calls('zarn_check_firmware_update')).length, 1, name);
      assert.equal(await firmwareLine(h), card, name);
      const line = await updateLine(h);
      assert.equal(line.shown, offered, name);
      assert.equal(line.button, offered, name);
      if (offered) assert.equal(line.mark, `Güncelleme Mevcut ${reply.value.latestVersion}`, name);
      // Later status polls with the same firmware do not check again.
      await h.advance(4000);
      assert.equal((await h.calls('zarn_check_firmware_update')).length, 1, `${name}: one check per connection and version`);
      assert.equal(await h.page.locator('.updates-card img, [data-zarn-update] img').count(), 0, name);
      assert.equal(await h.probeRan(), false, name);
      await h.assertClean();
    } finally {
      await h.close();
    }
  }
});

test('a reconnect runs a new check', async () => {
  const h = await openFeatures(browser, { device: {}, answers: { zarn_check_firmware_update: { error: 'komut bu derlemede yok' } } });
  try {
    await h.advance(700);
    await h.page.evaluate(() => { window.__zarnSim.plugged = false; });
    await h.advance(2000);
    assert.equal(await firmwareLine(h), 'Firmware durumu cihaz bağlandığında kontrol edilir');
    await h.page.evaluate(() => { window.__zarnSim.plugged = true; });
    await h.advance(7000);
    assert.equal((await h.calls('zarn_check_firmware_update')).length, 2);
    await h.assertClean();
  } finally {
    await h.close();
  }
});

// The card says only what is known now: the answer of the latest check, or, where no check runs, the version.
test('a later check that fails takes back "up to date"; outside the desktop host the card shows the version', async () => {
  const current = { ...OFFER, updateAvailable: false, latestVersion: null, packageUrl: null, status: 'Firmware güncel.' };
  const h = await openFeatures(browser, { device: {}, answers: { zarn_check_firmware_update: { sequence: [{ value: current }, { error: 'ağa ulaşılamadı' }] } } });
  try {
    await h.advance(700);
    assert.equal(await firmwareLine(h), 'Firmware güncel: v1.4.2');
    await h.page.evaluate(() => { window.__zarnSim.plugged = false; });
    await h.advance(2000);
    await h.page.evaluate(() => { window.__zarnSim.plugged = true; });
    await h.advance(7000);
    assert.equal((await h.calls('zarn_check_firmware_update')).length, 2);
    assert.equal(await firmwareLine(h), 'Zarn Handbrake firmware durumu kontrol edilemedi');
    await h.assertClean();
  } finally {
    await h.close();
  }

  const b = await openFeatures(browser, { mode: 'browser', device: {} });
  try {
    await b.advance(3000);
    assert.equal(await b.text('[data-zarn-connection]'), 'Bağlı');
    assert.equal(await firmwareLine(b), 'Zarn Handbrake firmware v1.4.2');
    await b.advance(30_000);
    assert.equal(await firmwareLine(b), 'Zarn Handbrake firmware v1.4.2');
    await b.assertClean();
  } finally {
    await b.close();
  }
});

const dialog = (h) => h.page.evaluate(() => {
  const overlay = document.querySelector('[data-firmware-progress-overlay]');
  const box = overlay.querySelector('.firmware-progress-dialog');
  return {
    visible: overlay.classList.contains('is-visible'),
    state: box.classList.contains('is-error') ? 'error' : box.classList.contains('is-complete') ? 'complete' : 'running',
    kicker: overlay.querySelector('[data-firmware-progress-kicker]').textContent,
    title: overlay.querySelector('[data-firmware-progress-title]').textContent,
    copy: overlay.querySelector('[data-firmware-progress-copy]').textContent,
    percent: overlay.querySelector('[data-firmware-progress-percent]').textContent,
    closable: !overlay.querySelector('[data-firmware-progress-close]').hidden,
    steps: Array.from(overlay.querySelectorAll('[data-firmware-step]')).map((li) => ['is-done', 'is-active', 'is-error']
      .filter((c) => li.classList.contains(c)).join(' ')),
  };
});

async function openOffered(install) {
  const h = await openFeatures(browser, {
    device: {},
    answers: { zarn_check_firmware_update: { value: OFFER }, product_analytics_event_record: { value: true } },
    handlers: { zarn_install_firmware_update: install },
  });
  await h.advance(700);
  await h.page.evaluate(() => document.querySelector('[data-zarn-update-install]').click());
  return h;
}

test('an install that answers after 10 s: timed stages, 94 % until the answer, then the success ending', async () => {
  const h = await openOffered(() => new Promise((r) => {
    setTimeout(() => r({ ok: true, version: null, previousSlot: 0, targetSlot: 1, activeSlot: 1, confirmed: true, rolledBack: false, bytesWritten: 1, crc32: '0', status: 'ok', error: null }), 10000);
  }));
  try {
    const seen = [];
    for (const step of [0, 950, 950, 950, 950, 6200, 650]) {
      await h.advance(step);
      const d = await dialog(h);
      seen.push([d.percent, d.state, d.closable]);
    }
    assert.deepEqual(seen, [
      ['%6', 'running', false], ['%28', 'running', false], ['%52', 'running', false], ['%78', 'running', false],
      ['%94', 'running', false], ['%94', 'running', false], ['%100', 'complete', true],
    ]);
    const done = await dialog(h);
    assert.equal(done.copy, 'Firmware 1.5.0 yüklendi. Cihaz yeniden bağlanıyor.');
    assert.deepEqual(done.steps, ['is-done', 'is-done', 'is-done', 'is-done', 'is-done', 'is-done']);
    assert.equal(await h.text('[data-settings-notice]'), 'Firmware güncellendi: 1.5.0');
    const install = (await h.calls('zarn_install_firmware_update'))[0].args.request;
    assert.deepEqual(install, { packageUrl: OFFER.packageUrl, sha256: OFFER.sha256, latestVersion: '1.5.0' });
    const events = eventsOf(await h.calls()).map((e) => [e.eventType, e.firmwareVersion]);
    assert.deepEqual(events.filter(([type]) => type.startsWith('firmware_')),
      [['firmware_update_started', 'v1.4.2'], ['firmware_update_completed', '1.5.0']]);
    await h.page.evaluate(() => document.querySelector('[data-firmware-progress-close]').click());
    assert.equal((await dialog(h)).visible, false);
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('a failed install ends on the verify step with the message as text, and counts one error', async () => {
  const cases = [
    ['ok false', `() => ({ ok: false, version: null, status: 'x', error: ${JSON.stringify(`paket imzası geçersiz${PROBE}`)} })`, `paket imzası geçersiz${PROBE}`],
    ['rejected', '() => Promise.reject("komut bu derlemede yok")', 'komut bu derlemede yok'],
    ['ok false without texts', "() => ({ ok: false, version: null, status: '', error: null })", 'Firmware güncellemesi başarısız.'],
  ];
  for (const [name, install, message] of cases) {
    const h = await openOffered(install);
    try {
      await h.advance(20);
      const d = await dialog(h);
      assert.deepEqual({ ...d, visible: undefined }, {
        visible: undefined, state: 'error', kicker: 'Firmware Update', title: 'Güncelleme tamamlanamadı', copy: message,
        percent: '%100', closable: true, steps: ['is-done', 'is-done', 'is-active is-error', '', '', ''],
      }, name);
      assert.equal(await h.text('[data-settings-notice]'), `Firmware güncellemesi başarısız: ${message}`, name);
      const failed = eventsOf(await h.calls()).filter((e) => e.eventType === 'firmware_update_failed');
      assert.deepEqual(failed.map((e) => e.errorCount), [1], name);
      // The offer stays, so the user can try again.
      assert.equal((await updateLine(h)).button, true, name);
      assert.equal(await h.page.locator('.firmware-progress-dialog img, .firmware-progress-dialog b').count(), 0, name);
      assert.equal(await h.probeRan(), false, name);
      await h.assertClean();
    } finally {
      await h.close();
    }
  }
});

// The handbrake leaves USB for its bootloader while the program writes the firmware.
test('an install survives the device leaving USB: no status reads, the dialog cannot be closed until the answer', async () => {
  const h = await openOffered(() => {
    window.__zarnSim.plugged = false;
    setTimeout(() => { window.__zarnSim.plugged = true; }, 9000);
    return new Promise((r) => {
      setTimeout(() => r({ ok: true, version: '1.5.0', previousSlot: 0, targetSlot: 1, activeSlot: 1, confirmed: true, rolledBack: false, bytesWritten: 1, crc32: '0', status: 'ok', error: null }), 12000);
    });
  });
  try {
    const started = (await h.calls('zarn_install_firmware_update'))[0].at;
    for (let at = 0; at < 11500; at += 500) {
      await h.advance(500);
      await h.page.evaluate(() => {
        document.querySelector('[data-firmware-progress-overlay]').click();
        document.querySelector('[data-firmware-progress-close]').click();
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      });
      const d = await dialog(h);
      assert.deepEqual([d.visible, d.state, d.closable], [true, 'running', false], `at ${at + 500} ms`);
      assert.deepEqual(await updateLine(h), { shown: true, mark: 'Firmware yükleniyor', button: true }, `at ${at + 500} ms`);
    }
    const reads = (await h.calls('zarn_read_status')).filter((c) => c.at > started);
    assert.deepEqual(reads, [], 'no status read while the install runs');
    await h.advance(1200);
    const done = await dialog(h);
    assert.deepEqual([done.visible, done.state, done.closable, done.copy],
      [true, 'complete', true, 'Firmware 1.5.0 yüklendi. Cihaz yeniden bağlanıyor.']);
    await h.page.evaluate(() => document.querySelector('[data-firmware-progress-close]').click());
    assert.equal((await dialog(h)).visible, false);
    // Status reads go on after the answer.
    await h.advance(4000);
    assert.ok((await h.calls('zarn_read_status')).some((c) => c.at > started + 12000));
    await h.assertClean();
  } finally {
    await h.close();
  }
});

// Quitting in the middle would leave the handbrake in its bootloader: neither the window manager's
// close request nor the close button ends the program until the install has answered.
test('no quit while an install runs: the notice shows above the dialog, and closing works after the answer', async () => {
  const h = await openOffered(() => new Promise((r) => {
    setTimeout(() => r({ ok: true, version: '1.5.0', previousSlot: 1, targetSlot: 2, activeSlot: 2, confirmed: true, rolledBack: false, bytesWritten: 1, crc32: '0', status: 'ok', error: null }), 12000);
  }));
  const quits = async () => (await h.calls('quit_app')).length;
  try {
    let elapsed = 0;
    for (const [at, close] of [[1000, 'request'], [4000, 'button'], [9000, 'request']]) {
      await h.advance(at - elapsed);
      elapsed = at + 10;
      if (close === 'request') await h.emit('axis-safe-close-requested');
      else await h.page.evaluate(() => document.querySelector('[data-window-action="close"]').click());
      await h.advance(10);
      assert.equal(await quits(), 0, `${close} at ${at} ms`);
      const notice = await h.page.evaluate(() => {
        const box = document.querySelector('[data-settings-notice]');
        const overlay = document.querySelector('[data-firmware-progress-overlay]');
        return { text: box.textContent, shown: box.classList.contains('is-visible'),
          above: Number(getComputedStyle(box).zIndex) > Number(getComputedStyle(overlay).zIndex) };
      });
      assert.deepEqual(notice, { text: 'Firmware yüklemesi bitmeden uygulama kapatılamaz.', shown: true, above: true }, `${close} at ${at} ms`);
      assert.equal((await dialog(h)).state, 'running');
    }
    await h.advance(4500);
    assert.equal((await dialog(h)).state, 'complete');
    await h.emit('axis-safe-close-requested');
    await h.advance(10);
    assert.equal(await quits(), 1);
    await h.assertClean();
  } finally {
    await h.close();
  }
});
