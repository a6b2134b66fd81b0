// How long a press on a drag plane takes to become a window move, on a first start (through the
// welcome gate, as a guest) and a returning one, with the machine as it is and with three quarters
// of its cores kept busy:
//   bash bench/drag_bench.sh [build folder] [presses per case]
// A press on the top bar's middle, then the pointer steps 2 px at a time until the window's box
// follows; the time from the press to the first box that moved. The box is read through xwininfo,
// so a figure carries that read's own few milliseconds.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { startProgram, sleep, userFolders, loadedWindow } from '../tests/e2e/page_script.mjs';

const [program, preload, base, pressesText] = process.argv.slice(2);
const presses = Number(pressesText) || 10;
const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();
const boxOf = (id) => {
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  return ['Absolute upper-left X', 'Absolute upper-left Y'].map((name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]));
};
const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

async function measure(start, env) {
  const p = startProgram(program, preload, { env });
  try {
    const id = await loadedWindow(p);
    if (start === 'first') {
      await p.until(`!document.querySelector('[data-welcome-action=guest]').disabled`, 'the welcome gate', 30_000);
      const at = JSON.parse(await p.run(`JSON.stringify((() => { const r = document.querySelector('[data-welcome-action=guest]').getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })())`));
      const [x, y] = boxOf(id);
      xdotool('mousemove', '--sync', x + at[0], y + at[1], 'click', '1');
    }
    await p.until(`document.body.classList.contains('dashboard-revealed') && !document.body.classList.contains('guest-spotlight')
      && !document.querySelector('.is-open[aria-hidden="false"]')`, 'the page settled');
    const top = JSON.parse(await p.run('JSON.stringify([Math.round(innerWidth / 2), Math.round(20 * innerHeight / 1080)])'));
    const times = [];
    let lost = 0;
    for (let i = 0; i < presses; i += 1) {
      const [x0, y0] = boxOf(id);
      const step = i % 2 ? -2 : 2;
      xdotool('mousemove', '--sync', x0 + top[0], y0 + top[1]);
      xdotool('mousedown', '1');
      const pressed = performance.now();
      let moved = null;
      for (let k = 1; moved === null && performance.now() - pressed < 5_000; k += 1) {
        xdotool('mousemove', x0 + top[0] + k * step, y0 + top[1]);
        if (boxOf(id)[0] !== x0) moved = performance.now() - pressed;
      }
      xdotool('mouseup', '1');
      if (moved === null) lost += 1; else times.push(moved);
      await sleep(300);
    }
    times.sort((a, b) => a - b);
    return { median: quantile(times, 0.5), p90: quantile(times, 0.9), lost };
  } finally {
    p.child.kill();
    await p.exit(10_000);
  }
}

const busyCount = Math.floor((cpus().length * 3) / 4);
for (const busy of [0, busyCount]) {
  const spinners = Array.from({ length: busy }, () => spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
  try {
    const env = userFolders(join(base, `busy-${busy}`));
    for (const start of ['first', 'returning']) {
      const load = loadAverage();
      const { median, p90, lost } = await measure(start, env);
      console.log(`${start} start, ${busy} of ${cpus().length} cores kept busy (load ${load}): press to move median ${median?.toFixed(0)} ms, ` +
        `p90 ${p90?.toFixed(0)} ms, ${lost} of ${presses} presses never moved the window`);
    }
  } finally {
    for (const spinner of spinners) spinner.kill();
  }
}
