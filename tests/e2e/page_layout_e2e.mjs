// The shipped page in the program's own window (WebKitGTK), walked through every screen by scripts
// the program reads on standard input:
//   node page_layout_e2e.mjs <program> <output folder> <libraries to preload: the handbrake, the script hook>
// The display, the folders and the mutex namespace are the caller's (page_layout_e2e.sh).
// For each language and theme below, each screen must pass the page's layout rules with its
// scrollbars (a box whose content overflows shows one), and a screen reached by a switch must look
// as the same screen does once the window has drawn it afresh.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { transformSync } from 'esbuild';
import { pageLayoutFaults } from '../../ui/test/frame/layout-check.mjs';
import { DEADLINE, sleep, startPageProgram } from './page_program.mjs';

const [program, out, preload] = process.argv.slice(2);
mkdirSync(out, { recursive: true });
const WIDTH = 1920, HEIGHT = 1080;
const RUNS = [{ language: 'tr', theme: 'day' }, { language: 'en', theme: 'night' }];
const TABS = ['general', 'appearance', 'connection', 'updates', 'notifications', 'feedback', 'privacy'];
const click = (selector) => `document.querySelector('${selector}').click()`;
// Each step shows a screen or dialog; `look` names what is then checked.
const STEPS = [
  { look: 'kavo', act: null },
  { look: 'store', act: click('.side-nav [data-screen-target="store"]') },
  { look: null, act: click('.side-nav [data-screen-target="settings"]') },
  ...TABS.map((tab) => ({ look: `settings/${tab}`, act: click(`[data-settings-tab="${tab}"]`) })),
  { look: 'update history', act: click('[data-settings-action="open-update-history"]') },
  { look: null, act: click('[data-settings-sheet-close]') },
  { look: 'kavo again', act: click('.side-nav [data-screen-target="kavo"]') },
  { look: 'add device', act: click('[data-add-device-open]') },
  { look: null, act: click('[data-add-device-overlay]') },
  { look: 'zarn', act: click('.manage-link') },
  { look: 'device about', act: click('[data-device-modal-open]') },
];
// One line of script: the check with its scrollbar rule, its faults as JSON.
const CHECK = `JSON.stringify((${transformSync(pageLayoutFaults.toString(), { minify: true, loader: 'js' }).code.trim().replace(/;$/, '')})({ scrollbars: true }))`;

// The screen as RGB bytes (the window fills it once maximised).
const shot = () => execFileSync('import', ['-window', 'root', '-depth', '8', 'rgb:-'], { maxBuffer: WIDTH * HEIGHT * 4 });

// Waits until three shots 300 ms apart agree, so every transition has ended; keeps the last as a PNG.
async function settled(file) {
  let last = shot();
  let same = 0;
  for (const end = Date.now() + DEADLINE; Date.now() < end;) {
    await sleep(300);
    const now = shot();
    same = now.equals(last) ? same + 1 : 0;
    if (same === 2) {
      execFileSync('convert', ['-size', `${WIDTH}x${HEIGHT}`, '-depth', '8', 'rgb:-', join(out, file)], { input: now });
      return now;
    }
    last = now;
  }
  throw new Error(`${file}: the screen never settled`);
}

// Blocks of 20 x 20 design px whose mean colour differs between a and b. Text edges drawn by another
// layer differ by a pixel here and there and average out; a faint leftover shadow does not.
const BLOCK = 20;
function differences(a, b) {
  const mean = (image, bx, by) => {
    const sum = [0, 0, 0];
    for (let y = by; y < by + BLOCK; y++) {
      for (let x = bx; x < bx + BLOCK; x++) for (let c = 0; c < 3; c++) sum[c] += image[(y * WIDTH + x) * 3 + c];
    }
    return sum.map((v) => v / (BLOCK * BLOCK));
  };
  const blocks = [];
  for (let by = 0; by < HEIGHT; by += BLOCK) {
    for (let bx = 0; bx < WIDTH; bx += BLOCK) {
      const [ma, mb] = [mean(a, bx, by), mean(b, bx, by)];
      if (ma.some((v, c) => Math.abs(v - mb[c]) >= 4)) blocks.push(`${bx},${by}`);
    }
  }
  return blocks;
}

const faults = [];
const p = startPageProgram(program, preload);
// A loaded machine can leave the screen unchanged for a while after a change before drawing it; two
// animation frames mean the page has drawn one after the change, so a settled screen shows it.
const framesDrawn = async (what) => {
  await p.run('window.velkoFrames = 0; requestAnimationFrame(() => requestAnimationFrame(() => { window.velkoFrames = 2; }))');
  await p.until('window.velkoFrames === 2', what);
};
try {
  if (await p.next(DEADLINE) !== 'loaded') throw new Error('the page did not load');
  await p.until("document.querySelector('[data-welcome-action=guest]')", 'the welcome gate');
  await p.run(click('[data-window-action="maximize"]'));
  await p.until(`innerWidth === ${WIDTH} && innerHeight === ${HEIGHT}`, 'a maximised window');
  for (const { language, theme } of RUNS) {
    const run = `${language}-${theme}`;
    // A returning user: the dashboard at start, in this language and theme, with nothing moving.
    await p.run(`window.velkoWalked = true; localStorage.setItem('velko-control-onboarding-complete-v1', '1');
      localStorage.setItem('velko-control-settings', JSON.stringify({ language: '${language}', reduceAnimations: true }));
      localStorage.setItem('velko-control-theme', '${theme}'); location.reload()`);
    await p.until("!window.velkoWalked && document.body.classList.contains('startup-ready')", `${run}: the dashboard`);
    await p.until("document.body.classList.contains('kavo-device-visible')", `${run}: the handbrake on the home screen`);
    for (const [index, step] of STEPS.entries()) {
      if (step.act) {
        await p.run(step.act);
        await framesDrawn(`${run}: a frame after ${step.look || 'a step'}`);
      }
      const file = `${run}-${String(index).padStart(2, '0')}-${(step.look || 'step').replace(/\W+/g, '-')}.png`;
      await settled(file);
      if (!step.look) continue;
      for (const fault of JSON.parse(await p.run(CHECK))) faults.push(`${run} ${step.look}: ${fault}`);
      // A notice a step raised goes by itself; the two drawings are compared without it.
      await p.until("!document.querySelector('[data-settings-notice].is-visible')", `${run} ${step.look}: the notice to go`);
      const switched = await settled(file);
      // Drawn afresh: the window restored and maximised again repaints all of it. Each resize has
      // ended on screen before the next, so the second toggle is not taken for the first.
      await p.run(click('[data-window-action="maximize"]'));
      await p.until(`innerWidth < ${WIDTH}`, 'a restored window');
      await framesDrawn('a frame of the restored window');
      await settled(file.replace('.png', '-restored.png'));
      await p.run(click('[data-window-action="maximize"]'));
      await p.until(`innerWidth === ${WIDTH}`, 'a maximised window');
      await framesDrawn('a frame of the maximised window');
      const fresh = await settled(file.replace('.png', '-fresh.png'));
      if (await p.run(`innerWidth === ${WIDTH} && innerHeight === ${HEIGHT}`) !== 'true') throw new Error(`${step.look}: the window left its maximised size`);
      const cells = differences(switched, fresh);
      if (cells.length) faults.push(`${run} ${step.look}: drawn otherwise than afresh in ${cells.length} blocks of ${BLOCK} px, from ${cells.slice(0, 12).join(' ')}`);
    }
  }
} catch (error) {
  faults.push(String(error.message || error));
} finally {
  p.child.kill();
}
writeFileSync(join(out, 'faults.txt'), faults.join('\n'));
for (const fault of faults) console.log(`FAIL: ${fault}`);
if (!faults.length) console.log('ok: every screen fits and a switch leaves nothing behind');
process.exit(faults.length ? 1 : 0);
