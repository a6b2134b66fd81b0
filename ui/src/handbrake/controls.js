// The user's handles on the axis settings: mode switch, threshold, persistent button, reverse switch and
// the deadzone handle; and the language pass's labels of the reverse row and the mode switch.
import { t } from './frame.js';
import { zarnLive } from './state.js';
import { clamp, axisFromPercent, deadzonePercentFromAxis } from './arithmetic.js';
import { scheduleZarnDeadzoneSync } from './device-sync.js';
import { scheduleZarnOutputModeSync } from './axis-settings.js';
import { setAxisSettingsDirty } from './axis-status.js';
import { updateDeadzoneUi, deadzonePercentFromTrack, deadzoneInputPercent } from './deadzone.js';
import { renderHandbrakeMode, setReverseToggle, updateZarnButtonModeUi, modeToggleLabel } from './mode.js';
import { refreshZarnOutputFromCurrentSettings } from './output.js';

const q = (selector) => (typeof document === 'undefined' ? null : document.querySelector(selector));
const qa = (selector) => (typeof document === 'undefined' ? [] : Array.from(document.querySelectorAll(selector)));

export function setHandbrakeMode(buttonMode, { sync = true, save = true } = {}) {
  if (!renderHandbrakeMode(buttonMode)) return;
  if (sync) scheduleZarnOutputModeSync({ save, immediate: true });
}

function thresholdFromSlider(slider) {
  const value = Number(slider.value);
  zarnLive.buttonThreshold = Number.isFinite(value) ? clamp(Math.round(value), 1, 100) : 45;
  zarnLive.buttonActive = zarnLive.buttonMode && !zarnLive.persistentButton && zarnLive.inputPercent >= zarnLive.buttonThreshold;
  updateZarnButtonModeUi();
}

export function toggleReverseAxis() {
  zarnLive.invertedAxis = !zarnLive.invertedAxis;
  setReverseToggle(zarnLive.invertedAxis);
  scheduleZarnOutputModeSync();
  refreshZarnOutputFromCurrentSettings();
  setAxisSettingsDirty(true);
}

export function setDeadzonePercent(percent, { sync = true, dirty = true } = {}) {
  const value = Number(percent);
  const n = clamp(Math.round(Number.isFinite(value) ? value : 0), 0, 30);
  const changed = n !== deadzonePercentFromAxis(zarnLive.deadzone);
  zarnLive.deadzone = axisFromPercent(n);
  updateDeadzoneUi(n);
  refreshZarnOutputFromCurrentSettings();
  if (changed) {
    if (sync) scheduleZarnDeadzoneSync();
    if (dirty) setAxisSettingsDirty(true);
  }
}

export function setDeadzoneFromPointer(event) {
  const rail = q('[data-axis-response-track]');
  const box = rail?.getBoundingClientRect();
  if (!box || !box.width) return;
  setDeadzonePercent(deadzonePercentFromTrack(event.clientX, box));
}

// The one writer of the reverse row's label, its help text and the two switches' words in the active
// language; the language pass calls it.
export function setReverseAxisLabel() {
  setReverseToggle(zarnLive.invertedAxis);
  q('.mode-toggle')?.setAttribute('aria-label', modeToggleLabel());
  const label = q('.reverse-axis-row > strong');
  if (!label) return;
  const text = t('axis.reverse');
  const help = label.querySelector('.help-dot, button');
  label.replaceChildren(document.createTextNode(`${text} `));
  if (help) {
    help.setAttribute('aria-label', text);
    help.setAttribute('data-tooltip', t('axis.reverse.tooltip'));
    label.append(help);
  }
}

let deadzoneDragging = false;

export function installAxisSettings() {
  // The rail's shading and handle start where the markup's hidden input says.
  updateDeadzoneUi(deadzoneInputPercent());
  const stop = (handler) => (event) => { event.stopPropagation(); handler(event); };
  q('.mode-toggle')?.addEventListener('click', stop(() => setHandbrakeMode(!zarnLive.buttonMode)));
  for (const label of qa('.mode-label')) {
    label.addEventListener('click', stop(() => setHandbrakeMode(label.classList.contains('button'))));
  }
  const slider = q('.trigger-range input[type="range"]');
  slider?.addEventListener('input', () => { thresholdFromSlider(slider); scheduleZarnOutputModeSync(); });
  slider?.addEventListener('change', () => { thresholdFromSlider(slider); scheduleZarnOutputModeSync({ save: true, immediate: true }); });
  q('[data-zarn-persistent-button]')?.addEventListener('click', stop(() => {
    zarnLive.persistentButton = !zarnLive.persistentButton;
    zarnLive.buttonActive = false;
    updateZarnButtonModeUi();
    scheduleZarnOutputModeSync({ save: true, immediate: true });
  }));
  const handle = q('[data-deadzone-handle="start"]');
  if (handle) {
    handle.addEventListener('pointerdown', (event) => {
      handle.focus({ preventScroll: true });
      event.preventDefault();
      event.stopPropagation();
      deadzoneDragging = true;
      handle.classList.add('is-dragging');
      q('[data-axis-response]')?.classList.add('is-inspecting-live');
      try { handle.setPointerCapture?.(event.pointerId); } catch { /* synthetic pointers have no capture */ }
      setDeadzoneFromPointer(event);
    });
    handle.addEventListener('keydown', (event) => {
      const current = deadzonePercentFromAxis(zarnLive.deadzone);
      const next = { ArrowLeft: current - 1, ArrowRight: current + 1, Home: 0, End: 30 }[event.key];
      if (next === undefined || clamp(next, 0, 30) === current) return;
      event.preventDefault();
      setDeadzonePercent(next);
    });
  }
  document.addEventListener('pointermove', (event) => { if (deadzoneDragging) setDeadzoneFromPointer(event); });
  const end = () => {
    if (!deadzoneDragging) return;
    deadzoneDragging = false;
    handle?.classList.remove('is-dragging');
    q('[data-axis-response]')?.classList.remove('is-inspecting-live');
    scheduleZarnDeadzoneSync({ immediate: true });
  };
  document.addEventListener('pointerup', end);
  document.addEventListener('pointercancel', end);
}
