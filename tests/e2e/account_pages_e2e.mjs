// The shipped page in the program's own window while every account request is answered with a
// 200 web page, except the profile of one token:
//   node account_pages_e2e.mjs <program> <libraries to preload> <host certificate> <host key>
// The display, the window manager, the folders and the CA are the caller's (account_pages_e2e.sh).
// A remembered session survives a restore that got only pages; a session whose profile is answered
// but whose device list is a page offers no registration, its device row says the registration could
// not be checked, and a claim answered with a page saves nothing and says the service was not reached.
import { createServer } from 'node:https';
import { readFileSync } from 'node:fs';
import { startProgram } from './page_script.mjs';

const [program, preload, certFile, keyFile] = process.argv.slice(2);
const BASE = '/wp-json/velko-kavo/v1';
const USER = { id: 42, email: 'surucu@example.com', display_name: 'Ayşe Nur Yılmaz' };
const PAGE = '<!doctype html><html><head><title>Erişim engellendi</title></head><body>Bu site engellendi.</body></html>';
const KEY = 'velko-kavo-session';
const PROMPTED = 'velko-kavo-device-prompted-v1';
const TEXTS = {
  kept: "Velko Kavo'ya ulaşılamadı; oturum korunuyor.",
  login: "Velko Kavo'ya ulaşılamadı",
  registration: 'Kayıt durumu doğrulanamadı',
  claim: "Velko Kavo'ya ulaşılamadı. Cihazı bu bilgisayarda kullanabilirsiniz; hesabınıza kaydetmeyi daha sonra tekrar deneyin.",
};

const requests = [];
const server = createServer({ cert: readFileSync(certFile), key: readFileSync(keyFile) }, (req, res) => {
  const path = req.url.startsWith(BASE) ? req.url.slice(BASE.length) : req.url;
  requests.push(`${req.method} ${path}`);
  req.resume();
  req.on('end', () => {
    if (req.method === 'GET' && path === '/me' && req.headers.authorization === 'Bearer at-good') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(USER));
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(PAGE);
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

const session = (token) => JSON.stringify({
  tokenType: 'Bearer', accessToken: token, refreshToken: 'rt-1', expiresAt: '', refreshExpiresIn: 0, user: USER, remember: true,
});
const faults = [];
const p = startProgram(program, preload, { env: { VELKO_TEST_MAKER_PORT: String(server.address().port) } });
const json = async (script) => JSON.parse(await p.run(`JSON.stringify(${script})`));
const stored = (key) => json(`localStorage.getItem(${JSON.stringify(key)})`);
const notice = () => json("document.querySelector('[data-settings-notice]').textContent");
const start = async (token, what) => {
  requests.length = 0;
  await p.run(`window.velkoWalked = true; localStorage.setItem('velko-control-onboarding-complete-v1', '1');
    localStorage.setItem('velko-control-settings', JSON.stringify({ language: 'tr', reduceAnimations: true }));
    localStorage.removeItem('${PROMPTED}'); localStorage.setItem('${KEY}', ${JSON.stringify(session(token))}); location.reload()`);
  // The reveal class gives way to the revealed one 2.6 s later.
  await p.until("!window.velkoWalked && /\\bdashboard-reveal(ed)?\\b/.test(document.body.className)", what);
};
try {
  if (await p.next(60_000) !== 'loaded') throw new Error('the page did not load');

  // Profile, refresh and device list all answered with the page.
  await start('at-page', 'the start with a page for every request');
  // Until the restore ends, a stored session counts as signed in.
  await p.until("document.body.getAttribute('data-kavo-session') !== 'signed-in'", 'the restore from pages to end')
    .catch(() => faults.push('restore from pages: still signed in'));
  const mode = await json("document.body.getAttribute('data-kavo-session')");
  if (mode !== 'guest') faults.push(`restore from pages: the mode is "${mode}"`);
  const kept = await stored(KEY);
  if (!kept || JSON.parse(kept).accessToken !== 'at-page' || JSON.parse(kept).refreshToken !== 'rt-1') faults.push(`restore from pages: the stored session is ${kept}`);
  if (await notice() !== TEXTS.kept) faults.push(`restore from pages: the notice says "${await notice()}"`);
  if (!requests.includes('POST /auth/refresh')) faults.push(`restore from pages: no refresh was asked (${requests.join(', ')})`);

  await p.run(`document.querySelector('[data-sidebar-login]').click();
    document.querySelector('[data-kavo-login-user]').value = 'surucu@example.com';
    document.querySelector('[data-kavo-login-password]').value = 'dogru-parola';
    document.querySelector('[data-kavo-login-complete]').click()`);
  await p.until(`document.querySelector('[data-kavo-login-status]').classList.contains('is-error')
    && !document.querySelector('[data-kavo-login-complete]').disabled`, 'the sign-in against a page to end');
  const title = await json("document.querySelector('[data-kavo-login-status] strong').textContent");
  if (title !== TEXTS.login) faults.push(`sign-in answered with a page: "${title}"`);
  if (JSON.parse((await stored(KEY)) ?? 'null')?.accessToken !== 'at-page') faults.push('sign-in answered with a page: the remembered session is gone');

  // The profile answered, the device list a page.
  await start('at-good', 'the start with the profile answered');
  await p.until(`document.body.getAttribute('data-kavo-session') === 'signed-in'
    && document.querySelector('.profile-toggle strong').textContent === ${JSON.stringify(USER.display_name)}`, 'the restore to sign in');
  await p.until(`document.querySelector('[data-device-about-value="connection"]').textContent === 'USB üzerinden bağlı'`, 'the handbrake to connect');
  await p.run('new Promise((resolve) => setTimeout(resolve, 2500)).then(() => true)');
  if (await json("document.querySelector('[data-add-device-overlay]').classList.contains('is-open')")) faults.push('a device list that is a page: registration offered');
  const row = await json(`document.querySelector('[data-device-about-value="registration"]').textContent`);
  if (row !== TEXTS.registration) faults.push(`a device list that is a page: the registration row says "${row}"`);

  await p.run(`document.querySelector('[data-add-device-open]').click();
    document.querySelector('[data-add-device-action="scan"]').click()`);
  await p.until("document.querySelector('[data-add-device-overlay]').dataset.step === 'ready'", 'the scan to find the handbrake');
  await p.run(`document.querySelector('[data-add-device-action="kavo-login"]').click()`);
  await p.until(`document.querySelector('[data-settings-notice]').textContent === ${JSON.stringify(TEXTS.claim)}`, 'the claim answered with a page to end');
  if (await stored(PROMPTED) !== null) faults.push(`a claim answered with a page: the offer is remembered (${await stored(PROMPTED)})`);
  if (requests.includes('POST /me/devices/claim')) faults.push('a check-in answered with a page: the claim went on');
  if (await json("document.body.getAttribute('data-kavo-session')") !== 'signed-in') faults.push('a claim answered with a page: the session ended');
} catch (error) {
  faults.push(String(error.message || error));
} finally {
  p.child.kill();
  server.close();
}
for (const fault of faults) console.log(`FAIL: ${fault}`);
if (!faults.length) console.log('ok: pages in place of the service are never taken for its answer; the session and the offer are kept');
process.exit(faults.length ? 1 : 0);
