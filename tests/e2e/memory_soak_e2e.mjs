// A short soak of the shipped page: the handbrake screen with the simulated lever sweeping, the
// resident memory of the program and every process it started read from /proc.
//   node memory_soak_e2e.mjs <program> <libraries to preload: the handbrake, the script hook>
// The display, the folders and the mutex namespace are the caller's (soak_e2e.sh).
// After a warm-up the summed memory must not grow by more than the bound while the live point moves
// a set number of times, the median of the last third of the readings against that of the first (the
// web process swings by tens of MB as it collects; a lowest and a highest reading would let the swing
// hide growth). A leak per change of the live values (30 to 50 KB a move) breaks it more than twice
// over, however busy the machine; a machine too busy to move the point often enough within the time
// allowed skips the test.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep } from './page_script.mjs';
import { endSoak, familyMemory, startSoakProgram, walkAsGuest, windowGrowth } from './soak_memory.mjs';

const [program, preload] = process.argv.slice(2);
const WARM_UP_MS = 60_000;
const SAMPLE_MS = 10_000;
const MOVES = 3000;
const LEAST_MOVES = 1500;
const MOST_MS = 8 * 60_000;
const BOUND_MB = 40;

const faults = [];
let skipped = '';
// The lever released to full and back every 4 s.
const folder = mkdtempSync(join(tmpdir(), 'velko-memory-soak-'));
const scenario = join(folder, 'scenario.json');
writeFileSync(scenario, '{"leverSweepMs": 4000}');
const p = startSoakProgram(program, preload, { VELKO_TEST_HANDBRAKE_SCENARIO: scenario });
try {
  await walkAsGuest(p, 'handbrake');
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
    moves = Number(await p.run('window.velkoMoves')) - first;
    samples.push({ at, x: moves, mb: m.total });
    console.log(`${Math.round(at / 1000)} s, ${moves} moves: ui ${m.ui.toFixed(0)} / web ${m.web.toFixed(0)} / network ${m.network.toFixed(0)} MB`);
    if ((moves >= MOVES && at >= 2 * 60_000) || at >= MOST_MS) break;
    await sleep(SAMPLE_MS);
  }
  const end = samples.at(-1).at;
  if (moves < LEAST_MOVES) {
    skipped = `the live point moved ${moves} times in ${Math.round(end / 1000)} s, too few to tell a leak`;
  } else {
    // Collections make the memory rise and fall: the median of the last third of the readings against
    // the median of the first.
    const { mb: growth, x: between } = windowGrowth(samples);
    const line = `${growth.toFixed(0)} MB more over ${between} moves of the live point (${moves} in ${Math.round(end / 1000)} s)`;
    if (growth >= BOUND_MB) faults.push(`${line}; bound ${BOUND_MB} MB`);
    else console.log(`ok: ${line}`);
  }
} catch (error) {
  faults.push(String(error.message || error));
}
rmSync(folder, { recursive: true, force: true });
endSoak(p, faults, skipped);
