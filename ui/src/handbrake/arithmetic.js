// Axis arithmetic: sensor angles, axis units, percentages and chart units. No state, no DOM.
import { clamp } from './frame.js';

export { clamp };
export const ZARN_DEFAULT_TRAVEL_COUNTS = 1024;
export const AXIS_MAX = 65535;

export const chartBounds = Object.freeze({
  minX: 45, maxX: 292, minY: 33, maxY: 205, gridMinY: 33, gridMaxY: 205, minGap: 22,
});
const CHART_WIDTH = chartBounds.maxX - chartBounds.minX;
const CHART_HEIGHT = chartBounds.maxY - chartBounds.minY;


export function angleDelta12(from, to) {
  let d = (to - from) & 0x0fff;
  if (d > 2047) d -= 4096;
  return d;
}

export function median(values) {
  if (!values.length) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

export function percentFromAxis(axis) {
  return (clamp(Number(axis) || 0, 0, AXIS_MAX) / AXIS_MAX) * 100;
}

export function axisFromPercent(percent) {
  const p = clamp(Number(percent) || 0, 0, 100);
  return clamp(Math.round((p / 100) * AXIS_MAX), 0, AXIS_MAX);
}

export function deadzonePercentFromAxis(deadzone) {
  return clamp(Math.round(percentFromAxis(deadzone)), 0, 30);
}

export function chartYFromPercent(percent) {
  return chartBounds.maxY - (clamp(percent, 0, 100) / 100) * CHART_HEIGHT;
}

export function chartPercentFromX(x) {
  return ((clamp(x, chartBounds.minX, chartBounds.maxX) - chartBounds.minX) / CHART_WIDTH) * 100;
}

export function chartOutputPercentFromY(y) {
  return ((chartBounds.maxY - clamp(y, chartBounds.minY, chartBounds.maxY)) / CHART_HEIGHT) * 100;
}

export function chartXFromPercent(percent) {
  return chartBounds.minX + (clamp(percent, 0, 100) / 100) * CHART_WIDTH;
}

// calibration: { calibrationValid, restAngle, pulledAngle, bootRestAngle }
export function leverPercentFromAngle(angle, calibration) {
  const valid = Boolean(calibration.calibrationValid);
  const rest = valid ? calibration.restAngle : calibration.bootRestAngle;
  let span = valid ? angleDelta12(calibration.restAngle, calibration.pulledAngle) : ZARN_DEFAULT_TRAVEL_COUNTS;
  if (span === 0) span = ZARN_DEFAULT_TRAVEL_COUNTS;
  let travel = angleDelta12(rest, angle);
  if (span < 0) {
    span = -span;
    travel = -travel;
  }
  return clamp((clamp(travel, 0, span) / Math.max(span, 1)) * 100, 0, 100);
}

export function applyDeadzone(percent, deadzoneAxis) {
  const p = clamp(Number.isFinite(Number(percent)) ? Number(percent) : 0, 0, 100);
  const dz = deadzonePercentFromAxis(deadzoneAxis);
  if (p <= dz) return 0;
  return ((p - dz) * 100) / (100 - dz);
}

export function interpolateY(points, x) {
  const sorted = [...points].sort((a, b) => a.x - b.x);
  if (!sorted.length) return chartBounds.maxY;
  if (x <= sorted[0].x) return sorted[0].y;
  const last = sorted[sorted.length - 1];
  if (x >= last.x) return last.y;
  for (let i = 0; i < sorted.length - 1; i += 1) {
    const start = sorted[i];
    const end = sorted[i + 1];
    if (start.x <= x && x <= end.x) {
      const d = end.x - start.x || 1;
      return start.y + ((end.y - start.y) * (x - start.x)) / d;
    }
  }
  return last.y;
}

export function curveOutput(percent, points) {
  const x = chartXFromPercent(percent);
  return clamp(Math.round(chartOutputPercentFromY(interpolateY(points, x))), 0, 100);
}

// settings: { deadzone, points, reversed }
export function outputPercent(leverPercent, settings) {
  const c = curveOutput(applyDeadzone(leverPercent, settings.deadzone), settings.points);
  return settings.reversed ? 100 - c : c;
}
