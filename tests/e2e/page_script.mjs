// A desktop program of a test build with the page script hook preloaded (page_script_preload.c): it
// prints "loaded" once the packed page has loaded, then each line of script written to it runs in the
// page and is answered with one line.
import { spawn } from 'node:child_process';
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
