// The first start's guest path in the program's own window, pressed with the real pointer:
//   node guest_spotlight_e2e.mjs <program> <libraries to preload: the handbrake, the script hook> <folder for runs>
// The display and its window manager are the caller's (pointer_e2e.sh). Each run is a first
// start of its own (fresh folders): "continue as guest", then, while the gate fades (0.2 s later) or
// while the spotlight shows, one press on a control. Every control that must answer does its own
// job, seen in the window, the process or the page; a press elsewhere only ends the spotlight.
import { execFileSync } from 'node:child_process';
import { mkdirSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, sleep, DEADLINE } from './page_script.mjs';

const [program, preload, base] = process.argv.slice(2);
const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();
const windowBox = (id) => {
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const field = (name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), w: field('Width'), h: field('Height'),
    viewable: /Map State: IsViewable/.test(info) };
};
const boxText = (box) => `${box.x} ${box.y} ${box.w} ${box.h}`;
const pageState = `JSON.stringify({ spotlight: document.body.classList.contains('guest-spotlight'),
  night: document.body.classList.contains('night-mode'),
  screen: document.querySelector('.screen.active')?.dataset.screen || document.querySelector('.screen.active')?.className,
  layers: Array.from(document.querySelectorAll('.is-open, .is-visible')).filter((el) => /overlay/.test(el.className)).map((el) => el.className) })`;

// Each control, and how its end state reads (`before` and `after`: window box, page state, exit).
const CONTROLS = [
  { name: 'close', selector: '[data-window-action="close"]', done: ({ exit }) => exit && exit.code === 0 },
  { name: 'minimise', selector: '[data-window-action="minimize"]', done: ({ after }) => !after.box.viewable },
  { name: 'maximise', selector: '[data-window-action="maximize"]', done: ({ after }) => boxText(after.box) === '0 0 1920 1080' },
  { name: 'theme', selector: '[data-theme-toggle]', done: ({ before, after }) => after.page.night !== before.page.night },
  { name: 'device card', selector: '[data-device-id="zarn-handbrake"] .device-card-product',
    done: ({ before, after }) => after.page.screen !== before.page.screen || after.page.layers.some((l) => /add-device/.test(l)) },
  { name: 'guest block', selector: '[data-sidebar-login]', done: ({ after }) => after.page.layers.some((l) => /kavo-login/.test(l)) },
];
// A press on the home screen's heading: the spotlight ends, and nothing else changes.
const ELSEWHERE = { name: 'elsewhere', selector: '.kavo-heading-row',
  done: ({ before, after }) => !after.page.spotlight && after.page.screen === before.page.screen && !after.page.layers.length &&
    boxText(after.box) === boxText(before.box) && after.page.night === before.page.night };

const rects = {};
const faults = [];
let runs = 0;

async function run(control, phase) {
  const folder = join(base, `run-${runs++}`);
  for (const sub of ['run', 'config', 'home', 'local', 'data']) mkdirSync(join(folder, sub), { recursive: true });
  chmodSync(join(folder, 'run'), 0o700);
  const p = startProgram(program, preload, { env: {
    XDG_RUNTIME_DIR: join(folder, 'run'), XDG_CONFIG_HOME: join(folder, 'config'), HOME: join(folder, 'home'),
    LOCALAPPDATA: join(folder, 'local'), XDG_DATA_HOME: join(folder, 'data'), VELKO_TEST_MUTEX_NAMESPACE: folder } });
  const what = `${control.name} ${phase}`;
  try {
    if (await p.next(DEADLINE) !== 'loaded') throw new Error(`${what}: the page did not load`);
    let id = '';
    for (const end = Date.now() + DEADLINE; !id && Date.now() < end; await sleep(100)) {
      try { id = xdotool('search', '--onlyvisible', '--name', '^Velko Helmdeck$').split('\n')[0]; } catch { /* not yet */ }
    }
    if (!id) throw new Error(`${what}: no window`);
    const rectOf = async (selector) => JSON.parse(await p.run(`JSON.stringify((() => { const r = document.querySelector('${selector.replace(/'/g, "\\'")}').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; })())`));
    // Presses at each point of the page in turn, the second 0.2 s after the first.
    const press = (...points) => {
      const box = windowBox(id);
      xdotool(...points.flatMap((at, i) => [...(i ? ['sleep', '0.2'] : []), 'mousemove', '--sync', box.x + at.x, box.y + at.y, 'click', '1']));
    };
    await p.until(`document.querySelector('[data-welcome-overlay]').classList.contains('is-ready')
      && !document.querySelector('[data-welcome-action=guest]').disabled`, `${what}: the welcome gate's buttons`);
    await p.until("document.body.classList.contains('kavo-device-visible')", `${what}: the handbrake on the home screen`);
    const guest = await rectOf('[data-welcome-action=guest]');
    let before;
    if (phase === 'while the spotlight shows') {
      press(guest);
      await p.until("document.body.classList.contains('guest-spotlight')", `${what}: the spotlight`);
      rects[control.name] = await rectOf(control.selector);
      before = { box: windowBox(id), page: JSON.parse(await p.run(pageState)) };
      press(rects[control.name]);
    } else {
      // The control where it is once the page has settled (the spotlight runs found it).
      before = { box: windowBox(id), page: JSON.parse(await p.run(pageState)) };
      press(guest, rects[control.name]);
    }
    let state = {};
    // Room for a busy machine: the loop ends as soon as the press has done its job. A press elsewhere
    // keeps the shorter wait, the spotlight's own end being 5 s after it shows.
    for (const end = Date.now() + (control === ELSEWHERE ? 5_000 : 15_000); Date.now() < end; await sleep(200)) {
      const exit = await p.exit(0);
      let after = null;
      // A window that has gone while its program ends reads as no window.
      try { after = exit ? null : { box: windowBox(id), page: JSON.parse(await p.run(pageState)) }; } catch { continue; }
      state = { before, after, exit };
      if (control.done(state)) break;
    }
    if (!control.done(state)) {
      faults.push(`${what}: the press did not do its job (before ${JSON.stringify(before)}, after ${JSON.stringify(state.after)}, exit ${JSON.stringify(state.exit)})`);
    } else {
      console.log(`ok: ${what}`);
    }
  } catch (error) {
    faults.push(String(error.message || error));
  } finally {
    p.child.kill();
    await p.exit(10_000);
  }
}

for (const control of [...CONTROLS, ELSEWHERE]) await run(control, 'while the spotlight shows');
for (const control of CONTROLS) await run(control, 'while the gate fades');
for (const fault of faults) console.log(`FAIL: ${fault}`);
process.exit(faults.length ? 1 : 0);
