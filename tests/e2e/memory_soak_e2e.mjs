// A short soak of the shipped page: the handbrake screen with the simulated lever sweeping, the
// resident memory of the program and every process it started read from /proc.
//   node memory_soak_e2e.mjs <program> <libraries to preload: the handbrake, the script hook>
// The display, the folders, the mutex namespace and the scenario are the caller's (memory_soak_e2e.sh).
// After a warm-up the summed memory must not grow by more than the bound while the live point moves
// a set number of times. A leak per change of the live values (30 to 50 KB a move) breaks it more
// than twice over, however busy the machine; a machine too busy to move the point often enough
// within the time allowed skips the test.
import { readFileSync, readdirSync } from 'node:fs';
import { DEADLINE, sleep, startProgram } from './page_script.mjs';

const [program, preload] = process.argv.slice(2);
const WARM_UP_MS = 60_000;
const SAMPLE_MS = 10_000;
const MOVES = 3000;
const LEAST_MOVES = 1500;
const MOST_MS = 8 * 60_000;
const BOUND_MB = 40;
const SKIP = 77;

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
let skipped = '';
// A busy machine (the end-to-end tests run side by side) starts the program slowly.
const p = startProgram(program, preload, { answerMs: 60_000, deadlineMs: 3 * DEADLINE });
const click = (selector) => p.run(`document.querySelector('${selector}').click()`);
try {
  if (await p.next(3 * DEADLINE) !== 'loaded') throw new Error('the page did not load');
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
  const start = Date.now();
  const first = Number(await p.run('window.velkoMoves'));
  let moves = 0;
  for (;;) {
    const m = familyMemory(p.child.pid);
    const at = Date.now() - start;
    samples.push({ at, mb: m.ui + m.web + m.network });
    moves = Number(await p.run('window.velkoMoves')) - first;
    console.log(`${Math.round(at / 1000)} s, ${moves} moves: ui ${m.ui.toFixed(0)} / web ${m.web.toFixed(0)} / network ${m.network.toFixed(0)} MB`);
    if ((moves >= MOVES && at >= 2 * 60_000) || at >= MOST_MS) break;
    await sleep(SAMPLE_MS);
  }
  const end = samples.at(-1).at;
  if (moves < LEAST_MOVES) {
    skipped = `the live point moved ${moves} times in ${Math.round(end / 1000)} s, too few to tell a leak`;
  } else {
    // Collections make the memory rise and fall: the lowest figure of the last minute against the
    // highest of the first.
    const growth = Math.min(...samples.filter((s) => s.at >= end - 60_000).map((s) => s.mb))
      - Math.max(...samples.filter((s) => s.at <= 60_000).map((s) => s.mb));
    const line = `${growth.toFixed(0)} MB more after ${moves} moves of the live point in ${Math.round(end / 1000)} s`;
    if (growth >= BOUND_MB) faults.push(`${line}; bound ${BOUND_MB} MB`);
    else console.log(`ok: ${line}`);
  }
} catch (error) {
  faults.push(String(error.message || error));
} finally {
  p.child.kill();
}
for (const fault of faults) console.log(`FAIL: ${fault}`);
if (!faults.length && skipped) console.log(`SKIP: ${skipped}`);
process.exit(faults.length ? 1 : skipped ? SKIP : 0);
