// Loads the built page in Debian's Chromium under the production policy, with a mock of the program's
// bridge (desktop mode) or a WebHID stand-in (browser mode), a controlled clock and a clean-page check.
import { chromium } from 'playwright-core';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startPageServer } from './server.mjs';
import { installBridgeMock, installWebHidMock, installPageWatch } from './mocks.mjs';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const MAKER_HOST = process.env.VELKO_HOST || 'velkosimracing.com';
export const START_TIME = new Date('2026-03-02T09:00:00Z');

// The Zarn handbrake as WebHID lists it: vendor collection 0xFF00/0x01 with report id 2.
export const ZARN_WEBHID_DEVICE = {
  vendorId: 0x887f,
  productId: 0xc600,
  productName: 'Zarn Handbrake',
  collections: [{ usagePage: 0xff00, usage: 0x01, inputReports: [{ reportId: 2 }], outputReports: [{ reportId: 2 }] }],
};

// The promise of the suite's one server, kept from the first call: pages that open at the same time
// then wait for the same start.
let sharedServer = null;

export async function pageDist() {
  const dist = process.env.VELKO_PAGE_DIST ? path.resolve(process.env.VELKO_PAGE_DIST) : path.join(uiDir, 'dist');
  if (!existsSync(path.join(dist, 'index.html'))) {
    const { buildPage } = await import(path.join(uiDir, 'build.mjs'));
    await buildPage({ out: dist, makerHost: MAKER_HOST });
  }
  return dist;
}

// The folder for the pictures tests take for a person to look at: beside the page build CTest names
// (build/ui/screens), else in the top build folder; made when missing. Never the shared temp folder.
export function picturesFolder() {
  const dist = process.env.VELKO_PAGE_DIST;
  const folder = dist ? path.join(path.dirname(path.resolve(dist)), 'screens') : path.resolve(uiDir, '..', 'build', 'ui', 'screens');
  mkdirSync(folder, { recursive: true });
  return folder;
}

export function pageServer() {
  sharedServer ??= pageDist().then((root) => startPageServer({ root, host: MAKER_HOST }));
  return sharedServer;
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.VELKO_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--font-render-hinting=none'],
  });
}

export async function closeShared(browser) {
  await browser?.close();
  if (sharedServer) {
    const server = sharedServer;
    sharedServer = null;
    await (await server).close();
  }
}

function seedStorage({ local, session }) {
  if (sessionStorage.getItem('__velkoSeeded')) return;
  sessionStorage.setItem('__velkoSeeded', '1');
  for (const [key, value] of Object.entries(local || {})) localStorage.setItem(key, value);
  for (const [key, value] of Object.entries(session || {})) sessionStorage.setItem(key, value);
}

/**
 * Opens the page. Options:
 *   mode: 'desktop' (bridge mock) | 'browser' (WebHID mock, no bridge) | 'window-only' (framework window, no bridge)
 *   storage / sessionStorage: { key: text } put into storage before the first load
 *   answers: { command: { value } | { error } | { sequence: [...] } } scripted bridge answers
 *   onInvoke: async (command, args) => ({ value } | { error } | undefined)   node-side bridge answers
 *   hid: { devices: [...], granted, replyDelayMs }  WebHID devices (default: one Zarn, granted)
 *   onHidReport: async (reportId, bytes) => reply bytes | { reportId, bytes } | null   node-side device
 *   viewport, colorScheme ('light'|'dark'), reducedMotion ('reduce'|'no-preference'), locale
 *   clock: false to run with real timers; clockTime: the start time of the controlled clock
 *   initScripts: [{ fn, arg } | { path }] further scripts before the page's own (e.g. a device simulator)
 */
export async function openPage(browser, options = {}) {
  const {
    mode = 'desktop', storage = {}, sessionStorage: session = {}, answers = {}, onInvoke, hid, onHidReport,
    viewport = { width: 1920, height: 1080 }, colorScheme = 'light', reducedMotion = 'no-preference',
    locale = 'tr-TR', clock = true, clockTime = START_TIME, initScripts = [], maximized = false,
  } = options;
  const server = await pageServer();
  const context = await browser.newContext({ viewport, colorScheme, reducedMotion, locale, acceptDownloads: true });
  const page = await context.newPage();
  const pageErrors = [];
  const consoleErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error?.message ?? error)));
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(message.text());
  });

  if (clock) {
    // Frozen until advance(): timers and animation frames run only when a test moves the clock.
    // Installed a minute before the point it pauses at: the real time between the two calls (over a
    // second on a loaded machine) must not carry the clock past that point.
    const pausedAt = clockTime.getTime() + 1000;
    await page.clock.install({ time: pausedAt - 60_000 });
    await page.clock.pauseAt(new Date(pausedAt));
  }
  await page.addInitScript(installPageWatch);
  await page.addInitScript(seedStorage, { local: storage, session });
  if (mode === 'desktop' || mode === 'window-only') {
    if (onInvoke) {
      await page.exposeFunction('__velkoTestNodeInvoke', async (command, args) => {
        const reply = await onInvoke(command, args);
        return reply === undefined ? { unhandled: true } : reply;
      });
    }
    await page.addInitScript(installBridgeMock, { answers, maximized, withoutWindowObject: false });
    if (mode === 'window-only') {
      await page.addInitScript(() => {
        const real = window.__SARVO__;
        Object.defineProperty(window, '__SARVO__', { value: { window: real.window, event: real.event, metadata: real.metadata }, configurable: true });
      });
    }
  } else {
    if (onHidReport) await page.exposeFunction('__velkoTestNodeHid', (reportId, bytes) => onHidReport(reportId, bytes));
    await page.addInitScript(installWebHidMock, hid ?? { devices: [ZARN_WEBHID_DEVICE], granted: true });
  }
  for (const script of initScripts) {
    if (script.path) await page.addInitScript({ path: script.path });
    else await page.addInitScript(script.fn, script.arg);
  }

  await page.goto(server.url, { waitUntil: 'load' });
  // The shell is laid out once the typeface is in; a test starts from there.
  await page.evaluate(() => document.fonts.ready.then(() => undefined));

  const harness = {
    page,
    context,
    server,
    pageErrors,
    consoleErrors,
    /** Bridge call log, optionally only the given command names. */
    async calls(...commands) {
      const all = await page.evaluate(() => (window.__velkoTest ? window.__velkoTest.calls.slice() : []));
      return commands.length ? all.filter((call) => commands.includes(call.command)) : all;
    },
    async hidLog() {
      return page.evaluate(() => (window.__velkoHid ? window.__velkoHid.log.slice() : []));
    },
    /** Sends a program event (such as axis-safe-close-requested); answers how many listeners got it. */
    async emit(name, payload = null) {
      return page.evaluate(([n, p]) => window.__velkoTest.emit(n, p), [name, payload]);
    },
    async setAnswer(command, reply) {
      await page.evaluate(([c, r]) => window.__velkoTest.setAnswer(c, r), [command, reply]);
    },
    /** Moves the controlled clock on, firing every timer and animation frame due on the way. */
    async advance(ms) {
      await page.clock.runFor(ms);
    },
    /** Waits until every animation and transition that has an end has ended; they run on real time. */
    async animationsEnded() {
      await page.evaluate(() => Promise.all(document.getAnimations()
        .filter((animation) => Number.isFinite(animation.effect?.getComputedTiming().endTime))
        .map((animation) => animation.finished.catch(() => {}))));
    },
    async bodyClasses() {
      return page.evaluate(() => Array.from(document.body.classList));
    },
    async problems() {
      const inPage = await page.evaluate(() => ({
        violations: window.__velkoWatch ? window.__velkoWatch.violations.slice() : [],
        errorBoxes: Array.from(document.querySelectorAll('.startup-error-box')).map((box) => box.textContent),
      }));
      const policyConsole = consoleErrors.filter((text) => /Content Security Policy|Refused to/i.test(text));
      return { ...inPage, pageErrors: pageErrors.slice(), policyConsole };
    },
    /** Throws when the page hit a policy violation, an uncaught error or showed the guard's box. */
    async assertClean() {
      const found = await harness.problems();
      const all = [...found.violations, ...found.errorBoxes, ...found.pageErrors, ...found.policyConsole];
      if (all.length) throw new Error(`page is not clean:\n${all.join('\n')}`);
    },
    async close() {
      await context.close();
    },
  };
  return harness;
}

/** Opens a returning user's page: onboarding done, so no splash and the shell shows at once. */
export function returningUser(storage = {}) {
  return { 'velko-control-onboarding-complete-v1': '1', ...storage };
}

/** Opens a page, runs `fn(h)`, checks the page stayed clean (unless `clean` is false) and closes it. */
export async function withPage(browser, options, fn, { clean = true } = {}) {
  const h = await openPage(browser, options);
  try {
    await fn(h);
    if (clean) await h.assertClean();
  } finally {
    await h.close();
  }
}

/** Shows a screen by a click on a screen target. The device card's own link opens the add-device
 * dialog while no handbrake is connected, so the handbrake screen is reached through a plain target. */
export function showScreen(h, name) {
  return h.page.evaluate((screen) => {
    let target = Array.from(document.querySelectorAll(`[data-screen-target="${screen}"]`)).find((el) => !el.closest('.device-card'));
    if (!target) {
      target = document.createElement('button');
      target.hidden = true;
      target.dataset.screenTarget = screen;
      document.querySelector('.workspace').append(target);
    }
    target.click();
  }, name);
}
