// A short soak of the shipped page: the handbrake screen with the simulated lever sweeping, the
// resident memory of the program and every process it started read from /proc.
//   node memory_soak_e2e.mjs <program> <libraries to preload: the handbrake, the script hook>
// The display, the folders, the mutex namespace and the scenario are the caller's (memory_soak_e2e.sh).
// After a warm-up the summed memory must not grow by more than the bound over the measured minutes;
// a leak per change of the live values (25 MB a minute on a busy machine, twice that on a quiet one)
// breaks it more than twice over.
import { readFileSync, readdirSync } from 'node:fs';
import { DEADLINE, sleep, startPageProgram } from './page_program.mjs';

const [program, preload] = process.argv.slice(2);
const WARM_UP_MS = 60_000;
const MEASURE_MS = 180_000;
const SAMPLE_MS = 15_000;
const BOUND_MB = 30;
// Fewer changes than this a second and the run did not exercise the live redraw.
const LEAST_CHANGES_PER_S = 4;

const readProc = (pid, name) => { try { return readFileSync(`/proc/${pid}/${name}`, 'utf8'); } catch { return ''; } };

// The program and everything it started, as { ui, web, network } resident MB.
function familyMemory(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readProc(name, 'stat');
    if (stat) parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
  }
  const members = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of parents) if (!members.has(pid) && members.has(parent)) { members.add(pid); grew = true; }
  }
  const memory = { ui: 0, web: 0, network: 0 };
  for (const pid of members) {
    const kb = Number(/VmRSS:\s+(\d+)/.exec(readProc(pid, 'status'))?.[1] || 0);
    const name = readProc(pid, 'comm').trim();  // the kernel keeps 15 characters
    memory[name === 'WebKitWebProces' ? 'web' : name === 'WebKitNetworkPr' ? 'network' : 'ui'] += kb / 1024;
  }
  return memory;
}

const faults = [];
const p = startPageProgram(program, preload);
const click = (selector) => p.run(`document.querySelector('${selector}').click()`);
try {
  if (await p.next(DEADLINE) !== 'loaded') throw new Error('the page did not load');
  const guest = "document.querySelector('[data-welcome-action=guest]')";
  await p.until(`${guest} && !${guest}.disabled`, 'the welcome gate');
  await click('[data-welcome-action=guest]');
  await p.until("document.body.classList.contains('kavo-device-visible')", 'the handbrake on the home screen');
  await click('.device-card');
  await p.until("document.querySelector('.zarn-screen.active.zarn-connected')", 'the handbrake screen, connected');
  // Counts the redraws that moved the live point, to tell that the lever's changes reached the screen.
  await p.run(`window.velkoMoves = 0; new MutationObserver(() => { window.velkoMoves += 1; })
    .observe(document.querySelector('[data-curve-live-point]'), { attributes: true })`);
  await sleep(WARM_UP_MS);
  const samples = [];
  const moves = [];
  for (const start = Date.now(); ;) {
    const m = familyMemory(p.child.pid);
    const sum = m.ui + m.web + m.network;
    samples.push(sum);
    moves.push(Number(await p.run('window.velkoMoves')));
    const at = Math.round((Date.now() - start) / 1000);
    console.log(`${at} s: ui ${m.ui.toFixed(0)} / web ${m.web.toFixed(0)} / network ${m.network.toFixed(0)} = ${sum.toFixed(0)} MB`);
    if (Date.now() - start >= MEASURE_MS) break;
    await sleep(SAMPLE_MS);
  }
  const rate = (moves.at(-1) - moves[0]) / (MEASURE_MS / 1000);
  if (rate < LEAST_CHANGES_PER_S) faults.push(`the live point moved ${rate.toFixed(1)} times a second, not the lever's sweep`);
  // A passing peak (a collection, a burst of painting) is no leak: the lowest of the last three
  // against the highest of the first three.
  const growth = Math.min(...samples.slice(-3)) - Math.max(...samples.slice(0, 3));
  const line = `${growth.toFixed(0)} MB more after ${MEASURE_MS / 60_000} minutes of the lever sweeping (${rate.toFixed(0)} moves a second)`;
  if (growth >= BOUND_MB) faults.push(`${line}; bound ${BOUND_MB} MB`);
  else console.log(`ok: ${line}`);
} catch (error) {
  faults.push(String(error.message || error));
} finally {
  p.child.kill();
}
for (const fault of faults) console.log(`FAIL: ${fault}`);
process.exit(faults.length ? 1 : 0);
