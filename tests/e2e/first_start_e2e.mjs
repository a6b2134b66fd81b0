// A first start (through the welcome gate, as a guest) and the returning start after it, played alike
// in the program's own window with the real pointer and keyboard:
//   node first_start_e2e.mjs <program> <libraries to preload: the handbrake, the script hook> <folder for runs>
// The display and its window manager are the caller's (pointer_e2e.sh). Each start drags the
// window by the top bar and back, Tabs to the navigation, opens each dialog and closes it with Escape,
// and types into the sign-in field; both must end alike.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startProgram, sleep, waitFor, userFolders, loadedWindow, DEADLINE } from './page_script.mjs';

const [program, preload, base] = process.argv.slice(2);
const folder = join(base, 'user');
const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();
const windowBox = (id) => {
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const field = (name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
  return `${field('Absolute upper-left X')} ${field('Absolute upper-left Y')} ${field('Width')} ${field('Height')}`;
};

const env = userFolders(folder);

const SETTLED = `document.body.classList.contains('dashboard-revealed') && !document.body.classList.contains('guest-spotlight')
  && !document.querySelector('.is-open[aria-hidden="false"], .is-visible[aria-hidden="false"]')`;
const FOCUS = `JSON.stringify({ page: document.hasFocus(), at: document.activeElement === document.body ? 'body'
  : (document.activeElement.matches('.nav-item') ? 'nav ' + document.activeElement.dataset.screenTarget : document.activeElement.className) })`;
const DRAG_PLANES = '.screen-drag-plane, .app-shell-drag-plane, .topbar-drag-region';
// Each dialog: the presses that open it (screens first), and the layer it opens.
const DIALOGS = [
  { name: 'sign-in', presses: ['[data-screen-target="kavo"].nav-item', '[data-sidebar-login]'], layer: '[data-kavo-login-overlay]' },
  { name: 'add device', presses: ['[data-screen-target="kavo"].nav-item', '[data-add-device-open]'], layer: '[data-add-device-overlay]' },
  { name: 'settings sheet', presses: ['[data-screen-target="settings"].nav-item', '[data-settings-tab="updates"]',
    '[data-settings-action="open-update-history"]'], layer: '[data-settings-sheet-overlay]' },
  { name: 'device about', presses: ['[data-screen-target="kavo"].nav-item', '.manage-link', '[data-device-modal-open]'],
    layer: '[data-device-modal-overlay]' },
  { name: 'calibration guide', presses: ['[data-screen-target="kavo"].nav-item', '.manage-link', '[data-zarn-calibration-start]'],
    layer: '[data-calibration-guide-overlay]', open: 'is-visible' },
];

async function play(start) {
  const faults = [];
  const ending = {};
  const p = startProgram(program, preload, { env });
  try {
    const id = await loadedWindow(p);
    const centre = async (selector) => JSON.parse(await p.run(`JSON.stringify((() => {
      const r = document.querySelector('${selector.replace(/'/g, "\\'")}').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; })())`));
    const press = async (selector) => {
      await p.until(`(() => { const el = document.querySelector('${selector.replace(/'/g, "\\'")}');
        return el && !el.disabled && el.checkVisibility() && !el.closest('[inert]'); })()`, `${start}: ${selector} to press`);
      const at = await centre(selector);
      const [x, y] = windowBox(id).split(' ').map(Number);
      xdotool('mousemove', '--sync', x + at.x, y + at.y, 'click', '1');
    };
    const focus = async () => JSON.parse(await p.run(FOCUS));

    // The first start drags while the guest spotlight's veil lies over the stage (the page asks for
    // the move itself), the returning one by the top bar's drag plane.
    if (start === 'first') {
      await p.until(`!document.querySelector('[data-welcome-action=guest]').disabled`, 'first: the welcome gate\'s buttons');
      await press('[data-welcome-action=guest]');
      await p.until(`document.body.classList.contains('guest-spotlight')`, 'first: the guest spotlight');
    } else {
      await p.until(SETTLED, `${start}: the page settled`);
    }

    // Drag by the top bar's empty middle: 200 px right over a second, then back.
    const top = JSON.parse(await p.run(`JSON.stringify({ x: Math.round(innerWidth / 2), y: Math.round(20 * innerHeight / 1080),
      plane: Boolean(document.elementFromPoint(innerWidth / 2, 20 * innerHeight / 1080)?.matches('${DRAG_PLANES}')) })`));
    if (start === 'returning' && !top.plane) faults.push(`${start}: the top bar's middle is no drag plane`);
    for (const by of [200, -200]) {
      const before = windowBox(id);
      const [x, y, w, h] = before.split(' ').map(Number);
      const want = `${x + by} ${y} ${w} ${h}`;
      const steps = Array.from({ length: 20 }, (_, i) => ['mousemove', x + top.x + ((i + 1) * by) / 20, y + top.y, 'sleep', '0.05']).flat();
      xdotool('mousemove', '--sync', x + top.x, y + top.y, 'mousedown', '1', ...steps);
      // The button stays held until the window has followed: on a loaded machine the page's request
      // for the move can reach the window manager after the pointer stopped, and a move only follows
      // the pointer's next motion, so the pointer stirs by a pixel at the end until it does.
      let box = before;
      for (let i = 0, end = Date.now() + DEADLINE; box !== want && Date.now() < end; i += 1, await sleep(100)) {
        xdotool('mousemove', x + top.x + by + (i % 2), y + top.y, 'mousemove', x + top.x + by, y + top.y);
        box = windowBox(id);
      }
      xdotool('mouseup', '1');
      for (const end = Date.now() + DEADLINE; box !== want && Date.now() < end; await sleep(100)) box = windowBox(id);
      if (box !== want) faults.push(`${start}: a drag by ${by} px left the window at ${box} from ${before}`);
    }

    await p.until(SETTLED, `${start}: the page settled`);

    // Tab to the navigation: every Tab keeps the focus on a control of the page.
    xdotool('windowfocus', '--sync', id);
    const walk = [];
    // A loaded machine moves the focus a while after the key: each Tab is read once the focus has left
    // where the one before put it (a Tab that moves nothing is read at the deadline).
    let at = JSON.stringify(await focus());
    const tab = async () => {
      const before = at;
      xdotool('key', 'Tab');
      await waitFor(async () => (at = JSON.stringify(await focus())) !== before);
      walk.push(JSON.parse(at));
    };
    for (let i = 0; i < 40 && !walk.at(-1)?.at.startsWith('nav '); i += 1) await tab();
    for (let i = 0; i < 2; i += 1) await tab();
    const lost = walk.filter((f) => !f.page || f.at === 'body');
    if (lost.length) faults.push(`${start}: ${lost.length} of ${walk.length} Tabs left the page's focus (${JSON.stringify(walk)})`);
    ending.navigation = walk.slice(-3).map((f) => f.at).join(', ');
    if (ending.navigation !== 'nav kavo, nav store, nav settings') {
      faults.push(`${start}: Tab went ${JSON.stringify(walk)}, want it to reach the navigation in order`);
    }

    // Each dialog opened as the user opens it, closed with Escape.
    for (const dialog of DIALOGS) {
      for (const selector of dialog.presses) await press(selector);
      const open = `document.querySelector('${dialog.layer}').classList.contains('${dialog.open ?? 'is-open'}')`;
      try {
        await p.until(open, `${start}: the ${dialog.name} open`);
        if (dialog.name === 'sign-in') {
          await p.until(`document.activeElement === document.querySelector('[data-kavo-login-user]')`, `${start}: the sign-in field focused`);
          xdotool('type', '--delay', '30', 'pilot@velko.test');
          await p.until(`document.querySelector('[data-kavo-login-user]').value === 'pilot@velko.test'`,
            `${start}: the sign-in field holding what was typed (${await p.run(`document.querySelector('[data-kavo-login-user]').value`)})`);
        }
        xdotool('key', 'Escape');
        await p.until(`!${open}`, `${start}: the ${dialog.name} closed by Escape`);
        const after = await focus();
        if (!after.page || after.at === 'body') faults.push(`${start}: the ${dialog.name} closed with the focus out of the page (${JSON.stringify(after)})`);
        ending[dialog.name] = 'closed';
      } catch (error) {
        faults.push(String(error.message || error));
      }
    }
  } catch (error) {
    faults.push(`${start}: ${error.message || error}`);
  } finally {
    p.child.kill();
    await p.exit(10_000);
  }
  return { faults, ending };
}

const first = await play('first');
const returning = await play('returning');
const faults = [...first.faults, ...returning.faults];
if (JSON.stringify(first.ending) !== JSON.stringify(returning.ending)) {
  faults.push(`the two starts ended apart: first ${JSON.stringify(first.ending)}, returning ${JSON.stringify(returning.ending)}`);
}
for (const fault of faults) console.log(`FAIL: ${fault}`);
if (!faults.length) console.log('ok: a first start and a returning start drag, Tab, close their dialogs and type alike');
process.exit(faults.length ? 1 : 0);
