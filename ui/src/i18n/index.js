// Page texts by dotted key in six languages. DOM-free: the language pass lives in ../language.js.
import { BASE_ROWS } from './base-texts.js';
import { DE } from './de.js';
import { FR } from './fr.js';
import { ES } from './es.js';
import { IT } from './it.js';

export const supportedLanguages = ['tr', 'en', 'de', 'fr', 'es', 'it'];

export const languageLocales = {
  tr: 'tr-TR', en: 'en-US', de: 'de-DE', fr: 'fr-FR', es: 'es-ES', it: 'it-IT',
};

const LANGUAGE_NAMES = {
  tr: 'Türkçe', en: 'English', de: 'Deutsch', fr: 'Français', es: 'Español', it: 'Italiano',
};
const SYSTEM_LABELS = {
  tr: 'Sistem', en: 'System', de: 'System', fr: 'Système', es: 'Sistema', it: 'Sistema',
};

// A language's own name never changes with the active language; only the "system" label does.
export const languageLabels = Object.fromEntries(supportedLanguages.map((code) => [
  code, { system: SYSTEM_LABELS[code], ...LANGUAGE_NAMES },
]));

function buildTable() {
  const tr = {};
  const en = {};
  for (const [key, trText, enText] of BASE_ROWS) {
    tr[key] = trText;
    en[key] = enText;
  }
  // Every further language starts as a copy of English, so an untranslated key shows English.
  return {
    tr,
    en,
    de: { ...en, ...DE },
    fr: { ...en, ...FR },
    es: { ...en, ...ES },
    it: { ...en, ...IT },
  };
}

export const i18n = buildTable();

export let activeLanguage = 'tr';

export function setActiveLanguage(code) {
  activeLanguage = supportedLanguages.includes(code) ? code : 'tr';
  return activeLanguage;
}

export function t(key, replacements = {}) {
  const own = i18n[activeLanguage];
  let text;
  if (own && Object.prototype.hasOwnProperty.call(own, key)) text = own[key];
  else if (Object.prototype.hasOwnProperty.call(i18n.en, key)) text = i18n.en[key];
  else if (Object.prototype.hasOwnProperty.call(i18n.tr, key)) text = i18n.tr[key];
  else text = String(key);
  for (const [name, value] of Object.entries(replacements || {})) {
    text = text.split(`{${name}}`).join(String(value));
  }
  return text;
}

function systemLanguageTag() {
  return typeof navigator !== 'undefined' && typeof navigator.language === 'string' ? navigator.language : '';
}

export function resolveLanguagePreference(preference, systemTag = systemLanguageTag()) {
  if (preference !== 'system' && supportedLanguages.includes(preference)) return preference;
  const code = String(systemTag || '').slice(0, 2).toLowerCase();
  return supportedLanguages.includes(code) ? code : 'tr';
}

export function getLanguageLabel(value) {
  return languageLabels[activeLanguage]?.[value] ?? languageLabels.en[value] ?? String(value);
}

export function formatTime(date = new Date()) {
  const locale = languageLocales[activeLanguage] || 'tr-TR';
  return date.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });
}

// Small per-feature tables (Turkish and English only) use this: English for every other language.
export function pickTurkishOrEnglish(table) {
  return activeLanguage === 'tr' ? table.tr : table.en;
}
