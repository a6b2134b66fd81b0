// The saved state of the axis settings: the snapshot, reading it from the device, Save, Revert, and the
// permanent write that follows output-mode changes and calibrations.
import { t, showSettingsNotice } from './frame.js';
import { zarnLive, curveState, axisState } from './state.js';
import { clamp, axisFromPercent, percentFromAxis, AXIS_MAX } from './arithmetic.js';
import { copyCurve, matchingCurveProfile } from './curve.js';
import { ZARN_CMD, parseCurveReport, parseCalibrationReport } from './protocol.js';
import { hasZarnTransportOpen, sendOrNull } from './channel.js';
import {
  scheduleWrite, cancelWrite, runningOperation, beginOperation, outputModeChangePending, deviceSettingsKnown,
  deviceSettingsRead, deviceSettingsLost,
} from './writes.js';
import {
  writeCurve, writeFilterAndDeadzone, writeOutputMode, outputModeFields, applyZarnOutputModeReport,
  saveZarnPersistentConfig, scheduleZarnOutputModePreview, ZARN_OUTPUT_MODE_SAVE_MS,
} from './device-sync.js';
import { applyCurve, setActiveCurveProfile, withCurveSyncSuppressed } from './editor.js';
import { setAxisSettingsDirty, showAxisSettingsApplying, endAxisSettingsApplying } from './axis-status.js';
import { updateDeadzoneUi, deadzoneInputPercent } from './deadzone.js';
import { setReverseToggle } from './mode.js';
import { refreshZarnOutputFromCurrentSettings, calculateZarnOutputPercent } from './output.js';
import { capturePellorMotion, updateZarnLiveUi } from './display.js';

const q = (selector) => (typeof document === 'undefined' ? null : document.querySelector(selector));

function takeSnapshot({ curvePoints, profile, deadzone, filter, invertedAxis }) {
  if (!curvePoints.length) return false;
  axisState.savedSnapshot = {
    curvePoints: copyCurve(curvePoints),
    profile,
    deadzone: clamp(deadzone, 0, AXIS_MAX),
    filter: clamp(filter, 0, 4),
    invertedAxis,
  };
  setAxisSettingsDirty(false);
  return true;
}

export function captureSavedAxisSettingsSnapshot() {
  return takeSnapshot({ ...shownSettings(), deadzone: zarnLive.deadzone });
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
  deviceSettingsLost();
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
  const calibration = await sendOrNull(ZARN_CMD.getCalibration, [], 700);
  if (!calibration || !applyZarnCalibrationReport(calibration)) return false;
  const curve = await sendOrNull(ZARN_CMD.getCurve, [], 900);
  if (!curve || !applyZarnCurveReport(curve)) return false;
  return captureSavedAxisSettingsSnapshot();
}

// The connection's settings read: calibration and curve, then the output mode. Only after the first
// one have the page's values any business on the device. A later read (each entry to the screen) keeps
// the writes the user asked for, and an output-mode change still on its way is not undone by the
// device's older answer.
export async function loadZarnDeviceSettings() {
  const loaded = await loadSavedZarnAxisSettings();
  const reply = await sendOrNull(ZARN_CMD.getOutputMode, [], 700);
  if (reply && !outputModeChangePending() && !runningOperation() && applyZarnOutputModeReport(reply)
    && loaded && axisState.savedSnapshot && !axisState.dirty) {
    axisState.savedSnapshot.invertedAxis = zarnLive.invertedAxis;
  }
  if (loaded) deviceSettingsRead();
  return loaded;
}

// What the page shows now, as a save writes it.
function shownSettings() {
  return {
    curvePoints: copyCurve(curveState.curvePoints),
    profile: curveState.activeCurveProfile,
    filter: zarnLive.filter,
    deadzone: axisFromPercent(deadzoneInputPercent()),
    invertedAxis: zarnLive.invertedAxis,
    outputMode: outputModeFields(),
  };
}

async function writeAll(settings, { together }) {
  const writes = [
    () => writeCurve(settings.curvePoints),
    () => writeFilterAndDeadzone(settings.filter, settings.deadzone),
    () => writeOutputMode(settings.outputMode),
  ];
  if (together) return (await Promise.all(writes.map((write) => write()))).every(Boolean);
  for (const write of writes) if (!(await write())) return false;
  return true;
}

// A 0x08 stores everything the device holds live, previews included. The previews are sent first so
// that the device holds what the page shows; the snapshot then follows what was stored, and when a
// preview could not be sent, the stored settings are read back instead.
export async function persistDeviceSettings({ outputModeWritten = false } = {}) {
  let previewsSent = true;
  if (axisState.dirty) {
    cancelWrite('curve');
    cancelWrite('deadzone');
    const shown = shownSettings();
    const writes = [writeCurve(shown.curvePoints), writeFilterAndDeadzone(shown.filter, shown.deadzone)];
    if (!outputModeWritten) writes.push(writeOutputMode(shown.outputMode));
    previewsSent = (await Promise.all(writes)).every(Boolean);
  }
  await saveZarnPersistentConfig();
  if (!deviceSettingsKnown()) return;
  if (previewsSent) captureSavedAxisSettingsSnapshot();
  else await loadSavedZarnAxisSettings();
}

// The write with 0x08 that follows a mode, threshold-release or persistent-button change. A save or
// revert that runs first has its turn: the permanent write then stores what it left.
export async function syncZarnOutputModeToDevice({ save = false } = {}) {
  if (save) await runningOperation()?.result;
  if (!(await writeOutputMode(outputModeFields()))) return false;
  if (!save) return true;
  try {
    await persistDeviceSettings({ outputModeWritten: true });
    return true;
  } catch {
    return false;
  }
}

export function scheduleZarnOutputModeSync({ save = false, immediate = false } = {}) {
  scheduleZarnOutputModePreview({ immediate });
  if (save) scheduleWrite('outputModeSave', ZARN_OUTPUT_MODE_SAVE_MS, () => { syncZarnOutputModeToDevice({ save: true }); });
}

export async function saveZarnAxisSettings() {
  if (!axisState.dirty || !q('[data-axis-save]') || runningOperation()) return;
  const end = beginOperation('save');
  const settings = shownSettings();
  showAxisSettingsApplying('save');
  let ok = false;
  try {
    if (!(await writeAll(settings, { together: true })) || !hasZarnTransportOpen()) throw new Error('write failed');
    await saveZarnPersistentConfig();
    ok = true;
  } catch {
    ok = false;
  }
  end(ok);
  endAxisSettingsApplying();
  if (ok) {
    // The snapshot is what was stored, not what the page may show by now.
    takeSnapshot(settings);
    setAxisSettingsDirty(false, t('axis.current'));
    showSettingsNotice(t('axis.saved'));
  } else {
    setAxisSettingsDirty(true);
    showSettingsNotice(t('axis.saveFailed'));
  }
}

export async function revertZarnAxisSettings({ notify = true } = {}) {
  if (!axisState.dirty) return true;
  const running = runningOperation();
  if (running) return running.result;
  const snapshot = axisState.savedSnapshot;
  if (!snapshot || !hasZarnTransportOpen()) {
    if (notify) showSettingsNotice(t('axis.revertFailed'));
    return false;
  }
  const end = beginOperation('revert');
  cancelWrite('curve');
  cancelWrite('deadzone');
  applyAxisSettingsSnapshot(snapshot);
  showAxisSettingsApplying('revert');
  const ok = await writeAll({
    curvePoints: copyCurve(snapshot.curvePoints),
    filter: snapshot.filter,
    deadzone: snapshot.deadzone,
    outputMode: { ...outputModeFields(), invertedAxis: snapshot.invertedAxis },
  }, { together: false });
  end(ok);
  endAxisSettingsApplying();
  if (ok) {
    setAxisSettingsDirty(false, t('axis.current'));
    if (notify) showSettingsNotice(t('axis.reverted'));
  } else {
    setAxisSettingsDirty(true);
    if (notify) showSettingsNotice(t('axis.revertFailed'));
  }
  return ok;
}
