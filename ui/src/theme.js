// Light and dark theme: "system" follows the colour-scheme preference, "day"/"night" are explicit.
import { THEME_KEY } from './config.js';
import { readStoredText, writeStoredText } from './storage.js';
import { normaliseThemeMode, resolveThemeMode as resolveDark } from './settings-rows.js';
import { t } from './i18n/index.js';
import { writeAttr } from './dom.js';

function systemPrefersDark() {
  try {
    return Boolean(window.matchMedia?.('(prefers-color-scheme: dark)').matches);
  } catch {
    return false;
  }
}

export function readStoredThemeMode() {
  return normaliseThemeMode(readStoredText(THEME_KEY));
}

export function resolveThemeMode(mode) {
  return resolveDark(mode, systemPrefersDark());
}

export function syncThemeOptions(mode) {
  for (const card of document.querySelectorAll('[data-theme-option]')) {
    const active = card.dataset.themeOption === mode;
    card.classList.toggle('active', active);
    writeAttr(card, 'aria-pressed', String(active));
  }
}

export function isNightMode() {
  return document.body.classList.contains('night-mode');
}

// `option` is the theme card to mark: the explicit day or night one unless the mode follows the system.
function showNightMode(dark, option) {
  document.body.classList.toggle('night-mode', dark);
  syncThemeOptions(option);
  const toggle = document.querySelector('[data-theme-toggle]');
  if (toggle) {
    writeAttr(toggle, 'aria-pressed', String(dark));
    writeAttr(toggle, 'aria-label', t(dark ? 'aria.dayMode' : 'aria.nightMode'));
  }
}

export function setNightMode(enabled, persist = true) {
  const dark = Boolean(enabled);
  showNightMode(dark, dark ? 'night' : 'day');
  if (persist) writeStoredText(THEME_KEY, dark ? 'night' : 'day');
}

export function setThemeMode(mode, persist = true) {
  const normalised = normaliseThemeMode(mode);
  showNightMode(resolveThemeMode(normalised), normalised);
  if (persist) writeStoredText(THEME_KEY, normalised);
}

export function watchSystemTheme() {
  try {
    window.matchMedia?.('(prefers-color-scheme: dark)').addEventListener('change', () => {
      if (readStoredThemeMode() === 'system') setThemeMode('system', false);
    });
  } catch {
    // No colour-scheme query: the theme only changes by hand.
  }
}
