import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createCapture, recordSample, calibrationEndPoints, measuredPullPercent, CALIBRATION_MAX_SAMPLES,
} from '../../src/handbrake/calibration-math.js';

function run(angles) {
  const capture = createCapture();
  const trace = angles.map((rawAngle) => {
    recordSample(capture, { ready: true, rawAngle, inputPercent: 0 });
    return { pulled: capture.pulled, released: capture.released };
  });
  return { capture, trace };
}

test('pull and release detection', () => {
  const rest = new Array(8).fill(1000);
  const cases = [
    { name: 'a 3-count wiggle is no pull', angles: [...rest, 1003, 1002, 1000, 1000, 1000], pulled: false, released: false },
    { name: 'a 4-count pull and return', angles: [...rest, 1004, 1001, 1000, 1000], pulled: true, released: true },
    { name: 'release needs 12 samples', angles: [...rest, 1100, 1000], pulled: true, released: false },
    { name: 'release within 12 % of the largest distance', angles: [...rest, 1200, 1200, 1200, 1024], pulled: true, released: true },
    { name: 'not back far enough', angles: [...rest, 1200, 1200, 1200, 1025], pulled: true, released: false },
    { name: 'a pull across 4095/0', angles: [...new Array(8).fill(4090), 30, 30, 4091, 4090], pulled: true, released: true },
  ];
  for (const c of cases) {
    const { capture } = run(c.angles);
    assert.equal(capture.pulled, c.pulled, `${c.name}: pulled`);
    assert.equal(capture.released, c.released, `${c.name}: released`);
  }
  const { trace } = run([...rest, 1004, 1001, 1000, 1000]);
  assert.deepEqual(trace.map((s) => s.released).indexOf(true), 11, 'released at the twelfth sample, not before');
});

test('samples are taken only while the sensor is ready, up to the cap', () => {
  const capture = createCapture();
  assert.equal(recordSample(capture, { ready: false, rawAngle: 5, inputPercent: 90 }), false);
  assert.equal(capture.samples.length, 0);
  assert.equal(capture.maxPercent, 0);
  for (let i = 0; i < CALIBRATION_MAX_SAMPLES + 50; i += 1) recordSample(capture, { ready: true, rawAngle: 0x1000 | i, inputPercent: i % 10 });
  assert.equal(capture.samples.length, CALIBRATION_MAX_SAMPLES);
  assert.equal(capture.samples[1], 1, 'angles are kept in 12 bits');
  assert.equal(capture.maxPercent, 9);
});

test('end points of a capture', () => {
  const cases = [
    { name: 'rest is the median of the first ten, pulled the farthest', samples: [1000, 1001, 999, 1000, 1000, 1002, 1000, 998, 1000, 1000, 1500, 1717, 1200, 1000],
      want: { rest: 1000, pulled: 1717, travel: 717, pulledEnough: true } },
    { name: 'equal distances keep the earlier sample', samples: [500, 500, 500, 500, 500, 500, 600, 400],
      want: { rest: 500, pulled: 600, travel: 100, pulledEnough: true } },
    { name: 'no movement', samples: [77, 77, 77, 77, 77, 77], want: { rest: 77, pulled: 77, travel: 0, pulledEnough: false } },
    { name: 'three counts are not a pull', samples: [77, 77, 77, 77, 77, 77, 80], want: { rest: 77, pulled: 80, travel: 3, pulledEnough: false } },
    { name: 'across the boundary', samples: [4090, 4090, 4090, 4090, 4090, 4090, 60], want: { rest: 4090, pulled: 60, travel: 66, pulledEnough: true } },
  ];
  for (const c of cases) assert.deepEqual(calibrationEndPoints(c.samples), c.want, c.name);
  assert.throws(() => calibrationEndPoints([1, 2, 3, 4, 5]), { message: 'not enough Zarn samples' });
});

test('measured pull percentage', () => {
  const cases = [[87.3, 717, 87], [0, 717, 70], [12, 2048, 100], [0, 0, 0]];
  for (const [maxPercent, travel, want] of cases) assert.equal(measuredPullPercent(maxPercent, travel), want, `${maxPercent}/${travel}`);
});
