// The desktop program with the script hook preloaded: "loaded" once the packed page has loaded, then each
// line written to it is run as a script in the page and answered with one line.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export const DEADLINE = 60_000;
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// preload: the libraries to preload, blank-separated; env: variables added to this process's own.
export function startPageProgram(program, preload, env = {}) {
  const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ...env, LD_PRELOAD: preload } });
  const lines = [];
  let waiting = null;
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (waiting) { const w = waiting; waiting = null; w(line); } else lines.push(line);
  });
  const next = (ms) => new Promise((resolve, reject) => {
    if (lines.length) { resolve(lines.shift()); return; }
    const timer = setTimeout(() => { waiting = null; reject(new Error('the program did not answer')); }, ms);
    waiting = (line) => { clearTimeout(timer); resolve(line); };
  });
  const run = async (script) => { child.stdin.write(`${script.replace(/\n/g, ' ')}\n`); return next(20_000); };
  const until = async (condition, what) => {
    for (const end = Date.now() + DEADLINE; Date.now() < end; await sleep(100)) {
      if (await run(`Boolean(${condition})`) === 'true') return;
    }
    throw new Error(`never: ${what}`);
  };
  return { child, next, run, until };
}
