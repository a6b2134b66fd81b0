import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared, MAKER_HOST } from '../harness/index.mjs';
import { PROBE } from './support.mjs';
import { openAccountPage } from './account-support.mjs';
import { kavoService, sessionRecord, USER, PASSWORD } from './kavo-service.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

const KEY = 'velko-kavo-session';
const sidebar = (h) => h.page.evaluate(() => ({
  name: document.querySelector('.profile-toggle strong').textContent,
  email: document.querySelector('.profile-copy > span').textContent,
  initials: document.querySelector('.avatar').textContent,
}));
const UNREACHABLE = "Velko Kavo'ya ulaşılamadı; oturum korunuyor.";
const offline = () => ({ reject: 'Velko Kavo sunucusuna bağlanılamadı' });
// The maker's host as a browser page reaches it: every origin may call it with a token and JSON.
const CORS = {
  'access-control-allow-origin': '*', 'access-control-allow-headers': 'content-type, authorization', 'access-control-allow-methods': 'GET, POST',
};
const storedToken = async (h, kind) => JSON.parse((await h.stored(KEY, kind)) ?? 'null')?.accessToken ?? null;

test('a stored session is verified at start, refreshed once when its token is refused, or dropped', async () => {
  const cases = [
    {
      name: 'remembered and valid', storage: { [KEY]: sessionRecord(1) }, valid: ['at-1'],
      requests: ['GET /me', 'GET /me/devices'], mode: 'signed-in', local: 'at-1', session: null,
    },
    {
      name: 'this window only, token refused, refresh works', sessionStorage: { [KEY]: sessionRecord(1, { remember: false }) }, valid: [],
      requests: ['GET /me', 'POST /auth/refresh', 'GET /me/devices'], mode: 'signed-in', local: null, session: 'at-2',
    },
    {
      name: 'token refused and no refresh token', storage: { [KEY]: sessionRecord(1, { refreshToken: '' }) }, valid: [],
      requests: ['GET /me'], mode: 'guest', local: null, session: null, notice: 'Velko Kavo oturumu doğrulanamadı.',
    },
    {
      name: 'token and refresh token both refused', storage: { [KEY]: sessionRecord(1, { refreshToken: 'rt-9' }) }, valid: [],
      requests: ['GET /me', 'POST /auth/refresh'], mode: 'guest', local: null, session: null, notice: 'Velko Kavo oturumu doğrulanamadı.',
    },
    // The service not answering says nothing about the token: the session waits for the next start.
    {
      name: 'offline: the pass-through rejects', storage: { [KEY]: sessionRecord(1) }, valid: ['at-1'],
      routes: { 'GET /me': offline, 'POST /auth/refresh': offline },
      requests: ['GET /me', 'POST /auth/refresh'], mode: 'guest', local: 'at-1', session: null, notice: UNREACHABLE,
    },
    {
      name: 'outage: 503 and 502', storage: { [KEY]: sessionRecord(1) }, valid: ['at-1'],
      routes: { 'GET /me': () => ({ status: 503, body: {} }), 'POST /auth/refresh': () => ({ status: 502, body: {} }) },
      requests: ['GET /me', 'POST /auth/refresh'], mode: 'guest', local: 'at-1', session: null, notice: UNREACHABLE,
    },
    {
      name: 'token refused, the refresh times out', sessionStorage: { [KEY]: sessionRecord(1, { remember: false }) }, valid: [],
      routes: { 'POST /auth/refresh': () => ({ reject: 'Velko Kavo isteği zaman aşımına uğradı' }) },
      requests: ['GET /me', 'POST /auth/refresh'], mode: 'guest', local: null, session: 'at-1', notice: UNREACHABLE,
    },
  ];
  for (const c of cases) {
    const service = kavoService({ validTokens: c.valid, routes: c.routes });
    const h = await openAccountPage(browser, { service, storage: c.storage, sessionStorage: c.sessionStorage });
    try {
      await h.until((mode) => document.body.getAttribute('data-kavo-session') === mode, c.mode);
      await h.advance(50);
      assert.deepEqual(service.requests(), c.requests, c.name);
      assert.equal(await storedToken(h, 'local'), c.local, c.name);
      assert.equal(await storedToken(h, 'session'), c.session, c.name);
      if (c.mode === 'signed-in') {
        assert.deepEqual(await sidebar(h), { name: USER.display_name, email: USER.email, initials: 'AN' }, c.name);
        assert.equal(JSON.parse(await h.stored(KEY, c.local ? 'local' : 'session')).remember, Boolean(c.local), c.name);
      }
      const refresh = service.log.find((r) => r.path === '/auth/refresh');
      if (refresh) assert.deepEqual([refresh.token, refresh.body], [null, { refresh_token: JSON.parse(c.storage?.[KEY] ?? c.sessionStorage[KEY]).refreshToken }]);
      if (c.notice) assert.equal(await h.notice(), c.notice, c.name);
      assert.equal(await h.isOpen('[data-welcome-overlay]'), false, c.name);
      await h.assertClean();
    } finally {
      await h.close();
    }
  }
});

test('a session kept through an outage is restored at the next start once the service answers', async () => {
  const storage = { [KEY]: sessionRecord(1) };
  const down = kavoService({ routes: { 'GET /me': offline, 'POST /auth/refresh': offline } });
  const first = await openAccountPage(browser, { service: down, storage });
  let kept;
  try {
    await first.until(() => document.body.getAttribute('data-kavo-session') === 'guest');
    kept = await first.stored(KEY);
    assert.equal(JSON.parse(kept).accessToken, 'at-1');
    await first.assertClean();
  } finally {
    await first.close();
  }
  const up = kavoService();
  const second = await openAccountPage(browser, { service: up, storage: { [KEY]: kept } });
  try {
    await second.until(() => document.body.getAttribute('data-kavo-session') === 'signed-in'
      && document.querySelector('.profile-toggle strong').textContent !== '');
    await second.advance(50);
    assert.deepEqual(up.requests(), ['GET /me', 'GET /me/devices']);
    assert.deepEqual(await sidebar(second), { name: USER.display_name, email: USER.email, initials: 'AN' });
    await second.assertClean();
  } finally {
    await second.close();
  }
});

test('sign-in: blank or wrong details keep the form open, the right ones sign in once and store the session', async () => {
  const service = kavoService();
  const h = await openAccountPage(browser, { service });
  try {
    await h.until(() => document.body.getAttribute('data-kavo-session') === 'guest');
    await h.click('[data-sidebar-login]');
    assert.equal(await h.isOpen('[data-kavo-login-overlay]'), true);
    const fill = (user, password) => h.page.evaluate(([u, p]) => {
      document.querySelector('[data-kavo-login-user]').value = u;
      document.querySelector('[data-kavo-login-password]').value = p;
    }, [user, password]);
    const status = () => h.page.evaluate(() => {
      const box = document.querySelector('[data-kavo-login-status]');
      const submit = document.querySelector('[data-kavo-login-complete]');
      return {
        title: box.querySelector('strong').textContent, error: box.classList.contains('is-error'),
        busy: submit.disabled || submit.classList.contains('is-loading') || document.querySelector('[data-kavo-login-user]').disabled,
      };
    });

    await fill('   ', PASSWORD);
    await h.click('[data-kavo-login-complete]');
    assert.deepEqual(await status(), { title: 'Bilgileri kontrol edin', error: true, busy: false });
    assert.deepEqual(service.requests('POST /auth/login'), []);

    await fill(USER.email, 'yanlis');
    await h.click('[data-kavo-login-complete]');
    await h.until(() => document.querySelector('[data-kavo-login-status] strong').textContent === 'Oturum açılamadı');
    assert.deepEqual(await status(), { title: 'Oturum açılamadı', error: true, busy: false });
    assert.equal(await h.isOpen('[data-kavo-login-overlay]'), true);

    // Enter in the password field submits the form; the page must keep it from really submitting.
    await fill(`  ${USER.email} `, PASSWORD);
    await h.page.evaluate(() => { document.querySelector('[data-kavo-login-remember]').checked = true; });
    await h.page.evaluate(() => document.querySelector('[data-kavo-login-form]').requestSubmit());
    await h.until(() => document.body.getAttribute('data-kavo-session') === 'signed-in');
    await h.advance(50);
    const logins = service.log.filter((r) => r.path === '/auth/login');
    assert.equal(logins.length, 2);
    assert.deepEqual(logins[1].body, { login: USER.email, username: USER.email, password: PASSWORD });
    assert.equal(await storedToken(h, 'local'), 'at-1');
    assert.equal(await storedToken(h, 'session'), null);
    assert.equal(await h.isOpen('[data-kavo-login-overlay]'), false);
    assert.equal(await h.page.inputValue('[data-kavo-login-password]'), '');
    assert.equal(await h.notice(), 'Velko Kavo oturumu açıldı.');
    assert.deepEqual(await sidebar(h), { name: USER.display_name, email: USER.email, initials: 'AN' });
    await h.assertClean();
  } finally {
    await h.close();
  }
});

// What the status box says after a failed sign-in: only the service's own refusal is about the details.
const LOGIN_TEXTS = {
  tr: {
    refused: ['Oturum açılamadı', 'E-posta veya parola hatalı. Bilgileri kontrol edip tekrar deneyin.'],
    unreachable: ["Velko Kavo'ya ulaşılamadı", 'Hizmete şu anda bağlanılamıyor. İnternet bağlantınızı kontrol edip tekrar deneyin.'],
  },
  en: {
    refused: ['Sign-in failed', 'Email or password is incorrect. Check your details and try again.'],
    unreachable: ['Velko Kavo could not be reached', 'The service cannot be reached right now. Check your internet connection and try again.'],
  },
};

// From the sidebar's guest block: open the sign-in, fill it in and press the button.
const submitSignIn = (h, password) => h.signIn(USER.email, password);

async function failedSignIn(h, password) {
  await submitSignIn(h, password);
  await h.until(() => !document.querySelector('[data-kavo-login-complete]').disabled
    && document.querySelector('[data-kavo-login-status]').classList.contains('is-error'));
  return h.page.evaluate(() => {
    const box = document.querySelector('[data-kavo-login-status]');
    return {
      text: [box.querySelector('strong').textContent, box.querySelector('span').textContent],
      open: document.querySelector('[data-kavo-login-overlay]').classList.contains('is-open'),
      mode: document.body.getAttribute('data-kavo-session'),
      password: document.querySelector('[data-kavo-login-password]').value,
    };
  });
}

test('a failed sign-in says what happened: wrong details only when the service refused them', async () => {
  const refusedWith = (status, code) => () => ({ status, body: { code, message: 'raw service text', data: { status } } });
  const cases = [
    ['wrong credentials', 'tr', null, 'refused'],
    ['wrong credentials', 'en', null, 'refused'],
    ['refused as a bad request', 'tr', refusedWith(400, 'rest_invalid_param'), 'refused'],
    ['connection refused', 'tr', () => ({ reject: 'Velko Kavo API baglantisi basarisiz: Could not connect to server' }), 'unreachable'],
    ['no service at all', 'tr', () => ({ reject: 'Velko Kavo API baglantisi basarisiz: Could not resolve host: velkosimracing.com' }), 'unreachable'],
    ['no service at all', 'en', () => ({ reject: 'Velko Kavo API baglantisi basarisiz: Could not resolve host: velkosimracing.com' }), 'unreachable'],
    ['answer cut off', 'tr', () => ({ reject: 'Velko Kavo API cevabi okunamadi: Transferred a partial file' }), 'unreachable'],
    ['outage', 'en', () => ({ status: 503, body: { raw: '<html>Service Unavailable</html>' } }), 'unreachable'],
    ['refusal the page cannot read', 'tr', () => ({ status: 403, body: { raw: '<html>Forbidden</html>' } }), 'unreachable'],
    // A page in place of the service (a hotel portal) answers 200: no session can come of it.
    ['a 200 page that is not the service', 'tr', () => ({ status: 200, body: { raw: '<html>portal</html>' } }), 'unreachable'],
  ];
  for (const [name, language, login, outcome] of cases) {
    const service = kavoService({ routes: login ? { 'POST /auth/login': login } : {} });
    const h = await openAccountPage(browser, { service, locale: language === 'en' ? 'en-US' : 'tr-TR' });
    const label = `${name} (${language})`;
    try {
      await h.until(() => document.body.getAttribute('data-kavo-session') === 'guest');
      const password = login ? PASSWORD : 'yanlis';
      assert.deepEqual(await failedSignIn(h, password), { text: LOGIN_TEXTS[language][outcome], open: true, mode: 'guest', password }, label);
      assert.equal(await h.stored(KEY), null, label);
      assert.deepEqual(service.requests(), ['POST /auth/login'], label);
      await h.assertClean();
    } finally {
      await h.close();
    }
  }
});

test('in a plain browser a sign-in that cannot reach the service says so, a refusal keeps the wrong-details text', async () => {
  const cases = [
    ['connection refused', (route) => route.abort('connectionrefused'), 'unreachable'],
    ['no service at all', (route) => route.abort('namenotresolved'), 'unreachable'],
    ['wrong credentials', (route) => route.fulfill({
      status: 403, headers: CORS, contentType: 'application/json', body: JSON.stringify({ code: 'invalid_credentials', message: 'x', data: { status: 403 } }),
    }), 'refused'],
    ['a page in place of the service', (route) => route.fulfill({ status: 502, headers: CORS, contentType: 'text/html', body: '<html>Bad Gateway</html>' }), 'unreachable'],
    ['a block page answered 200', (route) => route.fulfill({ status: 200, headers: CORS, contentType: 'text/html', body: '<html>Erişim engellendi</html>' }), 'unreachable'],
    ['JSON without a session', (route) => route.fulfill({ status: 200, headers: CORS, contentType: 'application/json', body: JSON.stringify({ user: USER }) }), 'unreachable'],
  ];
  for (const [name, answer, outcome] of cases) {
    const h = await openAccountPage(browser, { mode: 'browser', locale: 'en-US' });
    try {
      await h.context.route(`https://${MAKER_HOST}/wp-json/velko-kavo/v1/**`, (route) => (route.request().method() === 'OPTIONS'
        ? route.fulfill({ status: 204, headers: CORS }) : answer(route)));
      await h.until(() => document.body.getAttribute('data-kavo-session') === 'guest');
      const seen = await failedSignIn(h, PASSWORD);
      assert.deepEqual(seen.text, LOGIN_TEXTS.en[outcome], name);
      assert.equal(seen.mode, 'guest', name);
      await h.assertClean();
    } finally {
      await h.close();
    }
  }
});

test('the account sheet shows the service values as text and signs out even when the service is gone', async () => {
  const devices = [{ serial_number: `<i>S1</i>${PROBE}`, firmware_version: 'v1.4.2', warranty_summary: 'Aktif', status_label: 'Garantili' }, {}];
  const outcomes = [['logout answered', () => ({ status: 200, body: {} })], ['service unreachable', () => ({ reject: 'Velko Kavo API baglantisi basarisiz: timeout' })]];
  for (const [name, logout] of outcomes) {
    const service = kavoService({ devices, routes: { 'POST /auth/logout': logout } });
    service.state.user = { ...USER, display_name: `Ayşe ${PROBE}` };
    const h = await openAccountPage(browser, { service, storage: { [KEY]: sessionRecord(1) } });
    try {
      await h.until(() => document.body.getAttribute('data-kavo-session') === 'signed-in');
      await h.click('.profile-toggle');
      await h.until(() => document.querySelectorAll('.kavo-account-device').length === 2);
      const sheet = await h.page.evaluate(() => ({
        title: document.querySelector('[data-settings-sheet-title]').textContent,
        heading: document.querySelector('.kavo-account-hero h3').textContent,
        meta: Array.from(document.querySelectorAll('.kavo-account-meta dd')).map((dd) => dd.textContent),
        cards: Array.from(document.querySelectorAll('.kavo-account-device'))
          .map((card) => Array.from(card.querySelectorAll('strong, span, small, em')).map((el) => el.textContent)),
      }));
      assert.equal(sheet.title, 'Velko Kavo Hesabı');
      assert.equal(sheet.heading, `Ayşe ${PROBE}`);
      assert.deepEqual(sheet.meta, ['#42', '2']);
      assert.deepEqual(sheet.cards[0], [`<i>S1</i>${PROBE}`, 'Zarn Handbrake', 'Firmware: v1.4.2 · Garanti: Aktif', 'Garantili']);
      assert.deepEqual(sheet.cards[1], ['--', 'Zarn Handbrake', 'Firmware: -- · Garanti: --', 'Kayıtlı']);
      assert.equal(await h.page.evaluate(() => Boolean(window.__probeRan)), false);

      await h.click('[data-kavo-account-action="refresh"]');
      await h.until(() => document.querySelectorAll('.kavo-account-device').length === 2);
      await h.advance(50);
      assert.equal(service.requests('GET /me/devices').length, 3);

      await h.click('[data-kavo-account-action="logout"]');
      assert.equal(await h.mode(), 'guest', name);
      assert.equal(await h.stored(KEY), null);
      assert.equal(await h.isOpen('[data-settings-sheet-overlay]'), false);
      assert.equal(await h.notice(), 'Velko Kavo oturumu kapatıldı.');
      await h.advance(50);
      const call = service.log.find((r) => r.path === '/auth/logout');
      assert.deepEqual([call.token, call.body], ['at-1', { refresh_token: 'rt-1' }], name);
      await h.assertClean();
    } finally {
      await h.close();
    }
  }
});

test('an account sheet whose device list cannot be fetched says so instead of showing no devices', async () => {
  const service = kavoService({ devices: [{ serial_number: 'S1' }] });
  const h = await openAccountPage(browser, { service, storage: { [KEY]: sessionRecord(1) } });
  const sheet = () => h.page.evaluate(() => ({
    count: document.querySelectorAll('.kavo-account-meta dd')[1].textContent,
    cards: Array.from(document.querySelectorAll('.kavo-account-device'))
      .map((card) => Array.from(card.querySelectorAll('strong, small, em')).map((el) => el.textContent)),
  }));
  try {
    await h.until(() => document.body.getAttribute('data-kavo-session') === 'signed-in');
    let offline = true;
    service.override('GET /me/devices', (request, answer) => (offline ? { reject: 'Velko Kavo API baglantisi basarisiz: Could not resolve host' } : answer(request)));
    await h.click('.profile-toggle');
    await h.until(() => document.querySelector('.kavo-account-device em')?.textContent !== 'Yükleniyor');
    await h.advance(50);
    assert.equal(await h.notice(), "Velko Kavo'ya ulaşılamadı. Cihaz listesi alınamadı; biraz sonra Yenile ile tekrar deneyin.");
    assert.deepEqual(await sheet(), { count: '--', cards: [['Kavo cihazları', 'Cihaz listesi alınamadı.', 'Ulaşılamadı']] });
    assert.equal(await h.mode(), 'signed-in');

    offline = false;
    await h.click('[data-kavo-account-action="refresh"]');
    await h.until(() => document.querySelectorAll('.kavo-account-meta dd')[1]?.textContent === '1');
    assert.deepEqual((await sheet()).cards[0][0], 'S1');
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('the welcome gate: opens once after the splash, waits for its buttons, and guest mode lights the guest block', async () => {
  const service = kavoService();
  const h = await openAccountPage(browser, { service, firstStart: true });
  try {
    const gate = () => h.page.evaluate(() => {
      const overlay = document.querySelector('[data-welcome-overlay]');
      return { open: overlay.classList.contains('is-open'), ready: overlay.classList.contains('is-ready'), enabled: !document.querySelector('[data-welcome-action="guest"]').disabled };
    });
    await h.until(() => document.querySelector('[data-welcome-overlay]').classList.contains('is-open'), null, { stepMs: 50 });
    assert.deepEqual(await gate(), { open: true, ready: false, enabled: false });
    await h.advance(6800);
    assert.equal((await gate()).enabled, false);
    await h.advance(200);
    assert.deepEqual(await gate(), { open: true, ready: true, enabled: true });
    // The back arrow plays the intro again, buttons locked until it has run.
    await h.click('[data-onboarding-nav="back"]');
    assert.deepEqual(await gate(), { open: true, ready: false, enabled: false });
    await h.advance(6900);
    assert.deepEqual(await gate(), { open: true, ready: true, enabled: true });

    await h.click('[data-welcome-action="guest"]');
    await h.until(() => document.body.classList.contains('dashboard-reveal'));
    assert.equal(await h.mode(), 'guest');
    assert.equal(await h.stored('velko-control-onboarding-complete-v1'), '1');
    assert.equal((await gate()).open, false);
    const spotlight = () => h.page.evaluate(() => document.body.classList.contains('guest-spotlight')
      && document.querySelector('.guest-profile').classList.contains('is-highlighted'));
    await h.advance(2900);
    assert.equal(await spotlight(), false);
    await h.advance(200);
    assert.equal(await spotlight(), true);
    await h.advance(5000);
    assert.equal(await spotlight(), false);
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('closing the sign-in before any choice brings the welcome gate back at once; reduced motion readies it in 80 ms', async () => {
  const service = kavoService();
  const h = await openAccountPage(browser, { service, firstStart: true, storage: { 'velko-control-settings': '{"reduceAnimations":true}' } });
  try {
    await h.until(() => document.querySelector('[data-welcome-overlay]').classList.contains('is-open'), null, { stepMs: 50 });
    await h.advance(90);
    assert.equal(await h.page.evaluate(() => document.querySelector('[data-welcome-action="login"]').disabled), false);
    await h.click('[data-welcome-action="login"]');
    assert.equal(await h.isOpen('[data-kavo-login-overlay]'), true);
    await h.advance(800);
    assert.equal(await h.isOpen('[data-welcome-overlay]'), false);
    await h.click('[data-kavo-login-close]');
    const shown = await h.page.evaluate(() => {
      const overlay = document.querySelector('[data-welcome-overlay]');
      return [overlay.classList.contains('is-open'), overlay.classList.contains('is-final'), document.querySelector('[data-welcome-action="guest"]').disabled];
    });
    assert.deepEqual(shown, [true, true, false]);
    assert.equal(await h.mode(), '');
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('in a plain browser the page calls the account service itself, with the bearer token and JSON', async () => {
  const h = await openAccountPage(browser, { mode: 'browser' });
  const seen = [];
  try {
    await h.context.route(`https://${MAKER_HOST}/wp-json/velko-kavo/v1/**`, async (route) => {
      const request = route.request();
      if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
      const path = new URL(request.url()).pathname.replace('/wp-json/velko-kavo/v1', '');
      seen.push({ method: request.method(), path, auth: request.headers().authorization ?? null, type: request.headers()['content-type'], body: request.postData() });
      if (path === '/auth/login') return route.fulfill({ status: 200, headers: CORS, contentType: 'application/json', body: JSON.stringify({ access_token: 'bt-1', user: USER }) });
      return route.fulfill({ status: 401, headers: CORS, contentType: 'text/html', body: '<html>gone</html>' });
    });
    await h.until(() => document.body.getAttribute('data-kavo-session') === 'guest');
    await submitSignIn(h, PASSWORD);
    await h.until(() => document.body.getAttribute('data-kavo-session') === 'signed-in', null, { stepMs: 20 });
    await h.advance(100);
    assert.deepEqual(seen, [
      { method: 'POST', path: '/auth/login', auth: null, type: 'application/json', body: JSON.stringify({ login: USER.email, username: USER.email, password: PASSWORD }) },
      { method: 'GET', path: '/me/devices', auth: 'Bearer bt-1', type: 'application/json', body: null },
    ]);
    // A page in place of the device list is no refusal: the session stays, the list is unknown.
    assert.equal(await h.text('.profile-toggle strong'), USER.display_name);
    await h.assertClean();
  } finally {
    await h.close();
  }
});
