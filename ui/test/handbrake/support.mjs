// Opening the page with the JavaScript twin of the handbrake attached, on either host.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPage, returningUser } from '../harness/index.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const simPath = path.join(here, 'sim', 'handbrake-sim.js');

// The page tests' handbrake: calibrated over 1,024 counts from 1000, deadzone 8 %, filter 2, a straight
// five-point curve, analog mode at 45 %, the lever at rest and the magnet detected.
export const TEST_DEVICE = {
  restAngle: 1000, pulledAngle: 2024, deadzone: 5243, filter: 2, buttonThreshold: 29491, leverAngle: 1000, sensorStatus: 0x20,
  curve: [[0, 0], [16384, 16384], [32768, 32768], [49151, 49151], [65535, 65535]],
};

export async function openWithHandbrake(browser, { mode = 'desktop', device: overrides = {}, viewport, storage = {}, clock = true, hid, locale } = {}) {
  const device = { ...TEST_DEVICE, ...overrides };
  const h = await openPage(browser, {
    mode,
    viewport,
    clock,
    hid,
    locale,
    storage: returningUser(storage),
    initScripts: [{ fn: (d) => { window.__zarnSimDevice = d; }, arg: device }, { path: simPath }],
  });
  h.sim = (fn, arg) => h.page.evaluate(fn, arg);
  h.commands = () => h.page.evaluate(() => window.__zarnSim.log.map((e) => ({ at: e.at, cmd: e.cmd, payload: e.payload })));
  h.writes = async () => (await h.commands()).filter((e) => [0x04, 0x08, 0x45, 0x46, 0x48].includes(e.cmd));
  h.text = (selector) => h.page.locator(selector).first().textContent();
  // A click waits for animation frames, which only the controlled clock moves on.
  h.clickAndAdvance = async (locator, options) => {
    let done = false;
    const click = locator.click(options).then(() => { done = true; });
    for (let i = 0; i < 50 && !done; i += 1) await h.advance(10);
    await click;
  };
  // Every change to the page from now on, as 'type attribute on tag.classes'; pageWrites() reads them.
  h.watchWrites = () => h.page.evaluate(() => {
    window.__writes = [];
    const describe = (r) => {
      const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
      const name = el ? String(el.className?.baseVal ?? el.className ?? '').trim().replace(/\s+/g, '.') : '';
      return `${r.type}${r.attributeName ? ` ${r.attributeName}` : ''} on ${el ? el.tagName.toLowerCase() : '?'}${name ? `.${name}` : ''}`;
    };
    new MutationObserver((records) => { window.__writes.push(...records.map(describe)); })
      .observe(document, { subtree: true, attributes: true, childList: true, characterData: true });
  });
  h.pageWrites = () => h.page.evaluate(() => window.__writes);
  // Animations and transitions that never end.
  h.endlessAnimations = () => h.page.evaluate(() => document.getAnimations()
    .filter((animation) => animation.playState === 'running' && !Number.isFinite(animation.effect?.getComputedTiming().endTime))
    .map((animation) => `${animation.animationName ?? animation.transitionProperty} on ${animation.effect?.target?.className}`));
  h.openHandbrakeScreen = async () => {
    await h.clickAndAdvance(h.page.locator('.manage-link'));
    await h.advance(50);
    // The screen's entrance runs on the document's own timeline: until it ends, what a test measures
    // or presses on the screen is still moving.
    await h.animationsEnded();
  };
  return h;
}

export const CMD = { sensor: 0x01, filter: 0x04, save: 0x08, calibrate: 0x45, curve: 0x46, mode: 0x48 };
