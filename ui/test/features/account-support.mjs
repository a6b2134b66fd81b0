// Opening the page with the account service answered in node and, when asked, the handbrake twin.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPage, returningUser } from '../harness/index.mjs';
import { TEST_DEVICE } from '../handbrake/support.mjs';

const simPath = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'handbrake', 'sim', 'handbrake-sim.js');

export async function openAccountPage(browser, {
  service, device = null, storage = {}, sessionStorage = {}, firstStart = false, reducedMotion, mode, locale,
} = {}) {
  const initScripts = device ? [{ fn: (d) => { window.__zarnSimDevice = d; }, arg: { ...TEST_DEVICE, ...device } }, { path: simPath }] : [];
  const h = await openPage(browser, {
    storage: firstStart ? storage : returningUser(storage),
    sessionStorage,
    mode,
    onInvoke: service?.onInvoke,
    initScripts,
    reducedMotion,
    locale,
  });
  h.text = (selector) => h.page.locator(selector).first().textContent();
  h.notice = () => h.text('[data-settings-notice]');
  h.stored = (key, kind = 'local') => h.page.evaluate(([k, area]) => window[`${area}Storage`].getItem(k), [key, kind]);
  h.mode = () => h.page.evaluate(() => document.body.getAttribute('data-kavo-session'));
  h.isOpen = (selector) => h.page.evaluate((s) => document.querySelector(s).classList.contains('is-open'), selector);
  // Node answers arrive outside the page clock: move the clock in small steps until the page shows it.
  h.until = async (predicate, arg, { stepMs = 10, tries = 300 } = {}) => {
    for (let i = 0; i < tries; i += 1) {
      if (await h.page.evaluate(predicate, arg)) return;
      await h.advance(stepMs);
    }
    throw new Error(`page never reached: ${predicate}`);
  };
  h.click = async (selector) => {
    await h.page.evaluate((s) => document.querySelector(s).click(), selector);
  };
  // The sidebar's sign-in with these details, submitted with the form's button.
  h.signIn = async (user, password) => {
    await h.click('[data-sidebar-login]');
    await h.page.evaluate(([u, p]) => {
      document.querySelector('[data-kavo-login-user]').value = u;
      document.querySelector('[data-kavo-login-password]').value = p;
      document.querySelector('[data-kavo-login-complete]').click();
    }, [user, password]);
  };
  h.simCommands = () => h.page.evaluate(() => (window.__zarnSim ? window.__zarnSim.commands() : []));
  return h;
}
