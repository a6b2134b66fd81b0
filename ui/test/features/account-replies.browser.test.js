// Every request the page makes to the account service, answered in every form a network can deliver
// in its place. Only the service's own answer counts: what the user sees and what stays stored is
// checked, not what the page says about itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared, pageServer } from '../harness/index.mjs';
import { openAccountPage } from './account-support.mjs';
import { kavoService, sessionRecord, USER, PASSWORD, SERIAL, UID } from './kavo-service.mjs';

let browser;
// The shared page server is started once here: pages opened side by side would each start one.
before(async () => { browser = await launchBrowser(); await pageServer(); });
after(async () => { await closeShared(browser); });

const KEY = 'velko-kavo-session';
const PROMPTED = 'velko-kavo-device-prompted-v1';
const SESSION = { [KEY]: sessionRecord(1) };
const serviceError = (status, code) => ({ status, body: { code, message: `raw service text ${code}`, data: { status } } });
const BLOCK_PAGE = '<!doctype html><title>Erişim engellendi</title><p>Bu site kurum politikası gereği engellendi.</p>';

// Each answer form as the program's pass-through hands it to the page (a reply it could not finish
// or did not get in time is a rejection of the command). `right` leaves the service's own route.
const FORMS = {
  right: null,
  refused: (r) => serviceError(...r.refusal),
  'token refused': () => serviceError(401, 'token_invalid'),
  'server fault': () => serviceError(500, 'internal_server_error'),
  'a page, not JSON': () => ({ status: 200, body: { raw: BLOCK_PAGE } }),
  'JSON of the wrong shape': (r) => ({ status: 200, body: r.wrongShape }),
  'cut reply': () => ({ reject: 'Velko Kavo API cevabi okunamadi: Transferred a partial file' }),
  'reply after the time-out': () => ({ reject: 'Velko Kavo API baglantisi basarisiz: Operation timed out after 20000 milliseconds' }),
  'no connection': () => ({ reject: 'Velko Kavo API baglantisi basarisiz: Could not connect to server' }),
};

const NOTICE = {
  unreachable: "Velko Kavo'ya ulaşılamadı; oturum korunuyor.",
  authFailed: 'Velko Kavo oturumu doğrulanamadı.',
  matched: 'Cihaz teslim edilmiş siparişinizle eşleştirildi; garanti başlangıcı teslim tarihine göre kaydedildi.',
  noOrder: 'Cihaz hesabınıza kaydedildi. Teslim edilmiş uygun sipariş bulunmadığı için garanti kaydı henüz eşleştirilmedi.',
  claimed: 'Cihaz Velko Kavo hesabınıza kaydedildi.',
  support: 'Cihazı bu bilgisayarda kullanabilirsiniz. Kavo hesabına bağlamak için destek gerekir.',
  claimUnreachable: "Velko Kavo'ya ulaşılamadı. Cihazı bu bilgisayarda kullanabilirsiniz; hesabınıza kaydetmeyi daha sonra tekrar deneyin.",
  signedOut: 'Velko Kavo oturumu kapatıldı.',
};

const stored = async (h) => {
  const text = (await h.stored(KEY)) ?? (await h.stored(KEY, 'session'));
  const record = text ? JSON.parse(text) : null;
  return record ? [record.accessToken, record.refreshToken] : null;
};
const sidebarName = (h) => h.text('.profile-toggle strong');
const settled = (h) => h.until(() => document.body.classList.contains('dashboard-reveal')
  || document.querySelector('[data-add-device-overlay]').classList.contains('is-open'));

// The restore at start: the mode, the name shown, the notice and the tokens left in storage.
async function restoreSeen(h) {
  await h.until(() => document.body.getAttribute('data-kavo-session') !== 'signed-in' || document.body.classList.contains('dashboard-reveal'));
  await h.advance(50);
  const mode = await h.mode();
  return { mode, name: mode === 'signed-in' ? await sidebarName(h) : '', notice: await h.notice(), stored: await stored(h) };
}
const restored = (tokens) => ({ mode: 'signed-in', name: USER.display_name, notice: '', stored: tokens });
const kept = { mode: 'guest', name: '', notice: NOTICE.unreachable, stored: ['at-1', 'rt-1'] };
const dropped = { mode: 'guest', name: '', notice: NOTICE.authFailed, stored: null };

// The claim from the start-up offer: the notice, the serials whose offer was answered, the requests.
async function claimSeen(h, service) {
  await h.until(() => document.querySelector('[data-add-device-overlay]').dataset.step === 'ready');
  const before = service.log.length;
  await h.click('[data-add-device-action="kavo-login"]');
  await h.until((texts) => texts.includes(document.querySelector('[data-settings-notice]').textContent), Object.values(NOTICE));
  await h.advance(50);
  return {
    notice: await h.notice(),
    prompted: JSON.parse((await h.stored(PROMPTED)) ?? 'null'),
    requests: service.log.slice(before).map((r) => `${r.method} ${r.path}`),
  };
}
const CHAIN = ['POST /me/devices/check-in', 'POST /me/devices/claim/challenge', 'POST /me/devices/claim', 'POST /me/devices/auto-match', 'GET /me/devices'];
const claimed = (notice, requests = CHAIN) => ({ notice, prompted: [SERIAL], requests });
const notClaimed = (notice, requests) => ({ notice, prompted: null, requests });

const REQUESTS = [
  {
    request: 'POST /auth/login',
    refusal: [403, 'invalid_credentials'],
    wrongShape: { token_type: 'Bearer', user: USER },
    async run(h) {
      await h.until(() => document.body.getAttribute('data-kavo-session') === 'guest');
      await h.signIn(USER.email, PASSWORD);
      await h.until(() => !document.querySelector('[data-kavo-login-complete]').disabled
        && document.querySelector('[data-kavo-login-status] strong').textContent !== 'Oturum açılıyor');
      return { status: await h.text('[data-kavo-login-status] strong'), mode: await h.mode(), stored: await stored(h) };
    },
    right: { status: 'Oturum açıldı', mode: 'signed-in', stored: ['at-1', 'rt-1'] },
    refused: { status: 'Oturum açılamadı', mode: 'guest', stored: null },
    'token refused': { status: 'Oturum açılamadı', mode: 'guest', stored: null },
    otherwise: { status: "Velko Kavo'ya ulaşılamadı", mode: 'guest', stored: null },
  },
  {
    // The stored access token has expired: the refresh decides.
    request: 'POST /auth/refresh',
    storage: SESSION,
    validTokens: [],
    refusal: [403, 'refresh_invalid'],
    wrongShape: { token_type: 'Bearer', user: USER },
    run: restoreSeen,
    right: restored(['at-2', 'rt-2']),
    refused: dropped,
    'token refused': dropped,
    otherwise: kept,
  },
  {
    // Any failure of /me asks for a refresh, which the service answers.
    request: 'GET /me',
    storage: SESSION,
    refusal: [403, 'rest_forbidden'],
    wrongShape: { status: 'ok' },
    run: restoreSeen,
    right: restored(['at-1', 'rt-1']),
    otherwise: restored(['at-2', 'rt-2']),
  },
  {
    // The account holds the connected handbrake; a list that could not be fetched must not say otherwise.
    request: 'GET /me/devices',
    storage: SESSION,
    devices: [{ serial_number: SERIAL, device_uid: UID, status_label: 'Garantili' }],
    device: {},
    refusal: [403, 'rest_forbidden'],
    wrongShape: { devices: [{ serial_number: SERIAL }] },
    async run(h) {
      await settled(h);
      await h.advance(100);
      const offered = await h.isOpen('[data-add-device-overlay]');
      const registration = await h.text('[data-device-about-value="registration"]');
      await h.click('.profile-toggle');
      await h.until(() => document.querySelector('.kavo-account-devices small')?.textContent !== 'Hesap cihazları güncelleniyor.');
      const sheet = await h.text('.kavo-account-devices small');
      return { mode: await h.mode(), offered, registration, sheet, stored: await stored(h), prompted: await h.stored(PROMPTED) };
    },
    right: { mode: 'signed-in', offered: false, registration: 'Garantili', sheet: 'Firmware: -- · Garanti: Garantili', stored: ['at-1', 'rt-1'], prompted: null },
    // The service's word that the token is not valid: an account without devices.
    refused: { mode: 'signed-in', offered: true, registration: 'Bu hesapta kayıtlı değil', sheet: 'Cihazınızı Kavo hesabınıza kaydettiğinizde burada görünür.', stored: ['at-1', 'rt-1'], prompted: null },
    'token refused': { mode: 'signed-in', offered: true, registration: 'Bu hesapta kayıtlı değil', sheet: 'Cihazınızı Kavo hesabınıza kaydettiğinizde burada görünür.', stored: ['at-1', 'rt-1'], prompted: null },
    otherwise: { mode: 'signed-in', offered: false, registration: 'Kayıt durumu doğrulanamadı', sheet: 'Cihaz listesi alınamadı.', stored: ['at-1', 'rt-1'], prompted: null },
  },
  ...[['POST /me/devices/check-in', 'device_registered_elsewhere', { status: 'ok' }],
    ['POST /me/devices/claim/challenge', 'claim_challenge_invalid', { status: 'ok' }],
    ['POST /me/devices/claim', 'claim_key_not_registered', 'saved'],
  ].map(([request, supportCode, wrongShape], step) => {
    // The chain stops at this request: a support code ends it as the Part's support case, anything
    // else that is not the service's answer saves nothing and keeps the offer for the next start.
    const asked = CHAIN.slice(0, step + 1);
    return {
      request, storage: SESSION, device: {}, refusal: [409, supportCode], wrongShape, run: claimSeen,
      right: claimed(NOTICE.matched),
      refused: claimed(NOTICE.support, asked),
      'token refused': notClaimed(NOTICE.support, asked),
      otherwise: notClaimed(NOTICE.claimUnreachable, asked),
    };
  }),
  {
    // The claim itself was answered: the device is saved whatever the order matching says.
    request: 'POST /me/devices/auto-match',
    storage: SESSION,
    device: {},
    refusal: [409, 'no_eligible_order'],
    wrongShape: { status: 'ok' },
    run: claimSeen,
    right: claimed(NOTICE.matched),
    refused: claimed(NOTICE.noOrder),
    otherwise: claimed(NOTICE.claimed),
  },
  {
    // Signing out never waits for the service.
    request: 'POST /auth/logout',
    storage: SESSION,
    refusal: [403, 'rest_forbidden'],
    wrongShape: ['ok'],
    async run(h) {
      await h.until(() => document.body.classList.contains('dashboard-reveal'));
      await h.click('.profile-toggle');
      await h.until(() => Boolean(document.querySelector('[data-kavo-account-action="logout"]')));
      await h.click('[data-kavo-account-action="logout"]');
      await h.advance(50);
      return { mode: await h.mode(), notice: await h.notice(), stored: await stored(h) };
    },
    otherwise: { mode: 'guest', notice: NOTICE.signedOut, stored: null },
  },
];

async function answerIn(r, form, answer) {
  const label = `${r.request}, ${form}`;
  const routes = answer ? { [r.request]: () => answer(r) } : {};
  const service = kavoService({ devices: r.devices, validTokens: r.validTokens, routes });
  const h = await openAccountPage(browser, { service, device: r.device ?? null, storage: r.storage ?? {} });
  try {
    const seen = await r.run(h, service);
    assert.deepEqual(seen, r[form] ?? r.otherwise, label);
    assert.ok(service.requests(r.request).length >= 1, `${label}: the request was made`);
    await h.assertClean();
  } finally {
    await h.close();
  }
}

// A few forms of one request run side by side, each page with its own service and clock.
const SIDE_BY_SIDE = 3;
for (const r of REQUESTS) {
  test(`${r.request}: only the service's own answer counts`, async () => {
    const forms = Object.entries(FORMS);
    const results = [];
    for (let i = 0; i < forms.length; i += SIDE_BY_SIDE) {
      results.push(...await Promise.allSettled(forms.slice(i, i + SIDE_BY_SIDE).map(([form, answer]) => answerIn(r, form, answer))));
    }
    const failures = results.filter((result) => result.status === 'rejected').map((result) => result.reason);
    if (failures.length) throw new AggregateError(failures, failures.map((failure) => failure.message).join('\n'));
  });
}
