// The lever-to-output computation on the page's current settings, and the redraw that follows a change.
import { zarnLive, curveState } from './state.js';
import { outputPercent, percentFromAxis, leverPercentFromAngle, curveOutput, applyDeadzone } from './arithmetic.js';
import { updateZarnLiveUi } from './display.js';

export function calculateZarnOutputPercent(leverPercent = zarnLive.inputPercent) {
  return outputPercent(leverPercent, {
    deadzone: zarnLive.deadzone, points: curveState.curvePoints, reversed: zarnLive.invertedAxis,
  });
}

export function zarnPercentFromAxis(axis = zarnLive.axis) {
  return percentFromAxis(axis);
}

export function axisPercentFromAngles(angle) {
  return leverPercentFromAngle(angle, zarnLive);
}

export function applyDeadzonePercent(percent) {
  return applyDeadzone(percent, zarnLive.deadzone);
}

export function curveOutputPercent(percent) {
  return curveOutput(percent, curveState.curvePoints);
}

export function refreshZarnOutputFromCurrentSettings() {
  zarnLive.percent = calculateZarnOutputPercent(zarnLive.inputPercent);
  updateZarnLiveUi();
}

export const refreshZarnCurveOutput = refreshZarnOutputFromCurrentSettings;
