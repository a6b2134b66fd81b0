// Pull-and-release detection and the end points of a calibration capture. No state beyond the
// capture record the caller holds, no DOM.
import { angleDelta12, median, clamp, ZARN_DEFAULT_TRAVEL_COUNTS } from './arithmetic.js';

export const CALIBRATION_MAX_SAMPLES = 900;
export const MIN_PULL_COUNTS = 4;
export const MIN_FINISH_SAMPLES = 6;
export const NOT_ENOUGH_SAMPLES_TEXT = 'not enough Zarn samples';

export function createCapture() {
  return { samples: [], restReference: null, maxTravel: 0, pulled: false, released: false, maxPercent: 0 };
}

// One loop round. Answers false when the sample was not taken (sensor not ready).
export function recordSample(capture, { ready, rawAngle, inputPercent }) {
  if (!ready) return false;
  const angle = rawAngle & 0x0fff;
  if (capture.samples.length < CALIBRATION_MAX_SAMPLES) capture.samples.push(angle);
  capture.maxPercent = Math.max(capture.maxPercent, Number(inputPercent) || 0);
  if (capture.restReference === null && capture.samples.length >= 8) {
    capture.restReference = median(capture.samples.slice(0, 8)) & 0x0fff;
  }
  if (capture.restReference === null) return true;
  const distance = Math.abs(angleDelta12(capture.restReference, angle));
  capture.maxTravel = Math.max(capture.maxTravel, distance);
  if (capture.maxTravel >= MIN_PULL_COUNTS) capture.pulled = true;
  const releaseThreshold = Math.max(3, Math.round(capture.maxTravel * 0.12));
  if (capture.pulled && distance <= releaseThreshold && capture.samples.length >= 12) capture.released = true;
  return true;
}

// Rest and farthest angle of a capture; throws when there are too few samples.
export function calibrationEndPoints(samples) {
  if (samples.length < MIN_FINISH_SAMPLES) throw new Error(NOT_ENOUGH_SAMPLES_TEXT);
  const rest = median(samples.slice(0, Math.min(10, samples.length))) & 0x0fff;
  let pulled = rest;
  let travel = 0;
  for (const sample of samples) {
    const distance = Math.abs(angleDelta12(rest, sample));
    if (distance > travel) {
      travel = distance;
      pulled = sample & 0x0fff;
    }
  }
  return { rest, pulled, travel, pulledEnough: travel >= MIN_PULL_COUNTS };
}

export function measuredPullPercent(maxPercent, travel) {
  return Math.round(clamp(Math.max(maxPercent, Math.round((travel / ZARN_DEFAULT_TRAVEL_COUNTS) * 100)), 0, 100));
}
