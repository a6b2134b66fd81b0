// What the rest of the page calls on the handbrake screen. Keep these names stable.
import { zarnLive, curveState } from './state.js';
import { setHandbrakeMode, setReverseAxisLabel, toggleReverseAxis, installAxisSettings } from './controls.js';
import { revertZarnAxisSettings, saveZarnAxisSettings } from './axis-settings.js';
import { isAxisSettingsDirty, setAxisSettingsDirty } from './axis-status.js';
import { updateDeadzoneUi } from './deadzone.js';
import { profileCurve, chooseCurveProfile, changeCurveResolution, resetCustomCurve, installCurveEditor } from './editor.js';
import {
  updateZarnLiveUi, startPellorScopeAnimation, stopPellorScopeAnimation, updatePellorStatus,
  updateKavoDeviceCard, setKavoDeviceVisible, isZarnScreenActive,
} from './display.js';
import {
  startZarnStatusPolling, connectZarnDevice, stopZarnPolling, refreshZarnStatusSnapshot,
  zarnHidCommand, hasZarnTransportOpen, installZarnHidEvents, markZarnDisconnected, setZarnStatusPaused,
  settleZarnLiveLoop,
} from './transport.js';
import { startZarnCalibration, closeCalibrationGuideModal, continueCalibrationGuide, installCalibration } from './calibration.js';
import { readClaimKeyReport, parseUsageReport, ZARN_CMD } from './protocol.js';

export { ZARN_HID, ZARN_CMD } from './protocol.js';
export { chartBounds } from './arithmetic.js';
export { setHandbrakeHooks } from './hooks.js';
export {
  zarnLive, curveState, setHandbrakeMode, profileCurve, updateZarnLiveUi, startZarnStatusPolling, connectZarnDevice,
  stopZarnPolling, startPellorScopeAnimation, stopPellorScopeAnimation, revertZarnAxisSettings,
  closeCalibrationGuideModal, updatePellorStatus, updateKavoDeviceCard, setKavoDeviceVisible, setReverseAxisLabel,
  setAxisSettingsDirty, isAxisSettingsDirty, refreshZarnStatusSnapshot, zarnHidCommand, hasZarnTransportOpen,
  isZarnScreenActive, markZarnDisconnected, startZarnCalibration, setZarnStatusPaused, settleZarnLiveLoop,
};

// The device's claim key for registration; empty text on any problem.
export async function readDeviceClaimKey() {
  try {
    return readClaimKeyReport(await zarnHidCommand(ZARN_CMD.getClaimKey, [], 700));
  } catch {
    return '';
  }
}

// Usage counters for the analytics summary; clears the record on an invalid reply.
export async function refreshZarnUsage() {
  try {
    zarnLive.usage = parseUsageReport(await zarnHidCommand(ZARN_CMD.getUsageStats, [], 700));
  } catch {
    zarnLive.usage = null;
  }
  return zarnLive.usage;
}

// The hooks of the handbrake screen, for a page-wide click router; answers true when it handled the click.
const CLICK_ROUTES = [
  ['.mode-toggle', () => setHandbrakeMode(!zarnLive.buttonMode)],
  ['[data-zarn-calibration-start]', () => { startZarnCalibration(); }],
  ['[data-axis-save]', () => { saveZarnAxisSettings(); }],
  ['[data-axis-revert]', () => { revertZarnAxisSettings(); }],
  ['.mode-label', (el) => setHandbrakeMode(el.classList.contains('button'))],
  ['[data-curve-profile]', (el) => chooseCurveProfile(el.dataset.curveProfile)],
  ['[data-curve-resolution]', (el) => changeCurveResolution(el.dataset.curveResolution === 'increase' ? 1 : -1)],
  ['.curve-reset', () => resetCustomCurve()],
  ['.reverse-axis-row .toggle-switch', () => toggleReverseAxis()],
  ['[data-calibration-guide-close]', () => { closeCalibrationGuideModal(); }],
  ['[data-calibration-guide-continue]', () => continueCalibrationGuide()],
];

export function handleZarnClick(event) {
  const target = event?.target instanceof Element ? event.target : null;
  if (!target) return false;
  for (const [selector, action] of CLICK_ROUTES) {
    const el = target.closest(selector);
    if (el) {
      action(el);
      return true;
    }
  }
  return false;
}

let installed = false;

// Installs the screen's own listeners once; they stop their clicks, so a page-wide router never sees
// them twice.
export function installHandbrakeScreen() {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  installAxisSettings();
  installCurveEditor();
  installCalibration();
  installZarnHidEvents();
  const own = ['[data-axis-save]', '[data-axis-revert]', '[data-curve-profile]', '[data-curve-resolution]', '.curve-reset',
    '.reverse-axis-row .toggle-switch'];
  for (const [selector, action] of CLICK_ROUTES.filter(([s]) => own.includes(s))) {
    for (const el of document.querySelectorAll(selector)) {
      el.addEventListener('click', (event) => {
        event.stopPropagation();
        action(el);
      });
    }
  }
  updateDeadzoneUi(Number(document.querySelector('[data-deadzone-input]')?.value ?? 4));
  // The picture is decoded with the page (its drop shadow is drawn on the screen's first paint only
  // then), which held the page's load back; it is marked lazy in the markup and asked for once the
  // page has loaded, well before the screen can first be shown.
  const picture = document.querySelector('.zarn-product-image');
  if (document.readyState === 'complete') picture?.setAttribute('loading', 'eager');
  else window.addEventListener('load', () => picture?.setAttribute('loading', 'eager'), { once: true });
}

if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', installHandbrakeScreen, { once: true });
  else installHandbrakeScreen();
}
