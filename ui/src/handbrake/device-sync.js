// The device writes of the axis settings. Each answers true or false and never rejects. They send the
// values they are given, so a save or a revert writes what it meant to whatever replies arrive meanwhile.
import { zarnLive, curveState, axisState } from './state.js';
import { clamp, axisFromPercent } from './arithmetic.js';
import {
  ZARN_CMD, SAVE_FAILED_TEXT, filterPayload, parseFilterReply, saveReplyOk, curvePointsToDevicePayload,
  zarnCurveResponseOk, outputModePayload, parseOutputModeReport,
} from './protocol.js';
import { hasZarnTransportOpen, sendOrNull } from './channel.js';
import { deviceSettingsKnown, scheduleWrite, trackOutputModeWrite, laterOutputModeChangePending } from './writes.js';
import { updateDeadzoneUi, deadzoneInputPercent } from './deadzone.js';
import { showOutputMode, renderHandbrakeMode } from './mode.js';

export const ZARN_CURVE_SYNC_MS = 90;
export const ZARN_DEADZONE_SYNC_MS = 180;
export const ZARN_OUTPUT_MODE_SAVE_MS = 1200;

function writesAllowed() {
  return hasZarnTransportOpen() && deviceSettingsKnown();
}

export async function writeCurve(points) {
  if (!writesAllowed()) return false;
  const reply = await sendOrNull(ZARN_CMD.setCurve, curvePointsToDevicePayload(points), 900);
  return Boolean(reply && zarnCurveResponseOk(reply));
}

export function syncZarnCurveToDevice() {
  return writeCurve(curveState.curvePoints);
}

export function scheduleZarnCurveSync({ immediate = false } = {}) {
  if (axisState.suppressCurveSync) return;
  scheduleWrite('curve', immediate ? 0 : ZARN_CURVE_SYNC_MS, () => { syncZarnCurveToDevice(); });
}

// deadzone in axis units; the device's echo is what it now uses.
export async function writeFilterAndDeadzone(filter, deadzone) {
  if (!writesAllowed()) return false;
  const reply = await sendOrNull(ZARN_CMD.setFilter, filterPayload(filter, deadzone), 700);
  if (!reply) return false;
  const echo = parseFilterReply(reply);
  if (echo) {
    zarnLive.filter = clamp(echo.filter, 0, 4);
    zarnLive.deadzone = echo.deadzone;
    updateDeadzoneUi();
  } else {
    zarnLive.deadzone = deadzone;
  }
  return true;
}

// The value written is the percent shown.
export function syncZarnDeadzoneToDevice() {
  return writeFilterAndDeadzone(zarnLive.filter, axisFromPercent(deadzoneInputPercent()));
}

export function scheduleZarnDeadzoneSync({ immediate = false } = {}) {
  scheduleWrite('deadzone', immediate ? 0 : ZARN_DEADZONE_SYNC_MS, () => { syncZarnDeadzoneToDevice(); });
}

export function outputModeFields(from = zarnLive) {
  return {
    buttonMode: from.buttonMode, buttonThreshold: from.buttonThreshold, persistentButton: from.persistentButton,
    invertedAxis: from.invertedAxis,
  };
}

export function outputModePayloadFromState() {
  return outputModePayload(zarnLive);
}

export function applyZarnOutputModeReport(reply) {
  const mode = parseOutputModeReport(reply);
  if (!mode) return false;
  showOutputMode(mode);
  renderHandbrakeMode(mode.buttonMode);
  return true;
}

export async function writeOutputMode(fields) {
  if (!writesAllowed()) return false;
  return trackOutputModeWrite(async () => {
    const reply = await sendOrNull(ZARN_CMD.setOutputMode, outputModePayload(fields), 700);
    if (!reply || !parseOutputModeReport(reply)) return false;
    if (!laterOutputModeChangePending()) applyZarnOutputModeReport(reply);
    return true;
  });
}

export function scheduleZarnOutputModePreview({ immediate = false } = {}) {
  scheduleWrite('outputMode', immediate ? 0 : ZARN_CURVE_SYNC_MS, () => { writeOutputMode(outputModeFields()); });
}

export async function saveZarnPersistentConfig() {
  const reply = await sendOrNull(ZARN_CMD.saveConfig, [], 1000);
  if (!reply || !saveReplyOk(reply)) throw new Error(SAVE_FAILED_TEXT);
  return true;
}
