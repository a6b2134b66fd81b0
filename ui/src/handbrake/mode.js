// The output-mode controls as the page shows them: mode switch and labels, threshold, persistent button
// and the reverse switch. Only what changed is written, since the live loop calls these every reply.
import { t } from './frame.js';
import { zarnLive } from './state.js';
import { clamp } from './arithmetic.js';

const q = (selector) => (typeof document === 'undefined' ? null : document.querySelector(selector));
const qa = (selector) => (typeof document === 'undefined' ? [] : Array.from(document.querySelectorAll(selector)));

function setAttr(el, name, value) {
  if (el && el.getAttribute(name) !== value) el.setAttribute(name, value);
}
function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

function renderSwitch(toggle, on, word, wordElement) {
  if (!toggle) return;
  toggle.classList.toggle('on', on);
  setAttr(toggle, 'aria-pressed', on ? 'true' : 'false');
  setText(wordElement, word);
}

// The switches and the trigger the live loop redraws with every reply, looked up once; the markup never
// replaces them.
let controls = null;
function liveControls() {
  if (!controls || !controls.range?.isConnected) {
    const range = q('.trigger-range');
    const persistent = q('[data-zarn-persistent-button]');
    const reverse = q('.reverse-axis-row .toggle-switch');
    controls = {
      range,
      slider: range?.querySelector('input[type="range"]'),
      value: range?.querySelector('b'),
      persistent,
      persistentWord: persistent?.querySelector('span'),
      reverse,
      reverseWord: reverse?.querySelector('span'),
    };
  }
  return controls;
}

export function setReverseToggle(on) {
  const { reverse, reverseWord } = liveControls();
  renderSwitch(reverse, on, t(on ? 'state.on' : 'state.off'), reverseWord);
}

export function modeToggleLabel(buttonMode = zarnLive.buttonMode) {
  return t(buttonMode ? 'aria.handbrakeModeButton' : 'aria.handbrakeModeAnalog');
}

// The mode as the page shows it; the caller decides whether it goes to the device.
export function renderHandbrakeMode(buttonMode) {
  const screen = q('.zarn-screen');
  const toggle = q('.mode-toggle');
  if (!screen || !toggle) return false;
  const on = Boolean(buttonMode);
  zarnLive.buttonMode = on;
  screen.classList.toggle('button-mode', on);
  toggle.classList.add('on');
  toggle.classList.toggle('knob-left', !on);
  setAttr(toggle, 'aria-pressed', on ? 'true' : 'false');
  setAttr(toggle, 'aria-label', modeToggleLabel(on));
  for (const label of qa('.mode-label')) {
    const active = label.classList.contains(on ? 'button' : 'analog');
    label.classList.toggle('active', active);
    label.classList.toggle('muted', !active);
    setAttr(label, 'aria-pressed', active ? 'true' : 'false');
  }
  const options = q('.button-mode-options');
  if (options) {
    setAttr(options, 'aria-hidden', on ? 'false' : 'true');
    for (const control of options.querySelectorAll('button, input')) control.disabled = !on;
  }
  const card = q('.axis-settings-card');
  if (card) {
    card.toggleAttribute('inert', on);
    setAttr(card, 'aria-disabled', on ? 'true' : 'false');
  }
  updateZarnButtonModeUi();
  return true;
}

export function thresholdPercent(value = zarnLive.buttonThreshold) {
  return clamp(Math.round(Number.isFinite(value) ? value : 45), 1, 100);
}

export function buttonTriggered({ buttonMode, buttonActive, persistentButton, buttonThreshold, inputPercent }) {
  const r = clamp(Number(inputPercent) || 0, 0, 100);
  return Boolean(buttonMode && (buttonActive || (!persistentButton && r >= thresholdPercent(buttonThreshold))));
}

export function updateZarnButtonModeUi() {
  const threshold = thresholdPercent();
  const triggered = buttonTriggered(zarnLive);
  const { range, slider, value, persistent, persistentWord } = liveControls();
  if (slider && Number(slider.value) !== threshold) slider.value = String(threshold);
  setText(value, `%${threshold}`);
  range?.classList.toggle('is-triggered', triggered);
  slider?.classList.toggle('is-triggered', triggered);
  // The persistent switch's word is Turkish in every language.
  renderSwitch(persistent, zarnLive.persistentButton, zarnLive.persistentButton ? 'Açık' : 'Kapalı', persistentWord);
}

// An output-mode record read from the device (0x48, 0x49 or a sensor reply) onto the page.
export function showOutputMode(mode) {
  zarnLive.buttonMode = mode.buttonMode;
  zarnLive.buttonThreshold = mode.threshold;
  zarnLive.buttonActive = mode.buttonActive;
  zarnLive.persistentButton = mode.persistent;
  if (mode.inverted !== undefined) {
    zarnLive.invertedAxis = mode.inverted;
    setReverseToggle(mode.inverted);
  }
}
