// Axis settings: deadzone, reverse, output mode, and the saved snapshot with save and revert.
import { t, showSettingsNotice } from './frame.js';
import { zarnLive, curveState, axisState } from './state.js';
import {
  clamp, axisFromPercent, deadzonePercentFromAxis, percentFromAxis, AXIS_MAX,
} from './arithmetic.js';
import { copyCurve, matchingCurveProfile } from './curve.js';
import {
  ZARN_CMD, SAVE_FAILED_TEXT, filterPayload, parseFilterReply, saveReplyOk, curvePointsToDevicePayload,
  zarnCurveResponseOk, parseCurveReport, outputModePayload, parseOutputModeReport, parseCalibrationReport,
} from './protocol.js';
import { zarnHidCommand, hasZarnTransportOpen } from './transport.js';
import { applyCurve, setActiveCurveProfile, withCurveSyncSuppressed } from './editor.js';
import { refreshZarnOutputFromCurrentSettings, calculateZarnOutputPercent } from './output.js';
import { capturePellorMotion, updateZarnLiveUi } from './display.js';

export const ZARN_CURVE_SYNC_MS = 90;
export const ZARN_DEADZONE_SYNC_MS = 180;
export const ZARN_OUTPUT_MODE_SAVE_MS = 1200;

const q = (selector) => (typeof document === 'undefined' ? null : document.querySelector(selector));
const qa = (selector) => (typeof document === 'undefined' ? [] : Array.from(document.querySelectorAll(selector)));

const timers = { curve: null, deadzone: null, outputMode: null, outputModeSave: null };

function restart(name, ms, fn) {
  clearTimeout(timers[name]);
  timers[name] = setTimeout(() => {
    timers[name] = null;
    fn();
  }, ms);
}

function cancel(name) {
  clearTimeout(timers[name]);
  timers[name] = null;
}

function writesAllowed() {
  return hasZarnTransportOpen() && axisState.deviceSettingsKnown;
}

async function send(cmd, payload, timeoutMs) {
  try {
    return await zarnHidCommand(cmd, payload, timeoutMs);
  } catch {
    return null;
  }
}

// Deadzone

export function deadzoneInputPercent() {
  const input = q('[data-deadzone-input]');
  const raw = input ? String(input.value).trim() : '';
  if (raw === '') return deadzonePercentFromAxis(zarnLive.deadzone);
  const value = Number(raw);
  return Number.isFinite(value) ? value : 0;
}

export function updateDeadzoneUi(percent = deadzonePercentFromAxis(zarnLive.deadzone)) {
  const n = clamp(Math.round(Number(percent) || 0), 0, 30);
  const input = q('[data-deadzone-input]');
  if (input && input.value !== String(n)) input.value = String(n);
  const output = q('[data-deadzone-start-output]');
  if (output) output.textContent = `%${n}`;
  const response = q('[data-axis-response]');
  if (response) {
    response.style.setProperty('--deadzone-start', String(n));
    response.style.setProperty('--deadzone-control-position', String((n / 30) * 100));
  }
  const rect = q('[data-curve-deadzone-start]');
  if (rect) {
    rect.setAttribute('x', '45');
    rect.setAttribute('width', String(Math.max(0, (n / 100) * 247)));
  }
  const handle = q('[data-deadzone-handle="start"]');
  if (handle) {
    handle.setAttribute('aria-valuenow', String(n));
    handle.setAttribute('aria-valuetext', `Ölü bölge yüzde ${n}`);
  }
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

export function deadzonePercentFromTrack(pointerX, box) {
  const track = clamp(((pointerX - box.left) / box.width) * 100, 0, 100);
  return (track / 100) * 30;
}

export function setDeadzoneFromPointer(event) {
  const rail = q('[data-axis-response-track]');
  const box = rail?.getBoundingClientRect();
  if (!box || !box.width) return;
  setDeadzonePercent(deadzonePercentFromTrack(event.clientX, box));
}

// Device writes: each answers true or false and never rejects.

export async function syncZarnCurveToDevice() {
  if (!writesAllowed()) return false;
  const reply = await send(ZARN_CMD.setCurve, curvePointsToDevicePayload(curveState.curvePoints), 900);
  return Boolean(reply && zarnCurveResponseOk(reply));
}

export function scheduleZarnCurveSync({ immediate = false } = {}) {
  if (axisState.suppressCurveSync) return;
  restart('curve', immediate ? 0 : ZARN_CURVE_SYNC_MS, () => { syncZarnCurveToDevice(); });
}

export async function syncZarnDeadzoneToDevice() {
  if (!writesAllowed()) return false;
  const sent = axisFromPercent(deadzoneInputPercent());
  const reply = await send(ZARN_CMD.setFilter, filterPayload(zarnLive.filter, sent), 700);
  if (!reply) return false;
  const echo = parseFilterReply(reply);
  if (echo) {
    zarnLive.filter = clamp(echo.filter, 0, 4);
    zarnLive.deadzone = echo.deadzone;
    updateDeadzoneUi();
  } else {
    zarnLive.deadzone = sent;
  }
  return true;
}

export function scheduleZarnDeadzoneSync({ immediate = false } = {}) {
  restart('deadzone', immediate ? 0 : ZARN_DEADZONE_SYNC_MS, () => { syncZarnDeadzoneToDevice(); });
}

export function outputModePayloadFromState() {
  return outputModePayload(zarnLive);
}

export function setReverseToggle(on) {
  const toggle = q('.reverse-axis-row .toggle-switch');
  if (!toggle) return;
  toggle.classList.toggle('on', on);
  toggle.setAttribute('aria-pressed', on ? 'true' : 'false');
  const label = toggle.querySelector('span');
  if (label) label.textContent = t(on ? 'state.on' : 'state.off');
}

export function applyZarnOutputModeReport(reply) {
  const mode = parseOutputModeReport(reply);
  if (!mode) return false;
  zarnLive.buttonMode = mode.buttonMode;
  zarnLive.buttonThreshold = mode.threshold;
  zarnLive.buttonActive = mode.buttonActive;
  zarnLive.persistentButton = mode.persistent;
  zarnLive.invertedAxis = mode.inverted;
  setReverseToggle(mode.inverted);
  setHandbrakeMode(mode.buttonMode, { sync: false });
  updateZarnButtonModeUi();
  return true;
}

let outputModeWritesInFlight = 0;

// While the page's own output-mode change is on its way, a sensor reply still carries the device's
// previous mode and must not undo the change.
export function outputModeChangePending() {
  return timers.outputMode !== null || outputModeWritesInFlight > 0;
}

export async function syncZarnOutputModeToDevice({ save = false } = {}) {
  if (!writesAllowed()) return false;
  outputModeWritesInFlight += 1;
  let reply;
  try {
    reply = await send(ZARN_CMD.setOutputMode, outputModePayloadFromState(), 700);
  } finally {
    outputModeWritesInFlight -= 1;
  }
  if (!reply || !applyZarnOutputModeReport(reply)) return false;
  if (!save) return true;
  try {
    await persistDeviceSettings({ outputModeWritten: true });
    return true;
  } catch {
    return false;
  }
}

export function scheduleZarnOutputModeSync({ save = false, immediate = false } = {}) {
  restart('outputMode', immediate ? 0 : ZARN_CURVE_SYNC_MS, () => { syncZarnOutputModeToDevice(); });
  if (save) restart('outputModeSave', ZARN_OUTPUT_MODE_SAVE_MS, () => { syncZarnOutputModeToDevice({ save: true }); });
}

export async function saveZarnPersistentConfig() {
  let reply = null;
  try {
    reply = await zarnHidCommand(ZARN_CMD.saveConfig, [], 1000);
  } catch {
    reply = null;
  }
  if (!reply || !saveReplyOk(reply)) throw new Error(SAVE_FAILED_TEXT);
  return true;
}

// A 0x08 stores everything the device holds live, previews included. The previews are sent first so
// that the device holds what the page shows; the snapshot then follows what was stored, and when a
// preview could not be sent, the stored settings are read back instead.
export async function persistDeviceSettings({ outputModeWritten = false } = {}) {
  let previewsSent = true;
  if (axisState.dirty) {
    cancel('curve');
    cancel('deadzone');
    const writes = [syncZarnCurveToDevice(), syncZarnDeadzoneToDevice()];
    if (!outputModeWritten) writes.push(syncZarnOutputModeToDevice());
    previewsSent = (await Promise.all(writes)).every(Boolean);
  }
  await saveZarnPersistentConfig();
  if (!axisState.deviceSettingsKnown) return;
  if (previewsSent) captureSavedAxisSettingsSnapshot();
  else await loadSavedZarnAxisSettings();
}

// Output-mode controls

export function setHandbrakeMode(buttonMode, { sync = true, save = true } = {}) {
  const screen = q('.zarn-screen');
  const toggle = q('.mode-toggle');
  if (!screen || !toggle) return;
  const on = Boolean(buttonMode);
  zarnLive.buttonMode = on;
  screen.classList.toggle('button-mode', on);
  toggle.classList.add('on');
  toggle.classList.toggle('knob-left', !on);
  toggle.setAttribute('aria-pressed', on ? 'true' : 'false');
  toggle.setAttribute('aria-label', t(on ? 'aria.handbrakeModeButton' : 'aria.handbrakeModeAnalog'));
  for (const label of qa('.mode-label')) {
    const active = label.classList.contains(on ? 'button' : 'analog');
    label.classList.toggle('active', active);
    label.classList.toggle('muted', !active);
    label.setAttribute('aria-pressed', active ? 'true' : 'false');
  }
  const options = q('.button-mode-options');
  if (options) {
    options.setAttribute('aria-hidden', on ? 'false' : 'true');
    for (const control of options.querySelectorAll('button, input')) control.disabled = !on;
  }
  const card = q('.axis-settings-card');
  if (card) {
    card.toggleAttribute('inert', on);
    card.setAttribute('aria-disabled', on ? 'true' : 'false');
  }
  updateZarnButtonModeUi();
  if (sync) scheduleZarnOutputModeSync({ save, immediate: true });
}

export function buttonTriggered({ buttonMode, buttonActive, persistentButton, buttonThreshold, inputPercent }) {
  const threshold = clamp(Math.round(Number.isFinite(buttonThreshold) ? buttonThreshold : 45), 1, 100);
  const r = clamp(Number(inputPercent) || 0, 0, 100);
  return Boolean(buttonMode && (buttonActive || (!persistentButton && r >= threshold)));
}

export function updateZarnButtonModeUi() {
  const threshold = clamp(Math.round(Number.isFinite(zarnLive.buttonThreshold) ? zarnLive.buttonThreshold : 45), 1, 100);
  const triggered = buttonTriggered(zarnLive);
  const range = q('.trigger-range');
  const slider = range?.querySelector('input[type="range"]');
  if (slider && Number(slider.value) !== threshold) slider.value = String(threshold);
  const readout = range?.querySelector('b');
  if (readout) readout.textContent = `%${threshold}`;
  range?.classList.toggle('is-triggered', triggered);
  slider?.classList.toggle('is-triggered', triggered);
  const persistent = q('[data-zarn-persistent-button]');
  if (persistent) {
    persistent.classList.toggle('on', zarnLive.persistentButton);
    persistent.setAttribute('aria-pressed', zarnLive.persistentButton ? 'true' : 'false');
    const label = persistent.querySelector('span');
    if (label) label.textContent = zarnLive.persistentButton ? 'Açık' : 'Kapalı';
  }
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

// Snapshot, dirty flag, save and revert

export function isAxisSettingsDirty() {
  return axisState.dirty;
}

export function setAxisSettingsDirty(dirty, message = '') {
  axisState.dirty = Boolean(dirty);
  q('.axis-settings-card')?.classList.toggle('has-unsaved-changes', axisState.dirty);
  const busy = Boolean(axisState.operation);
  const save = q('[data-axis-save]');
  if (save) save.disabled = !axisState.dirty || busy;
  const revert = q('[data-axis-revert]');
  if (revert) revert.disabled = !axisState.dirty || !axisState.savedSnapshot || busy;
  const status = q('[data-axis-save-status]');
  if (status) {
    const dot = document.createElement('i');
    status.replaceChildren(dot, ' ', axisState.dirty ? t('axis.unsaved') : message || t('axis.current'));
  }
}

export function captureSavedAxisSettingsSnapshot() {
  if (!curveState.curvePoints.length) return false;
  axisState.savedSnapshot = {
    curvePoints: copyCurve(curveState.curvePoints),
    profile: curveState.activeCurveProfile,
    deadzone: clamp(zarnLive.deadzone, 0, AXIS_MAX),
    filter: clamp(zarnLive.filter, 0, 4),
    invertedAxis: zarnLive.invertedAxis,
  };
  setAxisSettingsDirty(false);
  return true;
}

export function applyAxisSettingsSnapshot(snapshot) {
  if (!snapshot?.curvePoints?.length) return false;
  withCurveSyncSuppressed(() => {
    curveState.curvePointCount = snapshot.curvePoints.length;
    applyCurve(copyCurve(snapshot.curvePoints));
    const profile = snapshot.profile || matchingCurveProfile(curveState.curvePoints, curveState.curveProfiles);
    if (profile === 'custom1' || profile === 'custom2') curveState.curveProfiles[profile] = copyCurve(snapshot.curvePoints);
    setActiveCurveProfile(profile);
  });
  zarnLive.deadzone = clamp(snapshot.deadzone, 0, AXIS_MAX);
  zarnLive.filter = clamp(snapshot.filter, 0, 4);
  zarnLive.invertedAxis = Boolean(snapshot.invertedAxis);
  setReverseToggle(zarnLive.invertedAxis);
  updateDeadzoneUi();
  refreshZarnOutputFromCurrentSettings();
  return true;
}

export function dropAxisSettingsSnapshot() {
  axisState.savedSnapshot = null;
  axisState.deviceSettingsKnown = false;
  setAxisSettingsDirty(false);
}

export function applyZarnCurveReport(reply) {
  const points = parseCurveReport(reply);
  if (!points) return false;
  return applyAxisSettingsSnapshot({
    curvePoints: points,
    profile: matchingCurveProfile(points, curveState.curveProfiles),
    deadzone: zarnLive.deadzone,
    filter: zarnLive.filter,
    invertedAxis: zarnLive.invertedAxis,
  });
}

export function applyZarnCalibrationReport(reply) {
  const report = parseCalibrationReport(reply);
  if (!report) return false;
  zarnLive.calibrationValid = report.valid;
  zarnLive.restAngle = report.restAngle;
  zarnLive.pulledAngle = report.pulledAngle;
  zarnLive.deadzone = report.deadzone;
  updateDeadzoneUi();
  zarnLive.filter = report.filter;
  zarnLive.axis = report.axis;
  zarnLive.linearAxis = report.axis;
  zarnLive.inputPercent = percentFromAxis(report.axis);
  zarnLive.percent = calculateZarnOutputPercent(zarnLive.inputPercent);
  capturePellorMotion(zarnLive.inputPercent);
  updateZarnLiveUi();
  return report.ok;
}

export async function loadSavedZarnAxisSettings() {
  if (!hasZarnTransportOpen()) return false;
  const calibration = await send(ZARN_CMD.getCalibration, [], 700);
  if (!calibration || !applyZarnCalibrationReport(calibration)) return false;
  const curve = await send(ZARN_CMD.getCurve, [], 900);
  if (!curve || !applyZarnCurveReport(curve)) return false;
  return captureSavedAxisSettingsSnapshot();
}

// The connection's settings read: calibration and curve, then the output mode. Only after it have the
// page's values any business on the device; what start-up scheduled before it is dropped.
export async function loadZarnDeviceSettings() {
  const loaded = await loadSavedZarnAxisSettings();
  const mode = await send(ZARN_CMD.getOutputMode, [], 700);
  if (mode && applyZarnOutputModeReport(mode) && loaded && axisState.savedSnapshot && !axisState.dirty) {
    axisState.savedSnapshot.invertedAxis = zarnLive.invertedAxis;
  }
  if (loaded) {
    for (const name of Object.keys(timers)) cancel(name);
    axisState.deviceSettingsKnown = true;
  }
  return loaded;
}

function refreshSaveButtons() {
  const save = q('[data-axis-save]');
  if (save) {
    save.classList.remove('is-saving');
    save.textContent = t('axis.save');
  }
  q('[data-axis-revert]')?.classList.remove('is-saving');
}

export async function saveZarnAxisSettings() {
  const save = q('[data-axis-save]');
  if (!axisState.dirty || !save || axisState.operation) return;
  let resolveOperation;
  axisState.operation = new Promise((resolve) => { resolveOperation = resolve; });
  let ok = false;
  save.classList.add('is-saving');
  save.textContent = t('axis.saving');
  setAxisSettingsDirty(true);
  const status = q('[data-axis-save-status]');
  if (status) status.replaceChildren(document.createElement('i'), ' ', t('axis.applying'));
  try {
    const results = await Promise.all([syncZarnCurveToDevice(), syncZarnDeadzoneToDevice(), syncZarnOutputModeToDevice()]);
    if (!results.every(Boolean) || !hasZarnTransportOpen()) throw new Error('write failed');
    await saveZarnPersistentConfig();
    axisState.operation = null;
    captureSavedAxisSettingsSnapshot();
    setAxisSettingsDirty(false, t('axis.current'));
    showSettingsNotice(t('axis.saved'));
    ok = true;
  } catch {
    axisState.operation = null;
    setAxisSettingsDirty(true);
    showSettingsNotice(t('axis.saveFailed'));
  } finally {
    axisState.operation = null;
    refreshSaveButtons();
    setAxisSettingsDirty(axisState.dirty, ok ? t('axis.current') : '');
    resolveOperation(ok);
  }
}

export async function revertZarnAxisSettings({ notify = true } = {}) {
  if (!axisState.dirty) return true;
  if (axisState.operation) return axisState.operation;
  const snapshot = axisState.savedSnapshot;
  if (!snapshot || !hasZarnTransportOpen()) {
    if (notify) showSettingsNotice(t('axis.revertFailed'));
    return false;
  }
  let resolveOperation;
  axisState.operation = new Promise((resolve) => { resolveOperation = resolve; });
  cancel('curve');
  cancel('deadzone');
  applyAxisSettingsSnapshot(snapshot);
  const status = q('[data-axis-save-status]');
  if (status) status.replaceChildren(document.createElement('i'), ' ', t('axis.applying'));
  const save = q('[data-axis-save]');
  if (save) save.disabled = true;
  const revert = q('[data-axis-revert]');
  if (revert) {
    revert.disabled = true;
    revert.classList.add('is-saving');
  }
  let ok = false;
  try {
    ok = (await syncZarnCurveToDevice()) && (await syncZarnDeadzoneToDevice()) && (await syncZarnOutputModeToDevice());
  } catch {
    ok = false;
  }
  axisState.operation = null;
  revert?.classList.remove('is-saving');
  if (ok) {
    setAxisSettingsDirty(false, t('axis.current'));
    if (notify) showSettingsNotice(t('axis.reverted'));
  } else {
    setAxisSettingsDirty(true);
    if (notify) showSettingsNotice(t('axis.revertFailed'));
  }
  resolveOperation(ok);
  return ok;
}

export function setReverseAxisLabel() {
  // The language pass calls this; the texts of the reverse and mode switches follow with it.
  setReverseToggle(zarnLive.invertedAxis);
  q('.mode-toggle')?.setAttribute('aria-label', t(zarnLive.buttonMode ? 'aria.handbrakeModeButton' : 'aria.handbrakeModeAnalog'));
  const label = q('.reverse-axis-row strong');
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

// Listeners of the output-mode and deadzone controls.
let deadzoneDragging = false;

export function installAxisSettings() {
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
