import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  angleDelta12, median, axisFromPercent, percentFromAxis, deadzonePercentFromAxis, leverPercentFromAngle,
  applyDeadzone, outputPercent, chartYFromPercent, chartPercentFromX, chartOutputPercentFromY,
} from '../../src/handbrake/arithmetic.js';
import { defaultCurveProfiles } from '../../src/handbrake/curve.js';

test('angle differences take the short way round the sensor', () => {
  const cases = [[4090, 5, 11], [5, 4090, -11], [0, 2047, 2047], [0, 2048, -2048], [100, 100, 0], [4095, 0, 1]];
  for (const [from, to, want] of cases) assert.equal(angleDelta12(from, to), want, `${from} -> ${to}`);
});

test('median is the upper middle element', () => {
  assert.equal(median([8, 1, 7, 2, 6, 3, 5, 4]), 5);
  assert.equal(median([3, 1, 2]), 2);
  assert.equal(median([]), 0);
});

test('percent and axis conversions', () => {
  const cases = [[1, 655], [4, 2621], [30, 19661], [45, 29491], [100, 65535], [-5, 0], [150, 65535], [Number.NaN, 0]];
  for (const [percent, axis] of cases) assert.equal(axisFromPercent(percent), axis, String(percent));
  assert.equal(Math.round(percentFromAxis(29491)), 45);
  assert.equal(percentFromAxis(70000), 100);
  assert.equal(deadzonePercentFromAxis(axisFromPercent(40)), 30, 'a device deadzone above 30 % reads as 30 %');
  assert.equal(deadzonePercentFromAxis(2621), 4);
  assert.equal(chartYFromPercent(50), 119);
  assert.equal(chartPercentFromX(400), 100);
  assert.equal(chartOutputPercentFromY(0), 100);
});

test('lever percentage from the sensor angle', () => {
  const uncalibrated = { calibrationValid: false, bootRestAngle: 1000, restAngle: 0, pulledAngle: 0 };
  const falling = { calibrationValid: true, restAngle: 3000, pulledAngle: 2000, bootRestAngle: 0 };
  const wrapping = { calibrationValid: true, restAngle: 4000, pulledAngle: 200, bootRestAngle: 0 };
  const zeroSpan = { calibrationValid: true, restAngle: 500, pulledAngle: 500, bootRestAngle: 0 };
  const cases = [
    [uncalibrated, 1512, 50, 'without calibration 1024 counts make 100 %'],
    [uncalibrated, 900, 0, 'travel in the wrong direction'],
    [uncalibrated, 3000, 100, 'beyond the travel'],
    [falling, 2500, 50, 'calibrated in the falling direction still rises'],
    [falling, 3100, 0, 'falling calibration, wrong way'],
    [wrapping, 52, 50, 'a pull across 4095/0'],
    [zeroSpan, 1012, 50, 'a zero span falls back to 1024'],
  ];
  for (const [calibration, angle, want, name] of cases) {
    assert.ok(Math.abs(leverPercentFromAngle(angle, calibration) - want) < 1e-9, name);
  }
});

test('output through deadzone, curve and reverse', () => {
  const { linear, progressive } = defaultCurveProfiles();
  const dz4 = axisFromPercent(4);
  assert.equal(applyDeadzone(4, dz4), 0);
  assert.equal(applyDeadzone(52, dz4), 50);
  assert.equal(applyDeadzone('x', dz4), 0);
  assert.equal(applyDeadzone(52, axisFromPercent(40)), (52 - 30) * 100 / 70, 'the device deadzone is used as 30 %');
  const cases = [
    [{ deadzone: 0, points: linear, reversed: false }, 50, 50],
    [{ deadzone: 0, points: linear, reversed: true }, 25, 75],
    [{ deadzone: dz4, points: linear, reversed: false }, 2, 0],
    [{ deadzone: 0, points: progressive, reversed: false }, 0, 0],
    [{ deadzone: 0, points: progressive, reversed: false }, 100, 100],
    [{ deadzone: 0, points: progressive, reversed: false }, 50, 40],
  ];
  for (const [settings, lever, want] of cases) {
    assert.equal(outputPercent(lever, settings), want, `${lever} % ${JSON.stringify({ ...settings, points: undefined })}`);
  }
});
