// The handbrake's cable pulled out of a running program and put back, in the program's own window with
// the simulated handbrake (unplugged while a control file exists), one group of cases per run:
//   node handbrake_unplug_e2e.mjs <program> <libraries to preload: the handbrake, the script hook> <work folder> <group>
// Groups: `handbrake`, `home` and `calibration` pull the cable for 0.2, 2, 10 and 60 s on that screen and
// want the device read again (0x01 in the device's log) once it is back, within the disconnected status
// period and the reconnect, with the connection mark right, and every later unplug seen; `save` presses
// Save while the cable is out and wants nothing saved, then or later. The display and the folders are the
// caller's (handbrake_unplug_e2e.sh).
import { mkdirSync, writeFileSync, rmSync, openSync, readSync, fstatSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, sleep, waitFor } from './page_script.mjs';

const [program, preload, work, group] = process.argv.slice(2);
mkdirSync(work, { recursive: true });
const control = join(work, 'unplugged');
const logFile = join(work, 'device.log');
const scenario = join(work, 'scenario.json');
writeFileSync(scenario, JSON.stringify({ schemaVersion: 'velko-test-handbrake-scenario/v1', unplugFile: control, log: logFile }));
writeFileSync(logFile, '');

const DURATIONS_MS = [200, 2000, 10000, 60000];
const SENSOR = 0x01;
const WRITES = [0x04, 0x08, 0x45, 0x46, 0x48];

// The device's log, read on as it grows.
const log = { fd: openSync(logFile, 'r'), offset: 0, rest: '', entries: [] };
function deviceLog() {
  const size = fstatSync(log.fd).size;
  if (size > log.offset) {
    const buffer = Buffer.alloc(size - log.offset);
    readSync(log.fd, buffer, 0, buffer.length, log.offset);
    log.offset = size;
    const lines = (log.rest + buffer.toString('utf8')).split('\n');
    log.rest = lines.pop();
    for (const line of lines) if (line) log.entries.push({ ...JSON.parse(line), seenAt: Date.now() });
  }
  return log.entries;
}
const writesSince = (index, commands) => deviceLog().slice(index).filter((e) => e.kind === 'write' && commands.includes(e.command));

const click = (selector) => `document.querySelector('${selector}').click()`;
const text = (selector) => `document.querySelector('${selector}')?.textContent.trim()`;
const CARD_MARK = '[data-device-id="zarn-handbrake"] .device-connection mark';
const GUIDE = '[data-calibration-guide-overlay]';

const faults = [];
const p = startProgram(program, preload, { env: { VELKO_TEST_HANDBRAKE_SCENARIO: scenario }, deadlineMs: 120_000 });
const check = (ok, what) => { if (!ok) faults.push(`${group}: ${what}`); return ok; };

const SCREENS = {
  handbrake: {
    enter: async () => {
      await p.run(click('.manage-link'));
      await p.until("document.querySelector('.screen.active')?.dataset.screen === 'zarn'", 'the handbrake screen');
    },
    mark: '[data-zarn-connection]',
    // The live loop reads the sensor again 33 ms after each answer.
    ownLoop: true,
    seenFrom: 2000,
  },
  home: {
    enter: async () => {},
    mark: CARD_MARK,
    // Only the status loop reads.
    ownLoop: false,
    seenFrom: 10000,
  },
  calibration: {
    enter: async () => {
      await SCREENS.handbrake.enter();
    },
    // Each unplug ends the capture on the guide's error page; the next case starts a new calibration.
    before: async () => {
      if (await p.run(`document.querySelector('${GUIDE}').classList.contains('is-visible')`) === 'true') {
        await p.run(click('[data-calibration-guide-continue]'));
      }
      await p.until(`!document.querySelector('${GUIDE}').classList.contains('is-visible')`, 'the guide to close');
      await p.until("!document.querySelector('[data-zarn-calibration-start]').disabled", 'the calibration button');
      await p.run(click('[data-zarn-calibration-start]'));
      await p.until(`document.querySelector('${GUIDE}').classList.contains('is-visible')`, 'the calibration guide');
    },
    after: async () => {
      check(await p.run("document.querySelector('.calibration-guide-dialog').classList.contains('is-error')") === 'true',
        'the guide ends on its error page');
    },
    mark: '[data-zarn-connection]',
    // The capture reads the sensor back to back.
    ownLoop: true,
    seenFrom: 2000,
  },
};

// The status loop reads the sensor 1,800 ms after its last read ended, however busy the machine; only
// a screen's own loop reads it sooner after the one before. The device's log times each write.
const STATUS_PERIOD_MS = 1800;
const IN_A_ROW = 12;
function closeReadsInARow(reads) {
  let row = 0;
  let longest = 0;
  for (let i = 1; i < reads.length; i += 1) {
    row = reads[i].atMs - reads[i - 1].atMs < STATUS_PERIOD_MS ? row + 1 : 0;
    longest = Math.max(longest, row);
  }
  return longest;
}

// Reads of the sensor go on at the screen's pace and the mark says connected: on a screen with a loop
// of its own, reads closer together than the status loop's; elsewhere, the status loop's. A frozen
// axis reads nothing; a busy machine may take long to settle after a screen switch or a reconnect, so
// the wait is bounded only against a hang.
async function flowing(screen, what) {
  await p.until(`${text(screen.mark)} === 'Bağlı'`, `${what}: the mark to say connected`, 60_000);
  const from = deviceLog().length;
  const reads = () => writesSince(from, [SENSOR]);
  const paced = screen.ownLoop ? () => closeReadsInARow(reads()) >= IN_A_ROW : () => reads().length >= 2;
  if (await waitFor(paced, 120_000)) return;
  const gaps = reads().slice(-IN_A_ROW).map((e, i, all) => (i ? Math.round(e.atMs - all[i - 1].atMs) : 0)).slice(1);
  check(false, `${what}: ${reads().length} sensor reads in 120 s, the last ones ${gaps.join(', ')} ms apart`);
}

async function unplugCase(screen, outMs) {
  const what = `${outMs} ms out`;
  await screen.before?.();
  await flowing(screen, `before ${what}`);
  writeFileSync(control, '');
  let seen = false;
  for (const end = Date.now() + outMs; Date.now() < end; await sleep(50)) {
    seen = seen || await p.run(text(screen.mark)) === 'Bağlı değil';
  }
  if (outMs >= screen.seenFrom) check(seen, `${what}: the unplug is shown`);
  const from = deviceLog().length;
  rmSync(control);
  const back = Date.now();
  const readBack = () => writesSince(from, [SENSOR])[0];
  if (!check(await waitFor(() => Boolean(readBack())), `${what}: no sensor read after the return`)) return;
  const read = readBack();
  console.log(`${group}: ${what}: read again ${read.seenAt - back} ms after the return`);
  // However long a busy machine takes, the first look for the handbrake after its return finds and reads
  // it: the device notes the return at the program's first call after it.
  const entries = deviceLog().slice(from);
  const returned = entries.slice(0, entries.indexOf(read));
  const looks = returned.slice(returned.findIndex((e) => e.kind === 'plug') + 1).filter((e) => e.kind === 'enumerate').length;
  check(looks <= 1, `${what}: looked for ${looks} times after its return before it was read`);
  await screen.after?.();
  await flowing(screen, `after ${what}`);
}

async function saveWhileAway() {
  await SCREENS.handbrake.enter();
  await flowing(SCREENS.handbrake, 'before the unplug');
  const status = text('[data-axis-save-status]');
  const notice = text('[data-settings-notice]');
  const unsaved = "document.querySelector('.axis-settings-card').classList.contains('has-unsaved-changes')";
  // A preview on the device, then the cable out.
  await p.run(click('[data-curve-profile="soft"]'));
  check(await waitFor(() => writesSince(0, [0x46]).length > 0, 60_000), 'the preview reached the device');
  writeFileSync(control, '');
  await p.until(`${text('[data-zarn-connection]')} === 'Bağlı değil'`, 'the unplug to show', 60_000);
  await p.run(click('[data-axis-save]'));
  await sleep(500);
  check(await p.run(status) === 'Bağlı değil', `Save while away: the status line says ${await p.run(status)}`);
  // Edited while away: Save fails and says so.
  await p.run(click('[data-curve-profile="aggressive"]'));
  await p.run(click('[data-axis-save]'));
  await waitFor(async () => await p.run(notice) === 'Ayarlar cihaza aktarılamadı.', 60_000);
  check(await p.run(notice) === 'Ayarlar cihaza aktarılamadı.', `a save while away: the notice says ${await p.run(notice)}`);
  // Unsaved, until a status read while away marks the handbrake gone again; never current.
  const away = await p.run(status);
  check(['Canlı önizleme — Kaydet ile kalıcı olur', 'Bağlı değil'].includes(away), `after a save while away the status line says ${away}`);
  const from = deviceLog().length;
  rmSync(control);
  await p.until(`${text('[data-zarn-connection]')} === 'Bağlı'`, 'the return');
  await sleep(15_000);
  const written = writesSince(from, WRITES).map((e) => `0x${e.command.toString(16)}`);
  check(written.length === 0, `written after the return without the user: ${written.join(' ')}`);
  // The replugged device holds its stored settings, the straight two-point curve, and the page shows it.
  const points = await p.run(`JSON.stringify(Array.from(document.querySelectorAll('.curve-points circle')).map((c) => [c.getAttribute('cx'), c.getAttribute('cy')]))`);
  check(points === '[["45","205"],["292","33"]]', `the page shows the curve ${points}`);
  check(await p.run(status) === 'Ayarlar güncel', `after the return the status line says ${await p.run(status)}`);
  check(await p.run(unsaved) === 'false', 'after the return nothing shows as unsaved');
}

try {
  // Four programs start side by side on what may be a busy machine.
  if (await p.next(180_000) !== 'loaded') throw new Error('the page did not load');
  await p.until("document.querySelector('[data-welcome-action=guest]')", 'the welcome gate');
  await p.run(`window.velkoWalked = true; localStorage.setItem('velko-control-onboarding-complete-v1', '1');
    localStorage.setItem('velko-control-settings', JSON.stringify({ language: 'tr', reduceAnimations: true })); location.reload()`);
  await p.until("!window.velkoWalked && document.body.classList.contains('startup-ready')", 'the dashboard');
  await p.until("document.body.classList.contains('kavo-device-visible')", 'the handbrake on the home screen');
  if (group === 'save') {
    await saveWhileAway();
  } else {
    const screen = SCREENS[group];
    await screen.enter();
    for (const outMs of DURATIONS_MS) await unplugCase(screen, outMs);
  }
} catch (error) {
  faults.push(`${group}: ${error.message || error}`);
} finally {
  p.child.kill();
  rmSync(control, { force: true });
}
for (const fault of faults) console.log(`FAIL: ${fault}`);
if (!faults.length) console.log(`ok: ${group}`);
process.exit(faults.length ? 1 : 0);
