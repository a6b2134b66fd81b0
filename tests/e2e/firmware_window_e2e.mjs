// Quitting the program's own window while a firmware install runs, against the simulated handbrake
// whose state outlives the program (its `stateFile`):
//   node firmware_window_e2e.mjs <program> <wm_close> <libraries to preload> <state file> <log file> <phases file>
// The display, window manager, folders and the maker service are the caller's (firmware_window_e2e.sh).
// The phases file lists each phase with the file that holds it: the install waits in that phase while
// the file exists, and `<file>.held` says it has begun.
// 1. At each phase of an install (download, after the hand-over, writing, health check), held, the
//    close button and the window manager's close request leave the program and its window in place
//    with the notice; the install then ends on the new firmware, and a close request quits with 0.
// 2. A program killed (SIGKILL) after the hand-over leaves the handbrake in its bootloader; the next
//    start finds it running its application and the page shows it connected.
import { execFileSync } from 'node:child_process';
import { readFileSync, existsSync, rmSync, openSync, readSync, closeSync } from 'node:fs';
import { DEADLINE, sleep, startProgram } from './page_script.mjs';

const [program, wmClose, preload, stateFile, logFile, phasesFile] = process.argv.slice(2);
const NOTICE = 'Firmware yüklemesi bitmeden uygulama kapatılamaz.';
const faults = [];
const check = (ok, what) => { if (ok) console.log(`ok: ${what}`); else { faults.push(what); console.log(`FAIL: ${what}`); } };

// The program, answering each script line with one line (the page script hook).
const start = () => startProgram(program, preload, { answerMs: 30_000 });

// The simulated handbrake's log, read on from where the last look ended (the page's polls make it long).
const logged = [];
let logOffset = 0;
let logRest = '';
const logLines = () => {
  if (!existsSync(logFile)) return logged;
  const fd = openSync(logFile, 'r');
  try {
    const buffer = Buffer.alloc(1 << 20);
    for (let n; (n = readSync(fd, buffer, 0, buffer.length, logOffset)) > 0; logOffset += n) {
      const lines = (logRest + buffer.toString('utf8', 0, n)).split('\n');
      logRest = lines.pop();
      for (const line of lines) if (line) logged.push(JSON.parse(line));
    }
  } finally {
    closeSync(fd);
  }
  return logged;
};
const writes = (from, command) => logLines().slice(from).filter((e) => e.kind === 'write' && e.command === command).length;
const deviceState = () => JSON.parse(readFileSync(stateFile, 'utf8'));
const windowId = () => {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Velko Helmdeck$'], { encoding: 'utf8' }).trim().split('\n')[0];
  } catch {
    return '';
  }
};

async function until(condition, what, ms = DEADLINE) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(20)) if (condition()) return;
  throw new Error(`never: ${what}`);
}

// A returning user's dashboard with the handbrake connected and its update offered.
async function dashboard(p) {
  if (await p.next(DEADLINE) !== 'loaded') throw new Error('the page did not load');
  await p.run(`window.velkoWalked = true; localStorage.setItem('velko-control-onboarding-complete-v1', '1');
    localStorage.setItem('velko-control-settings', JSON.stringify({ language: 'tr', reduceAnimations: true })); location.reload()`);
  await p.until("!window.velkoWalked && document.body.classList.contains('startup-ready')", 'the dashboard');
  await p.until("document.body.classList.contains('kavo-device-visible')", 'the handbrake connected on the page');
}

// The check has answered with an offer: the button shows and takes a click.
const offered = "((b) => b && !b.hidden && !b.disabled)(document.querySelector('[data-zarn-update-install]'))";
// Clicks Güncelle once the offer stands, again when a check that began meanwhile took the click.
async function startInstall(p) {
  for (let attempt = 0; attempt < 3; attempt++) {
    await p.until(offered, 'the firmware update offered');
    await p.run("document.querySelector('[data-zarn-update-install]').click()");
    try {
      await p.until("document.querySelector('[data-firmware-progress-overlay]').classList.contains('is-visible')", 'the install dialog', 5000);
      return;
    } catch { /* try again */ }
  }
  throw new Error('the install never started');
}

let p = null;
try {
  // 1. Both kinds of close at every phase.
  p = start();
  await dashboard(p);
  const id = windowId();
  check(id !== '', 'the window is on screen');
  const from = logLines().length;
  await startInstall(p);
  // What the device shows while each phase is held: the phase is the one named.
  const where = {
    'the download': () => writes(from, 0x51) === 0 && deviceState().mode === 'application',
    'after the hand-over': () => writes(from, 0x51) === 1 && writes(from, 0xa2) === 0 && deviceState().mode === 'bootloader',
    'writing': () => writes(from, 0xa2) >= 1 && writes(from, 0xa5) === 0 && deviceState().mode === 'bootloader',
    'the health check': () => writes(from, 0x51) === 2 && deviceState().mode === 'bootloader',
  };
  const phases = JSON.parse(readFileSync(phasesFile, 'utf8'));
  check(phases.map((h) => h.phase).join(', ') === Object.keys(where).join(', '), `the phases held: ${phases.map((h) => h.phase).join(', ')}`);
  for (const { phase, file } of phases) {
    await until(() => existsSync(`${file}.held`), `the install reaching ${phase}`);
    check(where[phase]?.() === true, `the install is held in ${phase} (device ${deviceState().mode}, ${writes(from, 0x51)} hand-overs, ${writes(from, 0xa2)} blocks, ${writes(from, 0xa5)} restarts)`);
    await p.run("document.querySelector('[data-settings-notice]').textContent = ''");
    await p.run("document.querySelector('[data-window-action=\"close\"]').click()");
    execFileSync(wmClose, [id]);
    await sleep(400);
    const notice = await p.run("document.querySelector('[data-settings-notice]').textContent");
    check(p.alive() && windowId() === id && notice === NOTICE,
      `close button and close request during ${phase}: program ${p.alive() ? 'running' : 'ended'}, window ${windowId() || 'gone'}, notice "${notice}"`);
    rmSync(file);
  }
  await p.until("document.querySelector('.firmware-progress-dialog').classList.contains('is-complete')", 'the install to end', 240_000);
  const copy = await p.run("document.querySelector('[data-firmware-progress-copy]').textContent");
  const device = deviceState();
  check(device.mode === 'application' && device.runningSlot === 2 && device.activeSlot === 2,
    `the install ended on the new slot (${copy}; device ${device.mode}, slot ${device.runningSlot}, confirmed ${device.activeSlot})`);
  execFileSync(wmClose, [id]);
  const ended = await p.exit(15_000);
  check(ended && ended.code === 0, `after the install a close request quits with 0 (${JSON.stringify(ended)})`);

  // 2. Killed after the hand-over, on a handbrake back on its old firmware.
  rmSync(stateFile, { force: true });
  p = start();
  await dashboard(p);
  const again = logLines().length;
  await startInstall(p);
  await until(() => writes(again, 0x51) >= 1, 'the hand-over');
  p.child.kill('SIGKILL');
  await p.exit(10_000);
  await sleep(300);
  const left = deviceState();
  check(left.mode === 'bootloader' || left.enteringBootloader, `the kill left the handbrake in its bootloader (${left.mode})`);
  const restarted = logLines().length;
  p = start();
  await dashboard(p);
  const now = deviceState();
  check(now.mode === 'application' && now.plugged && writes(restarted, 0xa5) === 1,
    `the next start restarted it once into its application and shows it connected (${now.mode}, ${writes(restarted, 0xa5)} restarts)`);
  p.child.kill();
} catch (error) {
  let dialog = '';
  try { dialog = await p.run("document.querySelector('[data-firmware-progress-copy]').textContent"); } catch { /* gone */ }
  check(false, `${error.message || error}${dialog ? ` (the install dialog says "${dialog}")` : ''}`);
  p?.child.kill();
}
process.exit(faults.length ? 1 : 0);
