// Response-curve geometry in chart units: profiles, resampling, drawing paths, drag limits, matching.
import { chartBounds, clamp, interpolateY, AXIS_MAX } from './arithmetic.js';

export const MIN_CURVE_POINTS = 5;
export const MAX_CURVE_POINTS = 8;
export const FIXED_PROFILES = ['progressive', 'linear', 'aggressive', 'soft'];
export const CUSTOM_PROFILES = ['custom1', 'custom2'];

const pts = (...pairs) => pairs.map(([x, y]) => ({ x, y }));

export function defaultCurveProfiles() {
  return {
    progressive: pts([45, 205], [107, 181], [169, 136], [231, 81], [292, 33]),
    linear: pts([45, 205], [107, 162], [169, 119], [231, 76], [292, 33]),
    aggressive: pts([45, 205], [92, 110], [151, 68], [224, 45], [292, 33]),
    soft: pts([45, 205], [108, 190], [176, 149], [238, 86], [292, 33]),
    custom1: pts([45, 205], [106, 172], [169, 115], [233, 64], [292, 33]),
    custom2: pts([45, 205], [96, 187], [164, 126], [236, 55], [292, 33]),
  };
}

export function copyCurve(points) {
  return points.map((point) => ({ x: point.x, y: point.y }));
}

export function resampleCurve(points, count) {
  const n = clamp(count, MIN_CURVE_POINTS, MAX_CURVE_POINTS);
  const width = chartBounds.maxX - chartBounds.minX;
  const out = [];
  for (let i = 0; i < n; i += 1) {
    const x = chartBounds.minX + (width * i) / (n - 1);
    out.push({ x, y: interpolateY(points, x) });
  }
  return out;
}

// A curve as the page applies it at a point count: its own points at their own count, else resampled;
// rounded to whole chart units either way.
export function curveAtCount(points, count) {
  return roundCurve(points.length === count ? points : resampleCurve(points, count));
}

const one = (value) => value.toFixed(1);

export function gridPaths(count) {
  let horizontal = '';
  let vertical = '';
  for (let i = 0; i < count; i += 1) {
    const t = count > 1 ? i / (count - 1) : 0;
    const y = chartBounds.minY + 172 * t;
    const x = chartBounds.minX + 247 * t;
    horizontal += `M${one(chartBounds.minX)} ${one(y)}H${one(chartBounds.maxX)}`;
    vertical += `M${one(x)} ${one(chartBounds.minY)}V${one(chartBounds.maxY)}`;
  }
  return { horizontal, vertical };
}

// A uniform Catmull-Rom spline through the points, as cubic Bézier segments.
export function smoothCurvePath(points) {
  if (points.length < 2) return '';
  let path = `M${points[0].x} ${points[0].y}`;
  for (let i = 0; i < points.length - 1; i += 1) {
    const p0 = points[i - 1] || points[i];
    const p1 = points[i];
    const p2 = points[i + 1];
    const p3 = points[i + 2] || p2;
    const c1x = p1.x + (p2.x - p0.x) / 6;
    const c1y = p1.y + (p2.y - p0.y) / 6;
    const c2x = p2.x - (p3.x - p1.x) / 6;
    const c2y = p2.y - (p3.y - p1.y) / 6;
    path += `C${one(c1x)} ${one(c1y)} ${one(c2x)} ${one(c2y)} ${p2.x} ${p2.y}`;
  }
  return path;
}

// The point keeps the minimum gap to each neighbour. Neighbours closer than twice that gap leave no
// such place; the point then stays strictly between them on whole chart units (coordinates are
// rounded after every move), or where it is when not even one unit lies between them.
export function constrainCurvePoint(points, index, point) {
  const prev = points[index - 1];
  const next = points[index + 1];
  let lower = prev ? prev.x + chartBounds.minGap : chartBounds.minX;
  let upper = next ? next.x - chartBounds.minGap : chartBounds.maxX;
  if (lower > upper) {
    lower = prev ? Math.floor(prev.x) + 1 : chartBounds.minX;
    upper = next ? Math.ceil(next.x) - 1 : chartBounds.maxX;
    if (lower > upper) {
      const current = points[index]?.x ?? point.x;
      lower = current;
      upper = current;
    }
  }
  return { x: clamp(point.x, lower, upper), y: clamp(point.y, chartBounds.minY, chartBounds.maxY) };
}

// A device curve is named after the fixed profile it holds as the page applied it, so a profile saved
// with its own unevenly spaced points keeps its name; fewer than 5 points match none.
export function matchingCurveProfile(points, profiles) {
  for (const name of FIXED_PROFILES) {
    const candidate = curveAtCount(profiles[name], points.length);
    if (candidate.length !== points.length) continue;
    const matches = candidate.every((c, i) => Math.abs(c.x - points[i].x) <= 2 && Math.abs(c.y - points[i].y) <= 2);
    if (matches) return name;
  }
  return 'custom1';
}

export function devicePointToChart(input, output) {
  return {
    x: Math.round(chartBounds.minX + (input / AXIS_MAX) * 247),
    y: Math.round(chartBounds.maxY - (output / AXIS_MAX) * 172),
  };
}

export function roundCurve(points) {
  return points.map((point) => ({ x: Math.round(point.x), y: Math.round(point.y) }));
}
