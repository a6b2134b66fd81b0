// The shipped page in the program's own window while the maker's port refuses every connection:
//   node account_offline_e2e.mjs <program> <libraries to preload: the handbrake, the script hook>
// The display, the folders and the mutex namespace are the caller's (account_offline_e2e.sh).
// In each language a sign-in with any details says the service could not be reached (never that the
// password is wrong), and after the failed update check at start neither the sidebar nor the updates
// card says the app is up to date.
import { createServer } from 'node:net';
import { startProgram, DEADLINE } from './page_script.mjs';

const [program, preload] = process.argv.slice(2);
const CASES = {
  tr: {
    login: ["Velko Kavo'ya ulaşılamadı", 'Hizmete şu anda bağlanılamıyor. İnternet bağlantınızı kontrol edip tekrar deneyin.'],
    update: 'Güncelleme kontrol edilemedi.',
  },
  en: {
    login: ['Velko Kavo could not be reached', 'The service cannot be reached right now. Check your internet connection and try again.'],
    update: 'Could not check for updates.',
  },
};

// A loopback port that was just free and is closed again: connecting to it is refused.
const refusingPort = () => new Promise((resolve, reject) => {
  const server = createServer();
  server.once('error', reject);
  server.listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});

const faults = [];
const p = startProgram(program, preload, { env: { VELKO_TEST_MAKER_PORT: String(await refusingPort()) } });
const text = (selector) => p.run(`document.querySelector(${JSON.stringify(selector)}).textContent.trim()`);
try {
  if (await p.next(DEADLINE) !== 'loaded') throw new Error('the page did not load');
  for (const [language, expected] of Object.entries(CASES)) {
    await p.run(`window.velkoWalked = true; localStorage.setItem('velko-control-onboarding-complete-v1', '1');
      localStorage.setItem('velko-control-settings', JSON.stringify({ language: '${language}', reduceAnimations: true })); location.reload()`);
    await p.until("!window.velkoWalked && document.body.getAttribute('data-kavo-session') === 'guest'", `${language}: a guest dashboard`);
    // The check at start and the one of the deferred start have both ended: the page marks the body once
    // the deferred start has begun its check, however late the start-up sequence ran.
    await p.until(`document.body.hasAttribute('data-deferred-start') && !document.querySelector('[data-settings-action="check-app-update"].is-busy')
      && document.querySelector('[data-app-update-status]').textContent !== ''`, `${language}: the start-up update check to end`);
    const sidebar = await text('[data-app-update-status]');
    if (sidebar !== expected.update) faults.push(`${language}: the sidebar says "${sidebar}"`);
    const card = await text('[data-kavo-app-status]');
    if (card !== `Velko Control v1.2.25 · ${expected.update}`) faults.push(`${language}: the updates card says "${card}"`);

    await p.run(`document.querySelector('[data-sidebar-login]').click();
      document.querySelector('[data-kavo-login-user]').value = 'surucu@example.com';
      document.querySelector('[data-kavo-login-password]').value = 'dogru-parola';
      document.querySelector('[data-kavo-login-complete]').click()`);
    await p.until(`document.querySelector('[data-kavo-login-status]').classList.contains('is-error')
      && !document.querySelector('[data-kavo-login-complete]').disabled`, `${language}: the sign-in to fail`);
    const shown = JSON.parse(await p.run(`JSON.stringify(Array.from(document.querySelectorAll('[data-kavo-login-status] strong, [data-kavo-login-status] span'))
      .map((el) => el.textContent))`));
    if (JSON.stringify(shown) !== JSON.stringify(expected.login)) faults.push(`${language}: the sign-in says ${JSON.stringify(shown)}`);
  }
} catch (error) {
  faults.push(String(error.message || error));
} finally {
  p.child.kill();
}
for (const fault of faults) console.log(`FAIL: ${fault}`);
if (!faults.length) console.log('ok: without the service the page says it could not be reached and claims no up-to-date app');
process.exit(faults.length ? 1 : 0);
