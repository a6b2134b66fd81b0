import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared } from '../harness/index.mjs';
import { openAccountPage } from './account-support.mjs';
import { kavoService, sessionRecord, SERIAL, UID, PASSWORD, USER } from './kavo-service.mjs';
import { DEVICE_ABOUT_COPY } from '../../src/i18n/device-about-texts.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

const SESSION = { 'velko-kavo-session': sessionRecord(1) };
const PROMPTED = 'velko-kavo-device-prompted-v1';
const CLAIM_KEY = 'KV-7Q2M-9XPL-44RD';
const NOTICES = {
  matched: 'Cihaz teslim edilmiş siparişinizle eşleştirildi; garanti başlangıcı teslim tarihine göre kaydedildi.',
  ambiguous: 'Cihaz hesabınıza kaydedildi. Birden fazla uygun sipariş bulunduğu için garanti eşleştirmesi manuel kontrol bekliyor.',
  noOrder: 'Cihaz hesabınıza kaydedildi. Teslim edilmiş uygun sipariş bulunmadığı için garanti kaydı henüz eşleştirilmedi.',
  claimed: 'Cihaz Velko Kavo hesabınıza kaydedildi.',
  support: 'Cihazı bu bilgisayarda kullanabilirsiniz. Kavo hesabına bağlamak için destek gerekir.',
  keyMissing: 'Cihaz bu bilgisayarda kullanılabilir. Kavo kaydı için güvenli cihaz anahtarı tanımlanmalıdır.',
  unreachable: "Velko Kavo'ya ulaşılamadı. Cihazı bu bilgisayarda kullanabilirsiniz; hesabınıza kaydetmeyi daha sonra tekrar deneyin.",
};
const failing = (code) => () => ({ status: 409, body: { code, message: 'raw', data: { status: 409 } } });

const offerShown = (h) => h.until(() => {
  const overlay = document.querySelector('[data-add-device-overlay]');
  return overlay.classList.contains('is-open') && overlay.dataset.step === 'ready';
});

test('a signed-in start offers the unregistered handbrake once and the claim ends in the notice of its outcome', async () => {
  const cases = [
    ['matched order', {}, NOTICES.matched],
    ['two orders', { 'POST /me/devices/auto-match': () => ({ status: 200, body: { matched: false, reason: 'changed_during_match' } }) }, NOTICES.ambiguous],
    ['no order, as an error', { 'POST /me/devices/auto-match': failing('no_eligible_order') }, NOTICES.noOrder],
    ['match unavailable', { 'POST /me/devices/auto-match': () => ({ reject: 'Velko Kavo API baglantisi basarisiz: timeout' }) }, NOTICES.claimed],
  ];
  for (const [name, routes, notice] of cases) {
    const service = kavoService({ routes });
    const h = await openAccountPage(browser, { service, device: {}, storage: SESSION });
    try {
      await offerShown(h);
      const offer = await h.page.evaluate(() => ({
        startup: document.querySelector('[data-add-device-overlay]').classList.contains('startup-discovery'),
        serial: document.querySelector('[data-add-device-serial]').textContent,
        title: document.querySelector('[data-add-device-found-title]').textContent,
        dots: Array.from(document.querySelectorAll('[data-add-step-dot]')).map((d) => d.className),
      }));
      assert.deepEqual(offer, { startup: true, serial: SERIAL, title: 'Zarn Handbrake bulundu', dots: ['done', 'done', 'active'] }, name);
      await h.click('[data-add-device-action="kavo-login"]');
      await h.until((text) => document.querySelector('[data-settings-notice]').textContent === text, notice);
      assert.deepEqual(service.requests().slice(2), [
        'POST /me/devices/check-in', 'POST /me/devices/claim/challenge', 'POST /me/devices/claim', 'POST /me/devices/auto-match', 'GET /me/devices',
      ], name);
      const claim = service.log.find((r) => r.path === '/me/devices/claim');
      assert.deepEqual(claim.body, {
        product_key: 'zarn-handbrake', product_name: 'Zarn Handbrake', serial_number: SERIAL, device_uid: UID,
        firmware_version: 'v1.4.2', app_version: '1.2.25', event_type: 'manual_check', challenge_id: 'ch-77', claim_key: CLAIM_KEY,
      });
      assert.ok(service.log.slice(2).every((r) => r.token === 'at-1'));
      assert.deepEqual(JSON.parse(await h.stored(PROMPTED)), [SERIAL]);
      assert.ok((await h.bodyClasses()).includes('dashboard-reveal'));
      await h.assertClean();
    } finally {
      await h.close();
    }
  }
});

test('claims that end early: no claim needed, a support code, a device without key, a device already offered', async () => {
  const cases = [
    ['check-in says no claim', { device: {}, routes: { 'POST /me/devices/check-in': () => ({ status: 200, body: { can_claim: false } }), 'POST /me/devices/auto-match': () => ({ status: 200, body: { matched: false } }) } },
      NOTICES.claimed, ['POST /me/devices/check-in', 'POST /me/devices/auto-match', 'GET /me/devices'], false],
    ['registered elsewhere', { device: {}, routes: { 'POST /me/devices/claim/challenge': failing('device_registered_elsewhere') } },
      NOTICES.support, ['POST /me/devices/check-in', 'POST /me/devices/claim/challenge'], false],
    ['no claim key in the device', { device: { claimKey: '' } },
      NOTICES.keyMissing, ['POST /me/devices/check-in', 'POST /me/devices/claim/challenge'], true],
    ['another refusal skips the card', { device: {}, routes: { 'POST /me/devices/check-in': failing('rest_forbidden') } },
      NOTICES.support, ['POST /me/devices/check-in'], false],
    // Not reaching the service says nothing about support: the user is told to try again.
    ['no service at all', { device: {}, routes: { 'POST /me/devices/check-in': () => ({ reject: 'Velko Kavo API baglantisi basarisiz: Could not resolve host' }) } },
      NOTICES.unreachable, ['POST /me/devices/check-in'], false],
    ['an outage page', { device: {}, routes: { 'POST /me/devices/claim/challenge': () => ({ status: 502, body: { raw: '<html>Bad Gateway</html>' } }) } },
      NOTICES.unreachable, ['POST /me/devices/check-in', 'POST /me/devices/claim/challenge'], false],
  ];
  for (const [name, { device, routes }, notice, requests, keyRead] of cases) {
    const service = kavoService({ routes });
    const h = await openAccountPage(browser, { service, device, storage: SESSION });
    try {
      await offerShown(h);
      await h.click('[data-add-device-action="kavo-login"]');
      await h.until((text) => document.querySelector('[data-settings-notice]').textContent === text, notice);
      await h.advance(50);
      assert.deepEqual(service.requests().slice(2), requests, name);
      assert.equal((await h.simCommands()).includes(0x13), keyRead, name);
      // The offer comes back at the next start, when the service may answer.
      if (notice === NOTICES.unreachable) assert.equal(await h.stored(PROMPTED), null, name);
      await h.assertClean();
    } finally {
      await h.close();
    }
  }

  // An answered offer is not made again at the next start.
  const service = kavoService();
  const h = await openAccountPage(browser, { service, device: {}, storage: { ...SESSION, [PROMPTED]: JSON.stringify([SERIAL]) } });
  try {
    await h.until(() => document.body.classList.contains('dashboard-reveal'));
    await h.advance(1500);
    assert.equal(await h.isOpen('[data-add-device-overlay]'), false);
    assert.deepEqual(service.requests(), ['GET /me', 'GET /me/devices']);
  } finally {
    await h.close();
  }
});

test('signed out, registering opens the device sign-in, which scans again and then claims', async () => {
  const service = kavoService();
  const h = await openAccountPage(browser, { service, device: {} });
  try {
    await h.until(() => document.body.getAttribute('data-kavo-session') === 'guest');
    await h.click('[data-add-device-open]');
    await h.click('[data-add-device-action="scan"]');
    await h.advance(440);
    assert.equal(await h.page.evaluate(() => document.querySelector('[data-add-device-overlay]').dataset.step), 'scan');
    await h.until(() => document.querySelector('[data-add-device-overlay]').dataset.step === 'ready');
    await h.click('[data-add-device-action="kavo-login"]');
    assert.equal(await h.notice(), 'Velko Kavo hesabı açılıyor.');
    assert.equal(await h.isOpen('[data-kavo-login-overlay]'), true);
    await h.page.evaluate(([user, password]) => {
      document.querySelector('[data-kavo-login-user]').value = user;
      document.querySelector('[data-kavo-login-password]').value = password;
      document.querySelector('[data-kavo-login-complete]').click();
    }, [USER.email, PASSWORD]);
    await h.until(() => document.querySelector('[data-settings-notice]').textContent.startsWith('Cihazı Kavo hesabınıza kaydetmek'));
    // A device sign-in reads no device list; the dialog comes back 420 ms later and scans again.
    assert.deepEqual(service.requests(), ['POST /auth/login']);
    await h.advance(400);
    assert.equal(await h.isOpen('[data-add-device-overlay]'), false);
    await h.until(() => document.querySelector('[data-add-device-overlay]').dataset.step === 'ready');
    await h.click('[data-add-device-action="kavo-login"]');
    await h.until((text) => document.querySelector('[data-settings-notice]').textContent === text, NOTICES.matched);
    assert.equal(service.state.devices.length, 1);
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('using the device here only, and a scan that finds nothing', async () => {
  for (const plugged of [true, false]) {
    const service = kavoService();
    const h = await openAccountPage(browser, { service, device: {} });
    try {
      await h.until(() => document.body.getAttribute('data-kavo-session') === 'guest');
      if (!plugged) await h.page.evaluate(() => { window.__zarnSim.plugged = false; });
      await h.click('[data-add-device-open]');
      await h.click('[data-add-device-action="scan"]');
      if (plugged) {
        await h.until(() => document.querySelector('[data-add-device-overlay]').dataset.step === 'ready');
        await h.click('[data-add-device-action="finish"]');
        assert.equal(await h.notice(), 'Cihaz bu bilgisayarda kullanıma hazır.');
        assert.deepEqual(JSON.parse(await h.stored(PROMPTED)), [SERIAL]);
        assert.equal(await h.isOpen('[data-add-device-overlay]'), false);
      } else {
        await h.until(() => document.querySelector('[data-settings-notice]').textContent === 'USB bağlantısını kontrol edin ve tekrar tarayın.');
        const shown = await h.page.evaluate(() => [document.querySelector('[data-add-device-overlay]').dataset.step,
          document.querySelector('[data-add-device-found-title]').textContent, document.querySelector('[data-add-device-serial]').textContent]);
        assert.deepEqual(shown, ['connect', 'Cihaz bulunamadı', '--']);
      }
      assert.deepEqual(service.requests(), []);
      await h.assertClean();
    } finally {
      await h.close();
    }
  }
});

// A handbrake the program lists but cannot open (on Linux, a hidraw node without the udev rule): the
// dialog keeps the program's reason in view, where a plain "not found" would hide what to fix, and a
// later scan that opens the handbrake takes the reason away.
test('a scan that finds the handbrake but cannot open it shows the program\'s reason until a scan opens it', async () => {
  const reason = 'Zarn HID acilamadi: /dev/hidraw3: Permission denied';
  const h = await openAccountPage(browser, { service: kavoService(), device: { faults: { openError: reason } } });
  const shownReason = () => h.page.evaluate(() => {
    const line = document.querySelector('[data-add-device-stage="connect"] [data-add-device-reason]');
    return line && line.checkVisibility() ? line.textContent : '';
  });
  try {
    await h.until(() => document.body.getAttribute('data-kavo-session') === 'guest');
    await h.click('[data-add-device-open]');
    assert.equal(await shownReason(), '', 'no reason before a scan');
    await h.click('[data-add-device-action="scan"]');
    await h.until(() => document.querySelector('[data-settings-notice]').textContent === 'USB bağlantısını kontrol edin ve tekrar tarayın.');
    assert.equal(await h.page.evaluate(() => document.querySelector('[data-add-device-overlay]').dataset.step), 'connect');
    assert.equal(await shownReason(), reason);
    await h.page.evaluate(() => { window.__zarnSim.faults.openError = ''; });
    await h.click('[data-add-device-action="scan"]');
    await h.until(() => document.querySelector('[data-add-device-overlay]').dataset.step === 'ready');
    await h.click('[data-add-device-action="finish"]');
    await h.click('[data-add-device-open]');
    assert.equal(await shownReason(), '', 'the reason is gone once a scan opened the handbrake');
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('a language switch while the dialog holds a scan outcome shows that outcome in the new language', async () => {
  const { i18n } = await import('../../src/i18n/index.js');
  const cases = [
    [true, ['addDevice.ready.title', 'addDevice.ready.copy', 'status.connected', 'addDevice.account.title', 'addDevice.account.copy']],
    [false, ['addDevice.notFound.title', 'addDevice.notFound.copy', 'status.notConnected', 'addDevice.account.title', 'addDevice.account.copy']],
  ];
  for (const [plugged, keys] of cases) {
    const h = await openAccountPage(browser, { service: kavoService(), device: {} });
    try {
      await h.until(() => document.body.getAttribute('data-kavo-session') === 'guest');
      if (!plugged) await h.page.evaluate(() => { window.__zarnSim.plugged = false; });
      await h.click('[data-add-device-open]');
      await h.click('[data-add-device-action="scan"]');
      // A scan that finds nothing goes back to the first step and says so in a notice.
      if (plugged) await h.until(() => document.querySelector('[data-add-device-overlay]').dataset.step === 'ready');
      else await h.until((text) => document.querySelector('[data-settings-notice]').textContent === text, i18n.tr['addDevice.notFound.copy']);
      for (const code of ['en', 'de']) {
        await h.page.evaluate((c) => document.querySelector(`[data-settings-choice][data-setting-value="${c}"]`).click(), code);
        const shown = await h.page.evaluate(() => ['found-title', 'found-copy', 'connection', 'account-title', 'account-copy']
          .map((name) => document.querySelector(`[data-add-device-${name}]`).textContent));
        assert.deepEqual(shown, keys.map((key) => i18n[code][key]), `${plugged ? 'found' : 'not found'}, ${code}`);
      }
    } finally {
      await h.close();
    }
  }
});

test('the device-about dialog shows the account warranty, and a signed-out user the cached one', async () => {
  const record = {
    serial_number: SERIAL.toLowerCase(), device_uid: UID, status_label: 'Garantili', warranty_start_date: '2025-01-31',
    delivered_at: '2025-01-30', warranty_until: '2027-01-31', warranty_summary: 'Aktif',
  };
  const rows = (h) => h.page.evaluate(() => Object.fromEntries(Array.from(document.querySelectorAll('[data-device-about-value]'))
    .map((el) => [el.dataset.deviceAboutValue, el.textContent])));
  const openAbout = async (h) => {
    await h.until(() => document.body.classList.contains('kavo-device-visible'));
    await h.click('[data-device-modal-open]');
    assert.equal(await h.isOpen('[data-device-modal-overlay]'), true);
  };
  const service = kavoService({ devices: [record] });
  const h = await openAccountPage(browser, { service, device: {}, storage: SESSION });
  let cache;
  try {
    await h.until(() => document.body.classList.contains('dashboard-reveal'));
    await openAbout(h);
    assert.deepEqual(await rows(h), {
      model: 'Velko Zarn Handbrake', connection: 'USB üzerinden bağlı', serial: SERIAL, firmware: 'v1.4.2', hardware: 'Rev. 1.2 (0X0102)',
      calibration: 'Hazır', registration: 'Garantili', purchase: '31.01.2025', warranty: 'Aktif', warrantyEnd: '31.01.2027',
    });
    const labels = await h.page.evaluate(() => ({
      headings: Array.from(document.querySelectorAll('[data-device-about-heading]')).map((el) => el.textContent.trim()),
      help: document.querySelector('[data-device-warranty-help]').dataset.tooltip.startsWith('Gösterilen tarihler'),
      actions: Array.from(document.querySelectorAll('[data-device-about-action]')).map((el) => el.textContent),
    }));
    assert.deepEqual(labels, { headings: ['CİHAZ KİMLİĞİ', 'VELKO KAVO ?'], help: true, actions: ["Velko Kavo'ı Aç", 'Destek Merkezi'] });
    // The open dialog follows a language switch, its values unchanged.
    await h.page.evaluate(() => document.querySelector('[data-settings-choice][data-setting-value="en"]').click());
    const english = await h.page.evaluate(() => ({
      heading: document.querySelector('[data-device-about-heading]').textContent.trim(),
      label: document.querySelector('[data-device-about-label="connection"]').textContent,
      connection: document.querySelector('[data-device-about-value="connection"]').textContent,
    }));
    assert.deepEqual(english, { heading: 'DEVICE IDENTITY', label: 'Connection', connection: DEVICE_ABOUT_COPY.en.connected });
    cache = await h.stored('velko-kavo-warranty-cache-v1');
    await h.assertClean();
  } finally {
    await h.close();
  }
  // The cache keeps the delivery day and no plain end day, so the signed-out view differs.
  const guest = await openAccountPage(browser, { service: kavoService(), device: {}, storage: { 'velko-kavo-warranty-cache-v1': cache } });
  try {
    await guest.until(() => document.body.getAttribute('data-kavo-session') === 'guest');
    await openAbout(guest);
    const shown = await rows(guest);
    assert.deepEqual([shown.registration, shown.purchase, shown.warranty, shown.warrantyEnd],
      ['Son doğrulanan Kavo kaydı', '30.01.2025', 'Aktif', 'Garanti başlangıcı henüz kaydedilmedi']);
    await guest.assertClean();
  } finally {
    await guest.close();
  }
});

test('a handbrake without serial is never offered and its claim ends in support without a request', async () => {
  const service = kavoService();
  const h = await openAccountPage(browser, { service, device: { serial: '' }, storage: SESSION });
  try {
    await h.until(() => document.body.classList.contains('dashboard-reveal'));
    assert.equal(await h.isOpen('[data-add-device-overlay]'), false);
    await h.click('[data-add-device-open]');
    await h.click('[data-add-device-action="scan"]');
    await h.until(() => document.querySelector('[data-add-device-overlay]').dataset.step === 'ready');
    await h.click('[data-add-device-action="kavo-login"]');
    await h.until((text) => document.querySelector('[data-settings-notice]').textContent === text, NOTICES.support);
    assert.deepEqual(service.requests(), ['GET /me', 'GET /me/devices']);
    assert.equal((await h.simCommands()).includes(0x13), false);
    await h.assertClean();
  } finally {
    await h.close();
  }
});

// The web view can swallow the click of a press in the frameless window, so the press itself acts.
test('pressing the device card or its link acts on the press, once: no selection or drag, and the spotlight ends', async () => {
  const cases = [
    ['card, connected', true, '.device-card'],
    ['link, connected', true, '.device-card .manage-link'],
    ['card, not connected', false, '.device-card'],
  ];
  for (const [name, plugged, selector] of cases) {
    for (const withClick of [false, true]) {
      const h = await openAccountPage(browser, { service: kavoService(), device: {} });
      try {
        await h.until(() => document.body.getAttribute('data-kavo-session') === 'guest' && document.body.classList.contains('kavo-device-visible'));
        if (!plugged) {
          await h.page.evaluate(() => { window.__zarnSim.plugged = false; });
          await h.until(() => document.querySelector('.device-card').classList.contains('disconnected'), undefined, { stepMs: 200 });
        }
        await h.page.evaluate(([s, click]) => {
          window.__dialogFocus = 0;
          document.querySelector('.add-device-modal').addEventListener('focus', () => { window.__dialogFocus += 1; });
          document.body.classList.add('guest-spotlight');
          const el = document.querySelector(s);
          window.__pressKept = el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, button: 0, isPrimary: true }));
          if (click) {
            el.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, cancelable: true, button: 0 }));
            el.click();
          }
        }, [selector, withClick]);
        await h.advance(50);
        const state = await h.page.evaluate(() => ({
          screen: document.querySelector('.screen.active').dataset.screen,
          dialog: document.querySelector('[data-add-device-overlay]').classList.contains('is-open'),
          focus: window.__dialogFocus,
          pressDefault: window.__pressKept,
          spotlight: document.body.classList.contains('guest-spotlight'),
        }));
        const label = `${name}${withClick ? ' with its click' : ', click lost'}`;
        const pressed = { pressDefault: false, spotlight: false };
        if (plugged) assert.deepEqual(state, { screen: 'zarn', dialog: false, focus: 0, ...pressed }, label);
        else assert.deepEqual(state, { screen: 'kavo', dialog: true, focus: 1, ...pressed }, label);
        await h.assertClean();
      } finally {
        await h.close();
      }
    }
  }
});
