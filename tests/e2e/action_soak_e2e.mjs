// One user action of the table (soak_actions.tsv) repeated in the shipped program, the resident
// memory of the program and every process it started read from /proc as it goes.
//   node action_soak_e2e.mjs <program> <libraries to preload: the handbrake, the script hook> <action>
// The display, the folders and the mutex namespace are the caller's (soak_e2e.sh); the lever
// stays still. After a warm-up, memory that keeps growing with the repeats fails: the median of the
// last third of the readings against the median of the first, per repeat between them. WebKit keeping
// a few hundred KB per repeat breaks the bound several times over; its collections swing the web
// process by tens of MB, which the medians of many readings even out. A machine too busy to repeat
// the action often enough in the time allowed skips the test. VELKO_SOAK_SECONDS sets the measured
// time (180 s); a run over the bound measures as long again before it is judged (below).
import { readFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { sleep } from './page_script.mjs';
import { endSoak, familyMemory, startSoakProgram, walkAsGuest, windowGrowth } from './soak_memory.mjs';

const [program, preload, name] = process.argv.slice(2);
const WARM_UP = 20;
const PERIOD_MS = 1000;
const SAMPLE_MS = 4000;
const MEASURED_MS = Number(process.env.VELKO_SOAK_SECONDS || 180) * 1000;
const LEAST_REPEATS = 60;
const BOUND_MB_PER_100 = 15;
// The window's steps of a resize, a 16:9 size each, walked up and back down.
const SIZES = [[960, 540], [1120, 630], [1280, 720], [1440, 810], [1600, 900], [1680, 945], [1760, 990], [1920, 1080]];

function readActions(file) {
  return readFileSync(file, 'utf8').split('\n').filter((line) => line && !line.startsWith('#')).map((line) => {
    const [action, screen, script] = line.split('\t');
    return { action, screen, script };
  });
}

const entry = readActions(new URL('./soak_actions.tsv', import.meta.url)).find((a) => a.action === name);
if (!entry) {
  console.log(`FAIL: no action "${name}" in the table`);
  process.exit(1);
}

const faults = [];
let skipped = '';
const p = startSoakProgram(program, preload);

function windowId() {
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(p.child.pid)], { encoding: 'utf8' });
  return found.stdout.trim().split('\n').filter(Boolean).at(-1);
}

let resizeStep = 0;
async function repeat(window) {
  if (entry.script !== '@resize') {
    // A page that threw or loaded again no longer does the action.
    const answer = await p.run(entry.script);
    if (answer.startsWith('error') || answer === 'loaded') throw new Error(`${name}: the repeat answered "${answer}"`);
    return;
  }
  const cycle = 2 * (SIZES.length - 1);
  const at = resizeStep % cycle;
  const [width, height] = SIZES[at < SIZES.length ? at : cycle - at];
  resizeStep += 1;
  spawnSync('xdotool', ['windowmove', window, '0', '0', 'windowsize', window, String(width), String(height)]);
}

try {
  await walkAsGuest(p, entry.screen);
  const window = entry.script === '@resize' ? windowId() : '';
  if (entry.script === '@resize' && !window) throw new Error('no visible window of the program to resize');
  for (let n = 0; n < WARM_UP; n += 1) { await repeat(window); await sleep(PERIOD_MS); }
  const samples = [];
  const start = Date.now();
  let repeats = 0;
  let sampled = -SAMPLE_MS;
  const measureUntil = async (ms) => {
    while (Date.now() - start < ms) {
      const at = Date.now() - start;
      if (at - sampled >= SAMPLE_MS) {
        const m = familyMemory(p.child.pid);
        samples.push({ x: repeats, mb: m.total });
        sampled = at;
        console.log(`${Math.round(at / 1000)} s, ${repeats} repeats: ui ${m.ui.toFixed(0)} / web ${m.web.toFixed(0)} / network ${m.network.toFixed(0)} MB`);
      }
      await repeat(window);
      repeats += 1;
      await sleep(Math.max(0, start + repeats * PERIOD_MS - Date.now()));
    }
    if (!p.alive()) throw new Error('the program ended during the repeats');
  };
  const overBound = (g) => g.x > 0 && (100 * g.mb) / g.x >= BOUND_MB_PER_100;
  await measureUntil(MEASURED_MS);
  let growth = windowGrowth(samples);
  if (repeats >= LEAST_REPEATS && overBound(growth)) {
    // The web process collects on a schedule of its own, which a busy machine can put off for minutes
    // (seen: 36 MB gathered over 170 s, then given back at once). A reading over the bound measures
    // on for as long again and judges the whole span: a leak keeps growing through it, a collection
    // put off comes within it.
    console.log(`${name}: over the bound after ${MEASURED_MS / 1000} s, measuring as long again`);
    await measureUntil(2 * MEASURED_MS);
    growth = windowGrowth(samples);
  }
  if (repeats < LEAST_REPEATS || growth.x <= 0) {
    skipped = `${name}: ${repeats} repeats in ${MEASURED_MS / 1000} s, too few to tell a leak`;
  } else {
    const per100 = (100 * growth.mb) / growth.x;
    const line = `${name}: ${growth.mb.toFixed(1)} MB over ${growth.x} repeats (${per100.toFixed(1)} MB per 100) after ${WARM_UP} to warm up`;
    if (overBound(growth)) faults.push(`${line}; bound ${BOUND_MB_PER_100} MB per 100`);
    else console.log(`ok: ${line}`);
  }
} catch (error) {
  faults.push(String(error.message || error));
}
endSoak(p, faults, skipped);
