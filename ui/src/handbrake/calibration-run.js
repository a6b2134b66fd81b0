// The calibration in progress, as the transport sees it: it raises the measured maximum with every
// sensor reply and marks the run lost when the handbrake goes away.
import { zarnLive } from './state.js';

let currentRun = null;

export function calibrationRun() {
  return currentRun;
}

export function setCalibrationRun(run) {
  currentRun = run;
}

export function noteCalibrationSensorReply() {
  if (currentRun && !currentRun.lost) {
    zarnLive.calibrationMaxPercent = Math.max(zarnLive.calibrationMaxPercent, Number(zarnLive.inputPercent) || 0);
  }
}

export function calibrationLost() {
  if (currentRun) currentRun.lost = true;
}
