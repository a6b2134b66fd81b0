// Calibration: the guided rest-and-pull capture, storing the end points and checking the result.
import {
  t, showSettingsNotice, sleep, currentLanguage, calibrationGuideCopyByLanguage, openLayer, closeLayer, isLayerOpen,
} from './frame.js';
import { zarnLive } from './state.js';
import { clamp, axisFromPercent } from './arithmetic.js';
import { ZARN_CMD, CALIBRATION_REJECTED_TEXT, calibrationPayload } from './protocol.js';
import { createCapture, recordSample, calibrationEndPoints, measuredPullPercent } from './calibration-math.js';
import {
  zarnHidCommand, hasZarnTransportOpen, connectZarnDevice, settleZarnLiveLoop, refreshZarnLiveSensor,
} from './transport.js';
import { applyZarnCalibrationReport, persistDeviceSettings, loadZarnDeviceSettings } from './axis-settings.js';
import { deadzoneInputPercent } from './deadzone.js';
import { deviceSettingsKnown } from './writes.js';
import { calibrationRun, setCalibrationRun } from './calibration-run.js';
import { updateZarnLiveUi, setZarnLiveText, zarnText, setTextIfChanged } from './display.js';
import { callHook } from './hooks.js';

export const ZARN_CALIBRATION_TIMEOUT_MS = 60000;
export const ZARN_CALIBRATION_SAMPLE_MS = 70;
export const ZARN_CALIBRATION_FINISH_PAUSE_MS = 280;
export const ZARN_CALIBRATION_HEALTH_PAUSE_MS = 160;

export function calibrationGuideText(key) {
  const table = currentLanguage() === 'tr' ? calibrationGuideCopyByLanguage.tr : calibrationGuideCopyByLanguage.en;
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key;
}

const q = (selector) => (typeof document === 'undefined' ? null : document.querySelector(selector));
const qa = (selector) => (typeof document === 'undefined' ? [] : Array.from(document.querySelectorAll(selector)));

let zarnCalibrationGuideStage = 'idle';
let capture = createCapture();

export function calibrationGuideStage() {
  return zarnCalibrationGuideStage;
}


// render gives the failure's text in the active language, so the status lines can follow a language change.
class CalibrationFailure extends Error {
  constructor(render) {
    super(render());
    this.render = render;
  }
}

const calibrationFailed = () => new CalibrationFailure(zarnText('zarn.calFailed'));

export function setCalibrationGuideSteps(active, done) {
  for (const item of qa('[data-calibration-step]')) {
    const name = item.getAttribute('data-calibration-step');
    item.classList.toggle('is-active', name === active);
    item.classList.toggle('is-done', done.includes(name));
  }
}

function guideMeter(percent) {
  const meter = q('[data-calibration-guide-meter]');
  const bar = meter?.querySelector('span') || meter;
  const width = `${clamp(Number(percent) || 0, 0, 100)}%`;
  if (bar && bar.style.width !== width) bar.style.width = width;
}

export function setCalibrationGuideStage(stage, errorText = '') {
  zarnCalibrationGuideStage = stage;
  const dialog = q('.calibration-guide-dialog');
  dialog?.classList.toggle('is-complete', stage === 'done');
  dialog?.classList.toggle('is-error', stage === 'error');
  const title = q('[data-calibration-guide-title]');
  const copy = q('[data-calibration-guide-copy]');
  const state = q('[data-calibration-guide-state]');
  const next = q('[data-calibration-guide-continue]');
  const close = q('[data-calibration-guide-close]');
  const set = (el, text) => { if (el) el.textContent = text; };
  const view = {
    capture: ['captureTitle', 'captureCopy', null, 'continue', !capture.released, true, 'measure', []],
    save: ['savingTitle', 'savingCopy', calibrationGuideText('savingTitle'), null, true, false, 'save', ['measure']],
    pellor: ['checkingTitle', 'checkingCopy', calibrationGuideText('checkingTitle'), null, true, false, 'pellor', ['measure', 'save']],
    done: ['doneTitle', 'doneCopy', t('zarn.calDone'), 'close', false, true, null, ['measure', 'save', 'pellor']],
    error: ['errorTitle', null, t('zarn.calFailed'), 'close', false, true, null, ['measure']],
  }[stage];
  if (!view) return;
  const [titleKey, copyKey, stateText, nextKey, nextDisabled, closeShown, active, done] = view;
  set(title, calibrationGuideText(titleKey));
  set(copy, copyKey ? calibrationGuideText(copyKey) : errorText || t('zarn.calFailed'));
  if (stateText !== null) set(state, stateText);
  if (next) {
    if (nextKey) next.textContent = calibrationGuideText(nextKey);
    next.disabled = nextDisabled;
  }
  if (close) close.hidden = !closeShown;
  setCalibrationGuideSteps(active, done);
  if (stage !== 'capture') guideMeter(100);
  else guideMeter(zarnLive.inputPercent);
}

const guideVisible = () => isLayerOpen('calibrationGuide');

export function openCalibrationGuideModal() {
  if (!openLayer('calibrationGuide')) return;
  setCalibrationGuideStage('capture');
}

export function closeCalibrationGuideModal({ force = false } = {}) {
  if (!guideVisible()) return false;
  if (!force && (zarnCalibrationGuideStage === 'save' || zarnCalibrationGuideStage === 'pellor')) return false;
  if (zarnCalibrationGuideStage === 'capture' && calibrationRun()) calibrationRun().aborted = true;
  closeLayer('calibrationGuide');
  zarnCalibrationGuideStage = 'idle';
  return true;
}

export function continueCalibrationGuide() {
  if (zarnCalibrationGuideStage === 'capture' && capture.released && calibrationRun()) {
    calibrationRun().continued = true;
    const next = q('[data-calibration-guide-continue]');
    if (next) next.disabled = true;
  } else if (zarnCalibrationGuideStage === 'done' || zarnCalibrationGuideStage === 'error') {
    closeCalibrationGuideModal({ force: true });
  }
}

export function recordZarnCalibrationSample() {
  if (!recordSample(capture, zarnLive)) return;
  zarnLive.calibrationSamples = capture.samples;
  zarnLive.calibrationMaxPercent = Math.max(zarnLive.calibrationMaxPercent, capture.maxPercent);
  if (capture.restReference === null) return;
  guideMeter(zarnLive.inputPercent);
  setTextIfChanged(q('[data-calibration-guide-readout]'), `%${Math.round(clamp(Number(zarnLive.inputPercent) || 0, 0, 100))}`);
  setTextIfChanged(q('[data-calibration-guide-state]'), calibrationGuideText(capture.released ? 'ready' : capture.pulled ? 'release' : 'waiting'));
  const next = q('[data-calibration-guide-continue]');
  if (next && zarnCalibrationGuideStage === 'capture' && !calibrationRun()?.continued && next.disabled !== !capture.released) {
    next.disabled = !capture.released;
  }
}

function ensureNotLost(run) {
  if (run.lost) throw calibrationFailed();
}

async function command(run, cmd, payload, timeoutMs) {
  ensureNotLost(run);
  try {
    return await zarnHidCommand(cmd, payload, timeoutMs);
  } catch {
    throw calibrationFailed();
  }
}

// Answers 'stored' or 'noPull'.
export async function finishZarnCalibration(run = calibrationRun()) {
  const { rest, pulled, travel, pulledEnough } = calibrationEndPoints([...capture.samples]);
  if (!pulledEnough) {
    zarnLive.calibrationResultActive = true;
    setZarnLiveText('calibrationStatus', zarnText('zarn.calNoPull'));
    setZarnLiveText('calibrationDetail', '0 count');
    showSettingsNotice(t('zarn.calNoPull'));
    return 'noPull';
  }
  // The end points travel with the deadzone and filter, which must be the device's own.
  if (!deviceSettingsKnown() && !(await loadZarnDeviceSettings())) throw calibrationFailed();
  const deadzone = axisFromPercent(deadzoneInputPercent());
  const reply = await command(run, ZARN_CMD.setCalibrationPoints, calibrationPayload(rest, pulled, deadzone, zarnLive.filter), 1000);
  if (!applyZarnCalibrationReport(reply)) throw new Error(CALIBRATION_REJECTED_TEXT);
  ensureNotLost(run);
  await persistDeviceSettings();
  try { await refreshZarnLiveSensor(); } catch { /* the result stands without it */ }
  const measured = measuredPullPercent(zarnLive.calibrationMaxPercent, travel);
  zarnLive.calibrationMaxPercent = measured;
  zarnLive.calibrationValid = true;
  zarnLive.calibrationResultActive = true;
  setZarnLiveText('calibrationStatus', zarnText('zarn.calDone'));
  setZarnLiveText('calibrationDetail', zarnText('zarn.calResult', { percent: measured, counts: travel }));
  showSettingsNotice(t('zarn.calDone'));
  callHook('calibrationCompleted', { measured, travel });
  return 'stored';
}

export async function verifyZarnCalibrationHealth(run = calibrationRun()) {
  let ready = 0;
  for (let i = 0; i < 4; i += 1) {
    ensureNotLost(run);
    try {
      await refreshZarnLiveSensor();
    } catch {
      throw calibrationFailed();
    }
    if (zarnLive.ready) ready += 1;
    await sleep(ZARN_CALIBRATION_HEALTH_PAUSE_MS);
  }
  const reply = await command(run, ZARN_CMD.getCalibration, [], 900);
  const ok = applyZarnCalibrationReport(reply);
  if (!ok || !zarnLive.calibrationValid || ready < 3) throw calibrationFailed();
}

function redraw() {
  updateZarnLiveUi();
}

export async function startZarnCalibration() {
  if (zarnLive.calibrationRunning || calibrationRun()) return;
  zarnLive.calibrationRunning = true;
  // A disconnection marks the run lost, which ends its capture; a new start waits until it has wound
  // down, so two never run side by side.
  const run = { aborted: false, continued: false, lost: false };
  setCalibrationRun(run);
  redraw();
  try {
    if (!hasZarnTransportOpen()) {
      const connected = await connectZarnDevice({ request: true }).catch(() => false);
      if (!connected) return;
    }
    // The calibration owns the sensor reads until it ends.
    settleZarnLiveLoop();
    capture = createCapture();
    zarnLive.calibrationSamples = capture.samples;
    zarnLive.calibrationMaxPercent = 0;
    zarnLive.calibrationResultActive = false;
    zarnLive.calibrationRunning = true;
    setZarnLiveText('calibrationStatus', zarnText('zarn.calStart'));
    setZarnLiveText('calibrationDetail', zarnText('zarn.liveAxis'));
    redraw();
    showSettingsNotice(t('zarn.calStart'));
    openCalibrationGuideModal();
    const startedAt = Date.now();
    while (!run.aborted && !run.continued) {
      ensureNotLost(run);
      if (Date.now() - startedAt >= ZARN_CALIBRATION_TIMEOUT_MS) throw new CalibrationFailure(() => calibrationGuideText('timeout'));
      try {
        await refreshZarnLiveSensor();
      } catch {
        throw calibrationFailed();
      }
      ensureNotLost(run);
      recordZarnCalibrationSample();
      setZarnLiveText('calibrationStatus', capture.released ? () => calibrationGuideText('ready') : zarnText('zarn.calStart'));
      setZarnLiveText('calibrationDetail', zarnText('zarn.calStart'));
      redraw();
      await sleep(ZARN_CALIBRATION_SAMPLE_MS);
    }
    if (run.aborted) return;
    setCalibrationGuideStage('save');
    await sleep(ZARN_CALIBRATION_FINISH_PAUSE_MS);
    const outcome = await finishZarnCalibration(run);
    if (outcome === 'noPull') {
      // Nothing was stored: this is not a completed calibration.
      if (guideVisible()) setCalibrationGuideStage('error', t('zarn.calNoPull'));
      return;
    }
    setCalibrationGuideStage('pellor');
    await verifyZarnCalibrationHealth(run);
    setCalibrationGuideStage('done');
  } catch (error) {
    const text = error instanceof CalibrationFailure || (error && error.message) ? error.message : t('zarn.calFailed');
    zarnLive.calibrationResultActive = true;
    setZarnLiveText('calibrationStatus', zarnText('zarn.calFailed'));
    setZarnLiveText('calibrationDetail', error instanceof CalibrationFailure ? error.render : text);
    showSettingsNotice(t('zarn.calFailed'));
    if (guideVisible()) setCalibrationGuideStage('error', text);
  } finally {
    if (calibrationRun() === run) setCalibrationRun(null);
    zarnLive.calibrationRunning = false;
    redraw();
    settleZarnLiveLoop();
  }
}

export function installCalibration() {
  const button = q('[data-zarn-calibration-start]');
  if (button) {
    button.addEventListener('pointerdown', (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      event.stopPropagation();
      startZarnCalibration();
    });
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      startZarnCalibration();
    });
  }
  q('[data-calibration-guide-close]')?.addEventListener('click', (event) => {
    event.stopPropagation();
    closeCalibrationGuideModal();
  });
  q('[data-calibration-guide-continue]')?.addEventListener('click', (event) => {
    event.stopPropagation();
    continueCalibrationGuide();
  });
}
