// The screen switcher: one active screen, the navigation mark and the handbrake screen's live loop.
import { zarnCall, axisSettingsUnsaved } from './handbrake-link.js';

const NAVIGATION_SCREENS = ['kavo', 'store', 'settings'];
const screenHooks = { onEnterKavo: null };

export function setScreenHooks(hooks) {
  Object.assign(screenHooks, hooks);
}

export function activeScreenName() {
  return document.querySelector('.screen.active')?.dataset.screen ?? null;
}

export async function setScreen(name) {
  const current = activeScreenName();
  if (current === 'zarn' && name !== 'zarn' && axisSettingsUnsaved()) {
    let restored = false;
    try {
      restored = Boolean(await zarnCall('revertZarnAxisSettings'));
    } catch {
      restored = false;
    }
    if (!restored) return false;
  }
  for (const screen of document.querySelectorAll('.screen')) {
    const active = screen.dataset.screen === name;
    screen.classList.toggle('active', active);
    if (active) {
      screen.removeAttribute('aria-hidden');
      screen.inert = false;
    } else {
      screen.setAttribute('aria-hidden', 'true');
      screen.inert = true;
    }
  }
  const shell = document.querySelector('.app-shell');
  shell?.classList.toggle('detail-mode', !NAVIGATION_SCREENS.includes(name));
  shell?.classList.toggle('zarn-mode', name === 'zarn');
  const navTarget = NAVIGATION_SCREENS.includes(name) ? name : 'kavo';
  for (const item of document.querySelectorAll('.side-nav [data-screen-target]')) {
    item.classList.toggle('active', item.dataset.screenTarget === navTarget);
  }
  if (name === 'zarn') {
    Promise.resolve()
      .then(() => zarnCall('connectZarnDevice', { request: false, silent: true }))
      .catch(() => {});
    zarnCall('startPellorScopeAnimation');
  } else {
    zarnCall('settleZarnLiveLoop');
    zarnCall('stopPellorScopeAnimation');
  }
  if (name === 'kavo') screenHooks.onEnterKavo?.();
  return true;
}
