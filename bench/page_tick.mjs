// Page-side cost of one live tick of the handbrake screen (apply a sensor reply and redraw) and of the
// status poll's handling on the home screen, in Chromium.
// Run from the repository root:  node bench/page_tick.mjs [ticks]
// It builds the page into build-bench/page with the handbrake functions reachable from the bench, opens it
// in the desktop host with the JavaScript device twin, enters the handbrake screen, stops the live loop and
// times the ticks itself (real clock), once with the lever sweeping and once with it held still. It prints
// the mean, the median and the 95th percentile, for the script work alone and with the style and layout
// the redraw causes.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const ticks = Number(process.argv[2] || 1000);
const out = path.join(repo, 'build-bench', 'page');
process.env.VELKO_PAGE_DIST = out;

const { buildPage } = await import(path.join(repo, 'ui', 'build.mjs'));
const { launchBrowser, closeShared, MAKER_HOST } = await import(path.join(repo, 'ui', 'test', 'harness', 'index.mjs'));
const { openWithHandbrake } = await import(path.join(repo, 'ui', 'test', 'handbrake', 'support.mjs'));

await buildPage({ out, makerHost: MAKER_HOST });
await build({
  stdin: {
    contents: `import './main.js';
      import {
        applyZarnSensorReport, stopZarnPolling, applySarvoStatus, readZarnStatusFromSarvo,
      } from './handbrake/transport.js';
      window.__pageTick = { applyZarnSensorReport, stopZarnPolling, applySarvoStatus, readZarnStatusFromSarvo };`,
    resolveDir: path.join(repo, 'ui', 'src'),
    sourcefile: 'page-tick-entry.js',
  },
  bundle: true, format: 'iife', target: 'es2020', minify: false, charset: 'utf8',
  define: { __VELKO_HOST__: JSON.stringify(MAKER_HOST) },
  outfile: path.join(out, 'renderer.js'),
  logLevel: 'warning',
});

const browser = await launchBrowser();
try {
  const h = await openWithHandbrake(browser, { device: { deadzone: 0 }, clock: false });
  const ms = (v) => `${v.toFixed(3)} ms`;
  console.log(`page tick over ${ticks} sensor replies (Chromium, desktop host, handbrake screen)`);
  // The status poll on the home screen, every 1.8 s: a record that brings nothing new, handled as the
  // poll handles it (its copy parsed from the bridge's text each time).
  await h.page.waitForFunction(() => document.querySelector('.device-card.connected'));
  const poll = await h.page.evaluate(async (n) => {
    const text = JSON.stringify(await window.__pageTick.readZarnStatusFromSarvo());
    const times = [];
    for (let i = 0; i < n; i += 1) {
      const t0 = performance.now();
      await window.__pageTick.applySarvoStatus(JSON.parse(text));
      times.push(performance.now() - t0);
    }
    return times.reduce((sum, v) => sum + v, 0) / n;
  }, ticks);
  console.log(`  status poll on the home screen, nothing new: mean ${ms(poll)}`);
  await h.page.locator('.manage-link').click();
  await h.page.waitForFunction(() => document.querySelector('.zarn-screen.zarn-connected.active'));
  await h.page.waitForTimeout(300);
  const run = (still) => h.page.evaluate(([n, still]) => {
    window.__pageTick.stopZarnPolling();
    // Sensor replies of a lever sweeping to and fro, or held at one place, as the device sends them
    // (long form).
    const replies = [];
    for (let i = 0; i < n; i += 1) {
      const angle = 1000 + Math.round(512 + 512 * Math.sin(still ? 1 : i / 15));
      const axis = Math.round(((angle - 1000) / 1024) * 65535);
      const r = new Uint8Array(64);
      r.set([0x01, 28, angle >> 8, angle & 255, angle >> 8, angle & 255, axis >> 8, axis & 255, 1, 0x20,
        axis >> 8, axis & 255, axis >> 8, axis & 255, 1, 56, 1, 169, 0, 0, 0x73, 0x33, 0, 0, 0, 0, 1, 56, 1, 169]);
      replies.push(r);
    }
    const script = [];
    const withLayout = [];
    for (let i = 0; i < n; i += 1) {
      const t0 = performance.now();
      window.__pageTick.applyZarnSensorReport(replies[i]);
      const t1 = performance.now();
      void document.body.getBoundingClientRect().width;
      const t2 = performance.now();
      script.push(t1 - t0);
      withLayout.push(t2 - t0);
    }
    // The browser's clock is coarse (0.1 ms): the mean over all ticks shows what a median cannot.
    const stats = (list) => {
      const sorted = [...list].sort((a, b) => a - b);
      return {
        mean: list.reduce((sum, v) => sum + v, 0) / list.length,
        median: sorted[Math.floor(sorted.length / 2)],
        p95: sorted[Math.floor(sorted.length * 0.95)],
      };
    };
    return { script: stats(script), withLayout: stats(withLayout), tooltip: document.querySelector('[data-curve-live-tooltip]').textContent };
  }, [ticks, still]);
  for (const [label, still] of [['lever moving', false], ['lever still', true]]) {
    const result = await run(still);
    console.log(`  ${label}`);
    for (const [name, figures] of [['apply + redraw:               ', result.script], ['apply + redraw + style/layout:', result.withLayout]]) {
      console.log(`    ${name}  mean ${ms(figures.mean)}, median ${ms(figures.median)}, p95 ${ms(figures.p95)}`);
    }
    console.log(`    last tooltip: ${result.tooltip}`);
  }
  await h.close();
} finally {
  await closeShared(browser);
}
