// Live axis display: connection marks, gauge, chart overlay, sensor panels, scope and device card.
import { t, currentLanguage } from './frame.js';
import { zarnLive, curveState } from './state.js';
import {
  clamp, applyDeadzone, curveOutput, chartYFromPercent, chartXFromPercent, deadzonePercentFromAxis,
} from './arithmetic.js';

export const PELLOR_SCOPE_SAMPLES = 24;
export const PELLOR_SCOPE_WIDTH = 64;
export const PELLOR_SCOPE_FRAME_MS = 32;
const WAVE_PATTERN = [0, -0.34, 0.58, -0.82, 0.28, 0.74, -0.54, 0.16, -0.24, 0.46];
const MOTION_THRESHOLD = 0.16;
export const pellorFlatlinePoints = '0,11 64,11';

const q = (selector) => (typeof document === 'undefined' ? null : document.querySelector(selector));
const qa = (selector) => (typeof document === 'undefined' ? [] : Array.from(document.querySelectorAll(selector)));
const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

let zarnConnectionUiKey = '';
// The live loop's reading interval, given by the transport: a motion shows until the next reading is due.
let liveReadingMs = 0;
let kavoDeviceVisible = false;
const pellorTelemetry = { lastInputPercent: null, energy: 0, motionUntil: 0, tick: 0, samples: new Array(PELLOR_SCOPE_SAMPLES).fill(0) };
let pellorScopeTimer = null;

// The element lookups of one live tick, cached; the markup never replaces them.
let liveElements = null;
// What the live redraw last wrote, by field. Nothing else writes these fields, so a reply that changes
// nothing is told apart here, without reading texts and attributes back from the page.
let drawn = {};
function changed(field, value) {
  if (drawn[field] === value) return false;
  drawn[field] = value;
  return true;
}
function live() {
  if (!liveElements || !liveElements.gauge?.isConnected) {
    drawn = {};
    liveElements = {
      gauge: q('.zarn-axis-gauge'),
      readout: q('[data-zarn-axis-readout]'),
      calibrationButton: q('[data-zarn-calibration-start]'),
      status: q('[data-zarn-calibration-status]'),
      detail: q('[data-zarn-calibration-detail]'),
      response: q('[data-axis-response]'),
      rawGuide: q('[data-curve-raw-guide]'),
      rawMarker: q('[data-curve-raw-marker]'),
      livePoint: q('[data-curve-live-point]'),
      tooltip: q('[data-curve-live-tooltip]'),
    };
  }
  return liveElements;
}

// A write of the same value still has the page laid out and painted again; the live loop writes often.
export function setTextIfChanged(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}
export function setAttrIfChanged(el, name, value) {
  if (el && el.getAttribute(name) !== value) el.setAttribute(name, value);
}

// The two screen-reader lines are kept as how they were written (a text key, or a text that has none,
// such as the program's own error), so that the language pass writes them again in the new language.
const liveTextSources = {
  calibrationStatus: () => t('zarn.sensorWaiting'),
  calibrationDetail: () => t('zarn.liveAxis'),
};
let liveTextsLanguage = null;

// render: a function giving the text in the active language, or a fixed text.
export function setZarnLiveText(field, render) {
  const source = typeof render === 'function' ? render : () => String(render ?? '');
  liveTextSources[field] = source;
  zarnLive[field] = source();
}

export function zarnText(key, params) {
  return () => t(key, params);
}

function refreshLiveTextsForLanguage() {
  const language = currentLanguage();
  if (language === liveTextsLanguage) return;
  liveTextsLanguage = language;
  for (const [field, source] of Object.entries(liveTextSources)) zarnLive[field] = source();
}

export function isZarnScreenActive() {
  return Boolean(q('.zarn-screen')?.classList.contains('active'));
}

export function resetZarnConnectionUiKey() {
  zarnConnectionUiKey = '';
}

export function updateZarnLiveUi() {
  scopeFrame.liveDrawn = true;
  updateZarnConnectionUi();
  updateZarnGauge();
  refreshLiveTextsForLanguage();
  if (!zarnLive.calibrationRunning && !zarnLive.calibrationResultActive) {
    if (zarnLive.connected) {
      setZarnLiveText('calibrationStatus', zarnText('zarn.liveAxis'));
      setZarnLiveText('calibrationDetail', zarnText('zarn.liveMapped', {
        input: Math.round(num(zarnLive.inputPercent)), output: Math.round(num(zarnLive.percent)),
      }));
    } else {
      if (!zarnLive.calibrationStatus) setZarnLiveText('calibrationStatus', zarnText('zarn.sensorWaiting'));
      setZarnLiveText('calibrationDetail', zarnText('zarn.liveAxis'));
    }
  }
  updateZarnCalibrationUi();
}

export function gaugeGeometry(percent) {
  const p = clamp(num(percent), 0, 100);
  return { percent: p, angle: -140 + 2.8 * p };
}

export function updateZarnGauge(percent = zarnLive.percent) {
  const { percent: p, angle } = gaugeGeometry(percent);
  zarnLive.percent = p;
  const { gauge, readout } = live();
  const n = Math.round(p);
  if (readout && changed('readout', n)) readout.textContent = `%${n}`;
  if (gauge && changed('gauge', p)) {
    gauge.style.setProperty('--axis-angle', `${angle}deg`);
    gauge.style.setProperty('--axis-percent', p.toFixed(2));
    setAttrIfChanged(gauge, 'aria-label', `Analog eksen yüzde ${n}`);
  }
}

// Chart overlay of the live reading: the page's own curve computation, never the reverse switch.
export function liveOverlayGeometry(leverPercent, deadzone, points) {
  const raw = clamp(num(leverPercent), 0, 100);
  const c = applyDeadzone(raw, deadzone);
  const x = chartXFromPercent(c);
  const rawX = chartXFromPercent(raw);
  const out = curveOutput(c, points);
  const y = chartYFromPercent(out);
  return {
    raw,
    out,
    guide: `M${rawX.toFixed(1)} 33V205`,
    marker: `M${rawX.toFixed(1)} 205L${(rawX - 4).toFixed(1)} 213H${(rawX + 4).toFixed(1)}Z`,
    cx: x.toFixed(1),
    cy: y.toFixed(1),
    tooltip: `Ham ${Math.round(raw)} → Eğri ${Math.round(out)}`,
    left: ((x / 320) * 100).toFixed(2),
    top: ((y / 245) * 100).toFixed(2),
    // The box opens from the point toward the middle of the plot, so it stays inside the grid and
    // off the axis labels, the captions and the texts above and below the chart.
    toward: `${y > 119 ? 'above' : 'below'} ${x > 168.5 ? 'left' : 'right'}`,
  };
}

export function updateZarnCalibrationUi() {
  const el = live();
  if (el.calibrationButton) {
    // The language pass writes this text too.
    setTextIfChanged(el.calibrationButton, t(zarnLive.calibrationRunning ? 'zarn.calibrating' : 'zarn.calibration'));
    if (changed('calibrating', zarnLive.calibrationRunning)) el.calibrationButton.disabled = zarnLive.calibrationRunning;
  }
  const status = zarnLive.calibrationStatus || t(zarnLive.connected ? 'zarn.liveAxis' : 'zarn.sensorWaiting');
  if (el.status && changed('status', status)) el.status.textContent = status;
  const detail = zarnLive.calibrationDetail || t('zarn.liveAxis');
  if (el.detail && changed('detail', detail)) el.detail.textContent = detail;
  // The overlay follows the lever, the dead zone and the curve; the curve is replaced, never edited in place.
  const { inputPercent, deadzone } = zarnLive;
  const { curvePoints } = curveState;
  const last = drawn.overlay;
  if (last && last.inputPercent === inputPercent && last.deadzone === deadzone && last.curvePoints === curvePoints) return;
  drawn.overlay = { inputPercent, deadzone, curvePoints };
  const g = liveOverlayGeometry(inputPercent, deadzone, curvePoints);
  if (el.response) {
    el.response.style.setProperty('--raw-percent', g.raw.toFixed(2));
    setAttrIfChanged(el.response, 'aria-label',
      `Ham kol yüzde ${Math.round(g.raw)}, ölü bölge yüzde ${deadzonePercentFromAxis(deadzone)}`);
  }
  setAttrIfChanged(el.rawGuide, 'd', g.guide);
  setAttrIfChanged(el.rawMarker, 'd', g.marker);
  setAttrIfChanged(el.livePoint, 'cx', g.cx);
  setAttrIfChanged(el.livePoint, 'cy', g.cy);
  if (el.tooltip) {
    setTextIfChanged(el.tooltip, g.tooltip);
    el.tooltip.style.left = `${g.left}%`;
    el.tooltip.style.top = `${g.top}%`;
    setAttrIfChanged(el.tooltip, 'data-toward', g.toward);
  }
}

export function updateZarnConnectionUi(connected = zarnLive.connected) {
  zarnLive.connected = Boolean(connected);
  if (zarnLive.connected) kavoDeviceVisible = true;
  // The language is part of the key, so that the language pass, which only asks for a redraw, gets
  // the marks in the new language.
  const key = [zarnLive.connected ? '1' : '0', zarnLive.firmware, zarnLive.updateAvailable ? '1' : '0',
    zarnLive.latestFirmware, kavoDeviceVisible ? '1' : '0', currentLanguage()].join('|');
  if (key === zarnConnectionUiKey) return;
  zarnConnectionUiKey = key;
  const on = zarnLive.connected;
  const screen = q('.zarn-screen');
  screen?.classList.toggle('zarn-connected', on);
  screen?.classList.toggle('zarn-disconnected', !on);
  for (const mark of qa('[data-zarn-connection]')) mark.textContent = t(on ? 'zarn.connected' : 'zarn.disconnected');
  for (const fw of qa('[data-zarn-fw]')) fw.textContent = on ? zarnLive.firmware : '--';
  for (const dot of qa('[data-zarn-status-dot]')) dot.classList.toggle('connected', on);
  for (const line of qa('[data-zarn-update]')) line.hidden = !(on && zarnLive.updateAvailable);
  updateKavoDeviceCard();
  updatePellorStatus();
}

export function formatTemperature(value) {
  if (value === null || value === undefined || !Number.isFinite(Number(value))) return '--°C';
  return `${Math.round(Number(value) / 10)}°C`;
}

export function magneticFieldKey(status) {
  const m = status & 0x38;
  if (m & 0x10) return 'signal.weak';
  if (m & 0x08) return 'signal.strong';
  if (m & 0x20) return 'status.excellent';
  return 'signal.notDetected';
}

export function updatePellorStatus() {
  for (const panel of qa('.pellor-status')) {
    const cpu = panel.querySelector('[data-metric="cpu"] strong');
    if (cpu) cpu.textContent = zarnLive.connected ? formatTemperature(zarnLive.cpuTemperature) : '--°C';
    const field = panel.querySelector('[data-metric="magnetic-field"] strong');
    if (field) field.textContent = zarnLive.connected ? t(magneticFieldKey(zarnLive.status)) : '--';
  }
}

export function resetPellorTelemetry() {
  pellorTelemetry.lastInputPercent = null;
  pellorTelemetry.energy = 0;
  pellorTelemetry.motionUntil = 0;
  pellorTelemetry.samples = new Array(PELLOR_SCOPE_SAMPLES).fill(0);
}

export function pushPellorSample(sample) {
  pellorTelemetry.samples.push(sample);
  while (pellorTelemetry.samples.length > PELLOR_SCOPE_SAMPLES) pellorTelemetry.samples.shift();
}

export function motionEnergy(change) {
  return change > MOTION_THRESHOLD ? clamp(change * 5.2, 1.2, 9) : 0;
}

export function setLiveReadingInterval(ms) {
  liveReadingMs = ms;
}

export function capturePellorMotion(percent, now = Date.now()) {
  if (!zarnLive.connected || !Number.isFinite(percent)) {
    resetPellorTelemetry();
    return;
  }
  const last = pellorTelemetry.lastInputPercent;
  const change = last === null ? 0 : Math.abs(percent - last);
  pellorTelemetry.lastInputPercent = percent;
  const energy = motionEnergy(change);
  pellorTelemetry.energy = energy;
  pellorTelemetry.motionUntil = energy > 0 ? now + liveReadingMs + PELLOR_SCOPE_FRAME_MS : 0;
  // The scope's timer stops on a flat trace; motion starts it again.
  if (energy > 0 && pellorScopeTimer === null && isZarnScreenActive()) runPellorScopeTimer();
}

function runPellorScopeTimer() {
  pellorScopeTimer = setInterval(() => updatePellorTelemetry(), PELLOR_SCOPE_FRAME_MS);
}

export function pellorScopePoints(samples) {
  return samples.map((sample, i) => `${((i * PELLOR_SCOPE_WIDTH) / (PELLOR_SCOPE_SAMPLES - 1)).toFixed(1)},${clamp(11 - sample, 3, 19).toFixed(1)}`).join(' ');
}

export function updatePellorTelemetry(now = Date.now()) {
  if (!isZarnScreenActive() || !zarnLive.connected) return;
  if (!Number.isFinite(zarnLive.inputPercent)) {
    resetPellorTelemetry();
  } else if (now < pellorTelemetry.motionUntil && pellorTelemetry.energy > 0) {
    pushPellorSample(WAVE_PATTERN[pellorTelemetry.tick % WAVE_PATTERN.length] * clamp(pellorTelemetry.energy, 0, 9));
    pellorTelemetry.tick += 1;
  } else {
    pellorTelemetry.energy = 0;
    pellorTelemetry.motionUntil = 0;
    pushPellorSample(0);
  }
  const points = pellorScopePoints(pellorTelemetry.samples) || pellorFlatlinePoints;
  const active = zarnLive.connected && pellorTelemetry.energy > 0;
  drawScopeInFrameOfItsOwn({ points, active });
  // Every further frame of a flat trace would be the same picture.
  if (!active && pellorTelemetry.samples.every((sample) => sample === 0)) {
    clearInterval(pellorScopeTimer);
    pellorScopeTimer = null;
  }
}

// Without compositing, WebKit paints what changed in one rendering update as one rectangle around all
// of it: a scope frame drawn in the same update as a live redraw repaints everything between the sensor
// panel and the chart. So the scope's frame waits for an animation frame in which the live loop drew
// nothing, for at most two frames; the live redraw itself is never held back.
const SCOPE_FRAME_MAX_WAIT = 2;
const scopeFrame = { waiting: null, requested: false, waited: 0, liveDrawn: false };

function drawScopeInFrameOfItsOwn(picture) {
  if (typeof requestAnimationFrame !== 'function') {
    drawScope(picture);
    return;
  }
  scopeFrame.waiting = picture;
  if (scopeFrame.requested) return;
  scopeFrame.requested = true;
  requestAnimationFrame(drawWaitingScopeFrame);
}

function drawWaitingScopeFrame() {
  scopeFrame.requested = false;
  const picture = scopeFrame.waiting;
  if (!picture) return;
  const liveDrawn = scopeFrame.liveDrawn;
  scopeFrame.liveDrawn = false;
  if (liveDrawn && scopeFrame.waited < SCOPE_FRAME_MAX_WAIT) {
    scopeFrame.waited += 1;
    drawScopeInFrameOfItsOwn(picture);
    return;
  }
  scopeFrame.waiting = null;
  scopeFrame.waited = 0;
  drawScope(picture);
}

function drawScope({ points, active }) {
  for (const scope of qa('[data-pellor-scope]')) {
    scope.classList.toggle('active', active);
    setAttrIfChanged(scope.querySelector('[data-pellor-wave]'), 'points', points);
  }
}

export function startPellorScopeAnimation() {
  clearInterval(pellorScopeTimer);
  pellorScopeTimer = null;
  if (!isZarnScreenActive() || !zarnLive.connected) {
    resetPellorTelemetry();
    return;
  }
  runPellorScopeTimer();
  updatePellorTelemetry();
}

export function stopPellorScopeAnimation() {
  clearInterval(pellorScopeTimer);
  pellorScopeTimer = null;
  scopeFrame.waiting = null;
  resetPellorTelemetry();
}

export function setKavoDeviceVisible(visible) {
  kavoDeviceVisible = Boolean(visible) || kavoDeviceVisible;
  if (typeof document !== 'undefined') document.body?.classList.toggle('kavo-device-visible', kavoDeviceVisible);
  updateKavoDeviceCard();
}

export function isKavoDeviceVisible() {
  return kavoDeviceVisible;
}

export function updateKavoDeviceCard() {
  const card = q('[data-device-id="zarn-handbrake"]');
  if (!card) return;
  const on = zarnLive.connected;
  if (on) kavoDeviceVisible = true;
  document.body.classList.toggle('kavo-device-visible', kavoDeviceVisible);
  card.hidden = !kavoDeviceVisible;
  card.classList.toggle('connected', on);
  card.classList.toggle('disconnected', !on);
  card.classList.toggle('update-available', on && zarnLive.updateAvailable);
  const mark = card.querySelector('.device-connection mark');
  if (mark) mark.textContent = t(on ? 'status.connected' : 'status.notConnected');
  card.querySelector('.device-connection .dot')?.classList.toggle('connected', on);
  const update = card.querySelector('.device-update');
  if (update) {
    update.hidden = !(on && zarnLive.updateAvailable);
    const updateMark = update.querySelector('mark');
    if (updateMark) updateMark.textContent = zarnLive.latestFirmware ? `${t('status.updateAvailable')} ${zarnLive.latestFirmware}` : t('status.updateAvailable');
    const strong = update.querySelector('strong');
    if (strong) strong.textContent = `${t('status.currentFw')}: ${on ? zarnLive.firmware : '--'}`;
  }
  const counter = q('.device-counter strong');
  if (counter) counter.textContent = on ? '1' : '0';
}
