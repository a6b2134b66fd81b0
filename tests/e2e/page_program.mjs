// The desktop program with the script hook preloaded: "loaded" once the packed page has loaded, then each
// line written to it is run as a script in the page and answered with one line.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export const DEADLINE = 60_000;
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// preload: the libraries to preload, blank-separated; answerMs: how long a script's answer may take,
// deadlineMs: how long a condition waited for may take to hold.
export function startPageProgram(program, preload, { answerMs = 20_000, deadlineMs = DEADLINE } = {}) {
  const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, LD_PRELOAD: preload } });
  const lines = [];
  let waiting = null;
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (waiting) { const w = waiting; waiting = null; w(line); } else lines.push(line);
  });
  const next = (ms) => new Promise((resolve, reject) => {
    if (lines.length) { resolve(lines.shift()); return; }
    const timer = setTimeout(() => { waiting = null; reject(new Error(`the program did not answer in ${ms / 1000} s`)); }, ms);
    waiting = (line) => { clearTimeout(timer); resolve(line); };
  });
  const run = async (script) => { child.stdin.write(`${script.replace(/\n/g, ' ')}\n`); return next(answerMs); };
  const until = async (condition, what) => {
    for (const end = Date.now() + deadlineMs; Date.now() < end; await sleep(100)) {
      if (await run(`Boolean(${condition})`) === 'true') return;
    }
    throw new Error(`never: ${what}`);
  };
  return { child, next, run, until };
}
