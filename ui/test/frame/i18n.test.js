import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  i18n, t, setActiveLanguage, resolveLanguagePreference, getLanguageLabel, supportedLanguages,
} from '../../src/i18n/index.js';
import { BASE_ROWS } from '../../src/i18n/base-texts.js';
import { DE } from '../../src/i18n/de.js';
import { FR } from '../../src/i18n/fr.js';
import { ES } from '../../src/i18n/es.js';
import { IT } from '../../src/i18n/it.js';

const ENGLISH_IN_ALL_FOUR = [
  'sidebar.guest.title', 'sidebar.guest.copy', 'sidebar.guest.action', 'welcome.title', 'welcome.copy',
  'welcome.login', 'welcome.guest', 'addDevice.eyebrow', 'addDevice.notFound.title', 'addDevice.notFound.copy',
  'addDevice.model', 'addDevice.firmware', 'notice.kavoGuest', 'notice.kavoSignedIn', 'notice.deviceClaimReady',
  'notice.deviceClaimed', 'notice.deviceAutoMatched', 'notice.deviceAutoMatchAmbiguous', 'notice.deviceAutoMatchMissing',
  'notice.deviceClaimSupport', 'notice.deviceClaimKeyMissing', 'notice.kavoAuthFailed', 'notice.installationIdCopied',
  'status.installationIdCopied', 'pellor.title', 'signal.notDetected', 'signal.weak', 'signal.strong',
  'settings.privacy.analytics.title', 'settings.privacy.analytics.desc', 'settings.privacy.installId.title',
  'settings.privacy.installId.desc', 'settings.privacy.installId.action', 'axis.saving', 'axis.applying', 'axis.saved',
  'axis.reverted', 'axis.revertFailed', 'axis.saveFailed',
  // The sign-in texts stay English, except the one that says the service could not be reached.
  ...BASE_ROWS.map(([key]) => key)
    .filter((key) => (key.startsWith('kavoLogin.') && !key.startsWith('kavoLogin.unreachable')) || key.startsWith('zarn.')),
];
const ENGLISH_IN_SPANISH = [
  'settings.feedback.calls.title', 'settings.feedback.calls.desc', 'settings.privacy.logs.title', 'settings.privacy.logs.desc',
  'settings.privacy.export.title', 'settings.privacy.export.desc', 'settings.privacy.reset.title', 'settings.privacy.reset.desc',
];
const ENGLISH_IN_ITALIAN = [
  ...ENGLISH_IN_SPANISH,
  'settings.notifications.errors.title', 'settings.notifications.errors.desc', 'settings.notifications.campaigns.title',
  'settings.notifications.campaigns.desc', 'settings.notifications.surveys.title', 'settings.notifications.surveys.desc',
  'settings.privacy.export.action', 'settings.privacy.reset.action',
];
const BLOCKS = {
  de: [DE, ENGLISH_IN_ALL_FOUR], fr: [FR, ENGLISH_IN_ALL_FOUR],
  es: [ES, [...ENGLISH_IN_ALL_FOUR, ...ENGLISH_IN_SPANISH]], it: [IT, [...ENGLISH_IN_ALL_FOUR, ...ENGLISH_IN_ITALIAN]],
};

const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
const KEY_SHAPE = /^[a-z][A-Za-z0-9]*(\.[a-z][A-Za-z0-9]*){1,3}$/;

test('the table holds every key once, well formed, in the same order in Turkish and English', () => {
  const keys = BASE_ROWS.map(([key]) => key);
  assert.equal(new Set(keys).size, keys.length, 'a key is listed twice');
  assert.equal(keys.length, 274);
  for (const key of keys) assert.match(key, KEY_SHAPE);
  assert.deepEqual(Object.keys(i18n.tr), keys);
  assert.deepEqual(Object.keys(i18n.en), keys);
});

test('every language has every key, non-empty, with the placeholders of English', () => {
  for (const code of supportedLanguages) {
    for (const [key] of BASE_ROWS) {
      const text = i18n[code][key];
      assert.equal(typeof text, 'string', `${code} ${key}`);
      assert.ok(text.trim().length > 0, `${code} ${key} is empty`);
      assert.deepEqual(placeholders(text), placeholders(i18n.en[key]), `${code} ${key} placeholders`);
      assert.doesNotMatch(text, /<[a-z/]/i, `${code} ${key} looks like markup`);
      assert.doesNotMatch(text, /\d+\s?%(?!\w)/, `${code} ${key} writes the percent sign after the number`);
    }
  }
});

test('each further language translates exactly the keys that are not kept in English', () => {
  const all = BASE_ROWS.map(([key]) => key);
  for (const [code, [block, english]] of Object.entries(BLOCKS)) {
    for (const key of Object.keys(block)) assert.ok(all.includes(key), `${code} translates an unknown key ${key}`);
    const expected = all.filter((key) => !english.includes(key)).sort();
    assert.deepEqual(Object.keys(block).sort(), expected, code);
    for (const key of english) assert.equal(i18n[code][key], i18n.en[key], `${code} ${key} stays English`);
  }
});

test('the texts given for the product are used word for word', () => {
  const cases = [
    ['tr', 'aria.restore', 'Önceki boyuta dön'],
    ['en', 'aria.restore', 'Restore down'],
    ['tr', 'axis.revertFailed', 'Son kaydedilen ayarlar geri yüklenemedi.'],
    ['tr', 'axis.curve', 'Kuvvet Eğrisi'],
    ['tr', 'axis.output', 'Aktarılan sinyal'],
    ['tr', 'addDevice.scan.title', 'Bağlı cihazlar aranıyor'],
    ['tr', 'zarn.calResult', 'Ölçülen çekiş: %{percent} ({counts} count)'],
    ['en', 'zarn.liveMapped', 'Lever %{input} -> Output %{output}'],
    ['en', 'kavo.firmwareCurrent', 'Zarn Handbrake firmware is up to date'],
    ['de', 'settings.general.language.selected', 'Gewählte Sprache: {language}.'],
    ['fr', 'notice.language', 'Langue définie sur {language}.'],
    ['es', 'status.devicesChecked', 'Última búsqueda: {time}. 1 dispositivo Velko encontrado.'],
    ['it', 'status.diagnosticsReady', 'File diagnostica creato: {time}.'],
    ['de', 'zarn.calResult', 'Measured pull: %{percent} ({counts} counts)'],
  ];
  for (const [code, key, text] of cases) assert.equal(i18n[code][key], text, `${code} ${key}`);
});

test('t falls back from the active language to English, Turkish and the key, and fills placeholders', () => {
  setActiveLanguage('de');
  try {
    const cases = [
      [['kavoLogin.title'], 'Sign in to your account'],
      [['no.such.key'], 'no.such.key'],
      [['status.diagnosticsReady'], 'Diagnosedatei erstellt: {time}.'],
      [['status.diagnosticsReady', { time: '09:05' }], 'Diagnosedatei erstellt: 09:05.'],
      [['notice.language', { language: 'Deutsch', extra: 'x' }], 'Sprache auf Deutsch gesetzt.'],
    ];
    for (const [args, expected] of cases) assert.equal(t(...args), expected, args[0]);
    i18n.de['test.twice'] = '{a} und {a}';
    assert.equal(t('test.twice', { a: 1 }), '1 und 1');
  } finally {
    delete i18n.de['test.twice'];
    setActiveLanguage('tr');
  }
  i18n.tr['test.onlyTurkish'] = 'yalnız Türkçe';
  try {
    setActiveLanguage('it');
    assert.equal(t('test.onlyTurkish'), 'yalnız Türkçe');
  } finally {
    delete i18n.tr['test.onlyTurkish'];
    setActiveLanguage('tr');
  }
});

test('a language preference resolves to one of the six languages', () => {
  const cases = [
    ['system', 'pt-BR', 'tr'], ['system', 'EN-gb', 'en'], ['system', 'de-AT', 'de'], ['system', '', 'tr'],
    ['ru', 'fr-CA', 'fr'], ['it', 'de-DE', 'it'], [undefined, 'es-MX', 'es'],
  ];
  for (const [preference, tag, expected] of cases) {
    assert.equal(resolveLanguagePreference(preference, tag), expected, `${preference} on ${tag}`);
  }
});

test('only the system choice changes its label with the active language', () => {
  const cases = [['tr', 'Sistem'], ['en', 'System'], ['fr', 'Système'], ['es', 'Sistema']];
  try {
    for (const [code, system] of cases) {
      setActiveLanguage(code);
      assert.equal(getLanguageLabel('system'), system);
      assert.equal(getLanguageLabel('fr'), 'Français');
      assert.equal(getLanguageLabel('tr'), 'Türkçe');
    }
  } finally {
    setActiveLanguage('tr');
  }
});
