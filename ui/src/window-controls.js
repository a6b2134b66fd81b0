// The three title-bar buttons and the close guard that restores unsaved axis settings before quitting.
import { isSarvoRuntime, sarvoInvoke, getSarvoWindow, getVelkoWindow, sarvoListen, hasSarvoEvents } from './host.js';
import { t } from './i18n/index.js';
import { showSettingsNotice } from './notice.js';
import { zarnCall, axisSettingsUnsaved } from './handbrake-link.js';
import { writeAttr } from './dom.js';
import { zarnFirmwareUpdate } from './features/firmware-update.js';

const maximizeButton = () => document.querySelector('[data-window-action="maximize"]');

export function updateMaximizeControl(maximized) {
  const button = maximizeButton();
  if (!button) return;
  button.classList.toggle('is-maximized', Boolean(maximized));
  writeAttr(button, 'aria-label', t(maximized ? 'aria.restore' : 'aria.maximize'));
}

export async function syncMaximizeControl() {
  try {
    if (isSarvoRuntime) {
      updateMaximizeControl(Boolean(await sarvoInvoke('aspect_maximize_state')));
      return;
    }
    const win = getSarvoWindow();
    if (win && typeof win.isMaximized === 'function') updateMaximizeControl(Boolean(await win.isMaximized()));
  } catch {
    // The button keeps its look.
  }
}

// Restores unsaved axis settings quietly; true when nothing is left unsaved.
async function restoreBeforeClose() {
  if (!axisSettingsUnsaved()) return true;
  try {
    return Boolean(await zarnCall('revertZarnAxisSettings', { notify: false }));
  } catch {
    return false;
  }
}

// The install owns the handbrake until it answers: a quit now would leave it in its bootloader.
function installHoldsClose() {
  if (!zarnFirmwareUpdate.installing) return false;
  showSettingsNotice(t('notice.firmwareInstallRunning'));
  return true;
}

export async function runWindowAction(action) {
  if (action === 'close' && installHoldsClose()) return false;
  if (action === 'close' && axisSettingsUnsaved()) {
    if (!(await restoreBeforeClose())) {
      showSettingsNotice(t('axis.revertFailed'));
      return false;
    }
  }
  const win = getSarvoWindow();
  if (action === 'close' && isSarvoRuntime) {
    try {
      await sarvoInvoke('quit_app');
    } catch {
      try { await win?.close?.(); } catch { /* the window stays open */ }
    }
    return true;
  }
  if (action === 'maximize' && isSarvoRuntime) {
    try {
      updateMaximizeControl(Boolean(await sarvoInvoke('toggle_aspect_maximize')));
    } catch {
      // The window keeps its size.
    }
    return true;
  }
  if (win) {
    try {
      if (action === 'minimize') await win.minimize();
      else if (action === 'maximize') {
        const maximized = Boolean(await win.isMaximized());
        if (maximized) await win.unmaximize(); else await win.maximize();
        updateMaximizeControl(!maximized);
      } else if (action === 'close') await win.close();
    } catch {
      // Window operations fail quietly.
    }
    return true;
  }
  const bridge = getVelkoWindow();
  try {
    if (action === 'minimize') bridge?.minimize?.();
    else if (action === 'maximize') {
      bridge?.toggleMaximize?.();
      updateMaximizeControl(!maximizeButton()?.classList.contains('is-maximized'));
    } else if (action === 'close') bridge?.close?.();
  } catch {
    // Nothing more to do in a plain browser.
  }
  return true;
}

let axisCloseInProgress = false;

export async function handleCloseRequest() {
  if (axisCloseInProgress || installHoldsClose()) return;
  axisCloseInProgress = true;
  try {
    if (await restoreBeforeClose()) {
      try { await sarvoInvoke('quit_app'); } catch { /* the window stays open */ }
    } else {
      showSettingsNotice(t('axis.revertFailed'));
    }
  } finally {
    axisCloseInProgress = false;
  }
}

export function installAxisCloseGuard() {
  if (!isSarvoRuntime || !hasSarvoEvents()) return;
  try {
    Promise.resolve(sarvoListen('axis-safe-close-requested', () => { handleCloseRequest(); })).catch(() => {});
  } catch {
    // Without the subscription the program's own close handling applies.
  }
}
