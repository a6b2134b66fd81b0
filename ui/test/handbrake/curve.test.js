import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  resampleCurve, constrainCurvePoint, matchingCurveProfile, smoothCurvePath, gridPaths, defaultCurveProfiles,
} from '../../src/handbrake/curve.js';
import { interpolateY } from '../../src/handbrake/arithmetic.js';

const profiles = defaultCurveProfiles();

test('interpolation follows straight segments and holds at the ends', () => {
  const points = [{ x: 100, y: 200 }, { x: 50, y: 100 }, { x: 150, y: 50 }];
  const cases = [[0, 100], [50, 100], [75, 150], [125, 125], [200, 50], [100, 200]];
  for (const [x, want] of cases) assert.equal(interpolateY(points, x), want, `x ${x}`);
  assert.equal(interpolateY([{ x: 80, y: 60 }, { x: 80, y: 90 }], 80), 60, 'equal x at the first point');
});

test('resampling spaces points evenly within 5..8', () => {
  assert.deepEqual(resampleCurve(profiles.linear, 5).map((p) => p.x), [45, 106.75, 168.5, 230.25, 292]);
  assert.equal(resampleCurve(profiles.linear, 3).length, 5);
  assert.equal(resampleCurve(profiles.linear, 12).length, 8);
  const seven = resampleCurve(profiles.aggressive, 7);
  assert.equal(seven[0].y, 205);
  assert.equal(seven[6].y, 33);
});

test('a dragged point stays between its neighbours', () => {
  const curve = (...xs) => xs.map((x) => ({ x, y: 120 }));
  const cases = [
    { name: 'free move is kept 22 from each side', points: curve(45, 100, 200, 292), index: 1, to: 190, want: 178 },
    { name: 'left limit', points: curve(45, 100, 200, 292), index: 1, to: 10, want: 67 },
    { name: 'the first point can move but not past its neighbour', points: curve(45, 100, 200), index: 0, to: 120, want: 78 },
    { name: 'the last point is bounded by the chart', points: curve(45, 100, 200), index: 2, to: 400, want: 292 },
    { name: 'neighbours 30 apart: inside, off both', points: curve(45, 100, 110, 130), index: 2, to: 200, want: 129 },
    { name: 'neighbours 30 apart, pulled left', points: curve(45, 100, 110, 130), index: 2, to: 0, want: 101 },
    { name: 'neighbours one apart leave it where it is', points: curve(45, 100, 100, 101), index: 2, to: 150, want: 100 },
  ];
  for (const c of cases) {
    assert.equal(constrainCurvePoint(c.points, c.index, { x: c.to, y: 500 }).x, c.want, c.name);
    assert.equal(constrainCurvePoint(c.points, c.index, { x: c.to, y: 500 }).y, 205, `${c.name}: y clamped`);
  }
  // Every spacing of close neighbours, every pull: strictly between whenever there is room.
  for (let gap = 2; gap <= 50; gap += 1) {
    for (const to of [-100, 0, 99, 100 + gap / 2, 100 + gap, 300]) {
      const points = curve(45, 100, 100 + Math.floor(gap / 2), 100 + gap, 292);
      const x = Math.round(constrainCurvePoint(points, 2, { x: to, y: 100 }).x);
      assert.ok(x > 100 && x < 100 + gap, `gap ${gap}, pulled to ${to}: x ${x}`);
    }
  }
});

test('profile matching', () => {
  const shifted = (points, index, dy) => points.map((p, i) => (i === index ? { x: p.x, y: p.y + dy } : p));
  const roundedProgressive = resampleCurve(profiles.progressive, 5).map((p) => ({ x: Math.round(p.x), y: Math.round(p.y) }));
  const cases = [
    ['progressive', roundedProgressive],
    ['progressive', shifted(roundedProgressive, 2, 2)],
    ['custom1', shifted(roundedProgressive, 2, 3)],
    // A fixed profile chosen at its own count is applied, and stored, with its own points.
    ['aggressive', profiles.aggressive],
    ['soft', shifted(profiles.soft, 3, -2)],
    ['custom1', shifted(profiles.aggressive, 1, 3)],
    ['linear', resampleCurve(profiles.linear, 7)],
    ['soft', resampleCurve(profiles.soft, 8)],
    ['custom1', [{ x: 45, y: 205 }, { x: 169, y: 119 }, { x: 292, y: 33 }]],
  ];
  for (const [want, points] of cases) assert.equal(matchingCurveProfile(points, profiles), want, `${want} (${points.length})`);
});

test('drawing paths', () => {
  assert.equal(smoothCurvePath([{ x: 1, y: 1 }]), '');
  assert.equal(smoothCurvePath([{ x: 0, y: 0 }, { x: 60, y: 30 }]), 'M0 0C10.0 5.0 50.0 25.0 60 30');
  assert.equal(smoothCurvePath([{ x: 0, y: 0 }, { x: 60, y: 30 }, { x: 120, y: 0 }]),
    'M0 0C10.0 5.0 40.0 30.0 60 30C80.0 30.0 110.0 5.0 120 0');
  const grid = gridPaths(5);
  assert.equal(grid.horizontal, 'M45.0 33.0H292.0M45.0 76.0H292.0M45.0 119.0H292.0M45.0 162.0H292.0M45.0 205.0H292.0');
  assert.equal(grid.vertical, 'M45.0 33.0V205.0M106.8 33.0V205.0M168.5 33.0V205.0M230.3 33.0V205.0M292.0 33.0V205.0');
});
