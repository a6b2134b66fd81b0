// Opening the page with the handbrake twin and scripted program answers for the update, content and
// analytics commands.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPage, returningUser } from '../harness/index.mjs';
import { TEST_DEVICE } from '../handbrake/support.mjs';

const simPath = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'handbrake', 'sim', 'handbrake-sim.js');

export const PROBE = '<img src=x onerror="window.__probeRan=1"><b>b</b>';
// The check's answer offering firmware 1.5.0 for the simulated unit.
export const FIRMWARE_OFFER = {
  ok: true, updateAvailable: true, productCode: 'KVRD2C7', currentVersion: '1.4.2', latestVersion: '1.5.0', minVersion: null,
  channel: 'stable', packageUrl: 'https://updates.velkosimracing.com/fw/1.5.0.zip', sha256: 'ab'.repeat(32), releaseNotes: null,
  activeSlot: 0, status: 'Firmware güncellemesi mevcut.', error: null,
};

// `handlers` are in-page functions (command → (args) => value or promise), so they run on the page clock.
export async function openFeatures(browser, { device = null, storage = {}, answers = {}, handlers = {}, locale, mode } = {}) {
  const initScripts = [];
  if (device) {
    initScripts.push({ fn: (d) => { window.__zarnSimDevice = d; }, arg: { ...TEST_DEVICE, ...device } }, { path: simPath });
  }
  initScripts.push({
    fn: (sources) => {
      for (const [command, source] of Object.entries(sources)) {
        // eslint-disable-next-line no-new-func
        window.__velkoTest.handlers[command] = new Function(`return (${source});`)();
      }
    },
    arg: Object.fromEntries(Object.entries(handlers).map(([c, fn]) => [c, String(fn)])),
  });
  const h = await openPage(browser, { mode, locale, storage: returningUser(storage), answers, initScripts });
  h.text = (selector) => h.page.locator(selector).first().textContent();
  h.texts = (selector) => h.page.locator(selector).allTextContents();
  h.probeRan = () => h.page.evaluate(() => Boolean(window.__probeRan));
  h.now = () => h.page.evaluate(() => Date.now());
  return h;
}

export function eventsOf(calls) {
  return calls.filter((c) => c.command === 'product_analytics_event_record').map((c) => c.args.request);
}
