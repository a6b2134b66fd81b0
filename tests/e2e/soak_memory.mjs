// What the memory soaks share: the program walked as a guest to the screen a soak starts from, the
// resident memory of it and every process it started read from /proc, the figures the soaks judge it
// by and the end of a run. The web process's memory swings by tens of MB as WebKit collects, so a
// soak compares windows of readings by their medians, never one reading against another.
import { readFileSync, readdirSync } from 'node:fs';
import { DEADLINE, startProgram } from './page_script.mjs';

const SKIP = 77;

// The program, started with room for a busy machine (the end-to-end tests run side by side).
export const startSoakProgram = (program, preload, env = {}) =>
  startProgram(program, preload, { env, answerMs: 60_000, deadlineMs: 3 * DEADLINE });

// Through the welcome gate as a guest to `screen`: home (once the guest spotlight has come and gone,
// as it closes what was opened meanwhile), handbrake (connected) or settings.
export async function walkAsGuest(p, screen) {
  const click = (selector) => p.run(`document.querySelector('${selector}').click()`);
  if (await p.next(3 * DEADLINE) !== 'loaded') throw new Error('the page did not load');
  const guest = "document.querySelector('[data-welcome-action=guest]')";
  await p.until(`${guest} && !${guest}.disabled`, 'the welcome gate');
  await click('[data-welcome-action=guest]');
  await p.until("document.body.classList.contains('kavo-device-visible')", 'the handbrake on the home screen');
  // The spotlight comes 3 s after the choice and goes 5 s later.
  await p.until("document.querySelector('.guest-spotlight-shell')", 'the guest spotlight');
  await p.until("!document.querySelector('.guest-spotlight-shell')", 'the guest spotlight to end');
  if (screen === 'handbrake') {
    await click('.device-card');
    await p.until("document.querySelector('.zarn-screen.active.zarn-connected')", 'the handbrake screen, connected');
  } else if (screen === 'settings') {
    await click('.side-nav [data-screen-target="settings"]');
    await p.until("document.querySelector('.settings-screen.active')", 'the settings screen');
  }
}

// The soak's verdict printed and given as the exit status: failed, skipped (why) or passed.
export function endSoak(p, faults, skipped) {
  p.child.kill();
  for (const fault of faults) console.log(`FAIL: ${fault}`);
  if (!faults.length && skipped) console.log(`SKIP: ${skipped}`);
  process.exit(faults.length ? 1 : skipped ? SKIP : 0);
}

const readProc = (pid, name) => { try { return readFileSync(`/proc/${pid}/${name}`, 'utf8'); } catch { return ''; } };

// The program and everything it started, as { ui, web, network, total } resident MB.
export function familyMemory(root) {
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
  return { ...memory, total: memory.ui + memory.web + memory.network };
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Growth between the first and the last windows of readings ({ x, mb }), each window a third of the
// span of x: the difference of the medians, and of the windows' middle x, so a figure per x follows.
export function windowGrowth(samples) {
  const from = samples[0].x;
  const span = samples.at(-1).x - from;
  const first = samples.filter((s) => s.x <= from + span / 3);
  const last = samples.filter((s) => s.x >= from + (2 * span) / 3);
  return {
    mb: median(last.map((s) => s.mb)) - median(first.map((s) => s.mb)),
    x: median(last.map((s) => s.x)) - median(first.map((s) => s.x)),
  };
}
