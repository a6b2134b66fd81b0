// Response-curve editor: the chart's points, grid and path, profiles, point count and point dragging.
import { curveState, axisState } from './state.js';
import {
  copyCurve, resampleCurve, curveAtCount, gridPaths, smoothCurvePath, constrainCurvePoint,
  MIN_CURVE_POINTS, MAX_CURVE_POINTS,
} from './curve.js';
import { clamp } from './arithmetic.js';
import { refreshZarnCurveOutput } from './output.js';
import { scheduleZarnCurveSync } from './device-sync.js';
import { setAxisSettingsDirty } from './axis-status.js';
import { callHook } from './hooks.js';

const SVG_NS = 'http://www.w3.org/2000/svg';
const q = (selector) => (typeof document === 'undefined' ? null : document.querySelector(selector));
const qa = (selector) => (typeof document === 'undefined' ? [] : Array.from(document.querySelectorAll(selector)));

export function renderGrid(count) {
  const { horizontal, vertical } = gridPaths(count);
  q('.chart-grid-horizontal')?.setAttribute('d', horizontal);
  q('.chart-grid-vertical')?.setAttribute('d', vertical);
}

export function renderCurvePointNodes(count) {
  const group = q('.curve-points');
  if (!group) return;
  const circles = [];
  for (let i = 0; i < count; i += 1) {
    const circle = document.createElementNS(SVG_NS, 'circle');
    circle.setAttribute('data-point-index', String(i));
    circle.setAttribute('r', '8');
    circles.push(circle);
  }
  group.replaceChildren(...circles);
}

export function applyCurve(points) {
  curveState.curvePoints = curveAtCount(points, curveState.curvePointCount);
  curveState.curvePointCount = curveState.curvePoints.length;
  const count = curveState.curvePointCount;
  if (qa('.curve-points circle[data-point-index]').length !== count) renderCurvePointNodes(count);
  renderGrid(count);
  q('.curve-line')?.setAttribute('d', smoothCurvePath(curveState.curvePoints));
  qa('.curve-points circle[data-point-index]').forEach((circle, i) => {
    const point = curveState.curvePoints[i];
    if (!point) return;
    circle.setAttribute('cx', String(point.x));
    circle.setAttribute('cy', String(point.y));
  });
  refreshZarnCurveOutput();
  scheduleZarnCurveSync();
}

export function setActiveCurveProfile(name) {
  curveState.activeCurveProfile = name;
  for (const button of qa('[data-curve-profile]')) button.classList.toggle('active', button.dataset.curveProfile === name);
  const reset = q('.curve-reset');
  if (reset) reset.hidden = !(name === 'custom1' || name === 'custom2');
  const increase = q('[data-curve-resolution="increase"]');
  const decrease = q('[data-curve-resolution="decrease"]');
  if (increase) increase.disabled = curveState.curvePointCount >= MAX_CURVE_POINTS;
  if (decrease) decrease.disabled = curveState.curvePointCount <= MIN_CURVE_POINTS;
}

export function profileCurve(name) {
  const points = curveState.curveProfiles[name];
  if (!points) return;
  applyCurve(copyCurve(points));
  setActiveCurveProfile(name);
}

export function editableCurveProfile() {
  return curveState.activeCurveProfile === 'custom2' ? 'custom2' : 'custom1';
}

export function updateCurveResolution(direction) {
  const next = clamp(curveState.curvePointCount + direction, MIN_CURVE_POINTS, MAX_CURVE_POINTS);
  if (next === curveState.curvePointCount) return;
  const target = editableCurveProfile();
  curveState.curvePointCount = next;
  const curve = resampleCurve(curveState.curvePoints, next);
  curveState.curveProfiles[target] = copyCurve(curve);
  applyCurve(curve);
  setActiveCurveProfile(target);
}

function curveEdited() {
  scheduleZarnCurveSync();
  setAxisSettingsDirty(true);
  callHook('curveChanged');
}

export function chooseCurveProfile(name) {
  if (!curveState.curveProfiles[name]) return;
  profileCurve(name);
  curveEdited();
}

export function changeCurveResolution(direction) {
  updateCurveResolution(direction);
  curveEdited();
}

export function resetCustomCurve() {
  const target = curveState.activeCurveProfile === 'custom2' ? 'custom2' : 'custom1';
  curveState.curveProfiles[target] = resampleCurve(curveState.curveProfiles.linear, curveState.curvePointCount);
  profileCurve(target);
  curveEdited();
}

export function pointFromPointer(event) {
  const chart = q('.curve-chart');
  if (!chart) return null;
  const rect = chart.getBoundingClientRect();
  const box = chart.viewBox?.baseVal;
  if (!rect.width || !rect.height || !box || !box.width || !box.height) return null;
  return {
    x: box.x + ((event.clientX - rect.left) / rect.width) * box.width,
    y: box.y + ((event.clientY - rect.top) / rect.height) * box.height,
  };
}

function heldCircle() {
  return q(`.curve-points circle[data-point-index="${curveState.activeCurvePointIndex}"]`);
}

function onChartPointerDown(event) {
  const circle = event.target instanceof Element ? event.target.closest('[data-point-index]') : null;
  if (!circle || !circle.closest('.curve-points')) return;
  event.preventDefault();
  const index = Number(circle.getAttribute('data-point-index'));
  const point = curveState.curvePoints[index];
  const pointer = pointFromPointer(event);
  curveState.activeCurvePointIndex = index;
  curveState.activeCurvePointerOffset = point && pointer ? { x: point.x - pointer.x, y: point.y - pointer.y } : { x: 0, y: 0 };
  curveState.editingCurveProfile = editableCurveProfile();
  curveState.curveProfiles[curveState.editingCurveProfile] = copyCurve(curveState.curvePoints);
  setActiveCurveProfile(curveState.editingCurveProfile);
  circle.classList.add('dragging');
  circle.setAttribute('r', '10');
  q('[data-axis-response]')?.classList.add('is-inspecting-live');
  try { circle.setPointerCapture?.(event.pointerId); } catch { /* a synthetic pointer has no capture */ }
}

function onPointerMove(event) {
  if (curveState.activeCurvePointIndex === null) return;
  const pointer = pointFromPointer(event);
  if (!pointer) return;
  const index = curveState.activeCurvePointIndex;
  const offset = curveState.activeCurvePointerOffset;
  const points = copyCurve(curveState.curvePoints);
  points[index] = constrainCurvePoint(points, index, { x: pointer.x + offset.x, y: pointer.y + offset.y });
  applyCurve(points);
  curveState.curveProfiles[curveState.editingCurveProfile] = copyCurve(curveState.curvePoints);
  setActiveCurveProfile(curveState.editingCurveProfile);
}

function onPointerUp() {
  if (curveState.activeCurvePointIndex === null) return;
  const circle = heldCircle();
  circle?.classList.remove('dragging');
  circle?.setAttribute('r', '8');
  q('[data-axis-response]')?.classList.remove('is-inspecting-live');
  curveState.activeCurvePointIndex = null;
  curveState.activeCurvePointerOffset = { x: 0, y: 0 };
  curveState.editingCurveProfile = null;
  scheduleZarnCurveSync({ immediate: true });
  setAxisSettingsDirty(true);
  callHook('curveChanged');
}

export function installCurveEditor() {
  const chart = q('.curve-chart');
  if (!chart || !q('.curve-line') || !q('.curve-points circle[data-point-index]')) return;
  chart.addEventListener('pointerdown', onChartPointerDown);
  document.addEventListener('pointermove', onPointerMove);
  document.addEventListener('pointerup', onPointerUp);
  document.addEventListener('pointercancel', onPointerUp);
}

// Applying a snapshot must not send the curve; the caller clears the flag afterwards.
export function withCurveSyncSuppressed(fn) {
  axisState.suppressCurveSync = true;
  try {
    return fn();
  } finally {
    axisState.suppressCurveSync = false;
  }
}
