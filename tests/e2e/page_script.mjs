// A desktop program of a test build with the page script hook preloaded (page_script_preload.c): each
// line of script written to it runs in the page and is answered with one line.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

// How long a step of a script may take to show in the page.
export const DEADLINE = 60_000;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// env: further variables for the program. until() waits up to deadlineMs unless told otherwise.
export function startProgram(program, preload, { env = {}, deadlineMs = DEADLINE } = {}) {
  const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ...env, LD_PRELOAD: preload } });
  const lines = [];
  let waiting = null;
  let ended = null;
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (waiting) { const w = waiting; waiting = null; w(line); } else lines.push(line);
  });
  child.on('exit', (code, signal) => {
    ended = `the program ended (${signal || code})`;
    if (waiting) { const w = waiting; waiting = null; w(null); }
  });
  const next = (ms) => new Promise((resolve, reject) => {
    if (lines.length) { resolve(lines.shift()); return; }
    if (ended) { reject(new Error(ended)); return; }
    const timer = setTimeout(() => { waiting = null; reject(new Error('the program did not answer')); }, ms);
    waiting = (line) => {
      clearTimeout(timer);
      if (line === null) reject(new Error(ended)); else resolve(line);
    };
  });
  const run = async (script) => { child.stdin.write(`${script.replace(/\n/g, ' ')}\n`); return next(20_000); };
  const until = async (condition, what, ms = deadlineMs) => {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
      if (await run(`Boolean(${condition})`) === 'true') return;
    }
    throw new Error(`never: ${what}`);
  };
  return { child, next, run, until };
}
