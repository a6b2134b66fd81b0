// A desktop program of a test build with the page script hook preloaded (page_script_preload.c): it
// prints "loaded" once the packed page has loaded, then each line of script written to it runs in the
// page and is answered with one line.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

// How long a condition waited for may take to hold.
export const DEADLINE = 60_000;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits up to ms for a condition of the test's own (a file, a line of the device's log, a page's
// answer); true once it holds.
export async function waitFor(condition, ms = DEADLINE) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) if (await condition()) return true;
  return Boolean(await condition());
}

// env: further variables for the program; answerMs: how long a script's answer may take; deadlineMs:
// how long until() waits unless told otherwise.
export function startProgram(program, preload, { env = {}, answerMs = 20_000, deadlineMs = DEADLINE } = {}) {
  const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ...env, LD_PRELOAD: preload } });
  // A script written as the program ends meets a closed pipe: its answer then fails with the program's end
  // (next() below), not the whole test with the pipe's error.
  child.stdin.on('error', () => {});
  const lines = [];
  let waiting = null;
  let ended = null;
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (waiting) { const w = waiting; waiting = null; w(line); } else lines.push(line);
  });
  child.on('exit', (code, signal) => {
    ended = { code, signal, text: `the program ended (${signal || code})` };
    if (waiting) { const w = waiting; waiting = null; w(null); }
  });
  const next = (ms) => new Promise((resolve, reject) => {
    if (lines.length) { resolve(lines.shift()); return; }
    if (ended) { reject(new Error(ended.text)); return; }
    const timer = setTimeout(() => { waiting = null; reject(new Error(`the program did not answer in ${ms / 1000} s`)); }, ms);
    waiting = (line) => {
      clearTimeout(timer);
      if (line === null) reject(new Error(ended.text)); else resolve(line);
    };
  });
  const run = async (script) => {
    child.stdin.write(`${script.replace(/\n/g, ' ')}\n`);
    try {
      return await next(answerMs);
    } catch (error) {
      throw new Error(`${error.message}: ${script.slice(0, 80)}`);
    }
  };
  const until = async (condition, what, ms = deadlineMs) => {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
      if (await run(`Boolean(${condition})`) === 'true') return;
    }
    throw new Error(`never: ${what}`);
  };
  // The exit ({ code, signal }) within ms, or null while the program still runs.
  const exit = async (ms) => {
    for (const end = Date.now() + ms; Date.now() < end && !ended; await sleep(50));
    return ended && { code: ended.code, signal: ended.signal };
  };
  return { child, next, run, until, exit, alive: () => ended === null };
}

// Fresh per-user folders under `folder` for a program's environment (a later start given the same
// folder is a returning start).
export function userFolders(folder) {
  for (const sub of ['run', 'config', 'home', 'local', 'data']) mkdirSync(join(folder, sub), { recursive: true });
  chmodSync(join(folder, 'run'), 0o700);
  return {
    XDG_RUNTIME_DIR: join(folder, 'run'), XDG_CONFIG_HOME: join(folder, 'config'), HOME: join(folder, 'home'),
    LOCALAPPDATA: join(folder, 'local'), XDG_DATA_HOME: join(folder, 'data'), VELKO_TEST_MUTEX_NAMESPACE: folder,
  };
}

// The started program's page loaded and its window shown: the window's id.
export async function loadedWindow(p) {
  if (await p.next(DEADLINE) !== 'loaded') throw new Error('the page did not load');
  for (const end = Date.now() + DEADLINE; Date.now() < end; await sleep(100)) {
    try {
      const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Velko Helmdeck$'], { encoding: 'utf8' }).split('\n')[0];
      if (id) return id;
    } catch { /* not yet */ }
  }
  throw new Error('no window');
}
