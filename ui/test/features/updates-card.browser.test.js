import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared } from '../harness/index.mjs';
import { openAccountPage } from './account-support.mjs';
import { kavoService, sessionRecord } from './kavo-service.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

const KEY = 'velko-kavo-session';
const CARE = '[data-update-key="kavo.updateLineCare"]';
const offline = () => ({ reject: 'Velko Kavo sunucusuna bağlanılamadı' });
// The service-records line as the user sees it: its text when it is on the screen, else null.
const careLine = (h) => h.page.evaluate((selector) => {
  const line = document.querySelector(selector);
  return line && line.getClientRects().length > 0 ? line.textContent : null;
}, CARE);
const SHOWN = ' Velko Care servis kayıtları yenilendi';

test('the service-records line shows only after the device records came from the service itself', async () => {
  const cases = [
    { name: 'the service answered the device list', storage: { [KEY]: sessionRecord(1) }, mode: 'signed-in', line: SHOWN },
    {
      name: 'a page that is not the service answered the device list', storage: { [KEY]: sessionRecord(1) }, mode: 'signed-in',
      routes: { 'GET /me/devices': () => ({ status: 200, body: { raw: '<html>captive portal</html>' } }) }, line: null,
    },
    {
      name: 'the device list never reached the service', storage: { [KEY]: sessionRecord(1) }, mode: 'signed-in',
      routes: { 'GET /me/devices': offline }, line: null,
    },
    {
      name: 'the service refused the device list', storage: { [KEY]: sessionRecord(1) }, mode: 'signed-in',
      routes: { 'GET /me/devices': () => ({ status: 401, body: { code: 'token_invalid', message: 'no', data: { status: 401 } } }) },
      line: null,
    },
    { name: 'nothing was asked: the session is down', storage: { [KEY]: sessionRecord(1) }, mode: 'guest', routes: { 'GET /me': offline, 'POST /auth/refresh': offline }, line: null },
    { name: 'a guest', storage: {}, mode: 'guest', line: null },
  ];
  for (const c of cases) {
    const service = kavoService({ routes: c.routes });
    const h = await openAccountPage(browser, { service, storage: c.storage });
    try {
      await h.until((mode) => document.body.getAttribute('data-kavo-session') === mode, c.mode);
      await h.advance(1500);
      assert.equal(await careLine(h), c.line, c.name);
      await h.assertClean();
    } finally {
      await h.close();
    }
  }
});

test('a refresh the service does not answer takes the line out, the next answered one brings it back, signing out takes it out', async () => {
  const service = kavoService();
  let down = false;
  service.override('GET /me/devices', (request, answer) => (down ? offline() : answer(request)));
  const h = await openAccountPage(browser, { service, storage: { [KEY]: sessionRecord(1) } });
  const sheetShows = (text) => h.until((t) => document.querySelector('[data-settings-sheet-body]')?.textContent.includes(t), text);
  try {
    await h.until(() => document.body.getAttribute('data-kavo-session') === 'signed-in');
    await h.advance(1500);
    assert.equal(await careLine(h), SHOWN);
    await h.click('.profile-toggle');
    await sheetShows('Yenile');
    down = true;
    await h.click('[data-kavo-account-action="refresh"]');
    await sheetShows('Cihaz listesi alınamadı.');
    assert.equal(await careLine(h), null, 'after the unanswered refresh');
    down = false;
    await h.click('[data-kavo-account-action="refresh"]');
    await sheetShows('Kayıtlı cihaz yok');
    assert.equal(await careLine(h), SHOWN, 'after the answered refresh');
    await h.click('[data-kavo-account-action="logout"]');
    await h.until(() => document.body.getAttribute('data-kavo-session') === 'guest');
    assert.equal(await careLine(h), null, 'after signing out');
    await h.assertClean();
  } finally {
    await h.close();
  }
});
