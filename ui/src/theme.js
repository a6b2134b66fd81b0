// Light and dark theme: "system" follows the colour-scheme preference, "day"/"night" are explicit.
import { THEME_KEY } from './config.js';
import { readStoredText, writeStoredText } from './storage.js';
import { normaliseThemeMode, resolveThemeMode as resolveDark } from './settings-rows.js';
import { t } from './i18n/index.js';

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
    card.setAttribute('aria-pressed', String(active));
  }
}

export function isNightMode() {
  return document.body.classList.contains('night-mode');
}

export function setNightMode(enabled, persist = true) {
  const dark = Boolean(enabled);
  document.body.classList.toggle('night-mode', dark);
  syncThemeOptions(dark ? 'night' : 'day');
  const toggle = document.querySelector('[data-theme-toggle]');
  if (toggle) {
    toggle.setAttribute('aria-pressed', String(dark));
    toggle.setAttribute('aria-label', t(dark ? 'aria.dayMode' : 'aria.nightMode'));
  }
  if (persist) writeStoredText(THEME_KEY, dark ? 'night' : 'day');
}

export function setThemeMode(mode, persist = true) {
  const normalised = normaliseThemeMode(mode);
  setNightMode(resolveThemeMode(normalised), false);
  syncThemeOptions(normalised);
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
