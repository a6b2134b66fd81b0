import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { stageScale } from '../../src/scale.js';
import { isVelkoUrl } from '../../src/url-scope.js';
import {
  resolveThemeMode, normaliseThemeMode, preferencesSnapshot, diagnosticsFileName,
} from '../../src/settings-rows.js';
import { shouldStartWindowDragFor } from '../../src/drag-rules.js';

test('the stage scales by the smaller of the two window ratios, to four decimals', () => {
  const cases = [
    [1920, 1080, '1.0000'], [1280, 720, '0.6667'], [1088, 612, '0.5667'], [1920, 1200, '1.0000'],
    [3840, 1080, '1.0000'], [2560, 1440, '1.3333'],
  ];
  for (const [w, h, scale] of cases) assert.equal(stageScale(w, h), scale, `${w}x${h}`);
});

// The program's URL opener decides from the same table (tests/webview/webview_core_test.cpp), so the
// page never shows a link that the opener would refuse.
test('a link opens exactly when the program\'s URL opener takes it, as the normalised address', () => {
  const table = JSON.parse(readFileSync(
    path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/external-url-cases.json'), 'utf8'));
  assert.ok(table.cases.length > 0);
  for (const [url, expected] of table.cases) assert.equal(isVelkoUrl(url, table.host), expected, url);
});

test('theme modes: unknown reads as system, system follows the colour scheme', () => {
  const cases = [
    ['day', true, false], ['night', false, true], ['system', true, true], ['system', false, false],
    ['sepia', true, true], [null, false, false],
  ];
  for (const [mode, systemDark, dark] of cases) assert.equal(resolveThemeMode(mode, systemDark), dark, `${mode}/${systemDark}`);
  assert.equal(normaliseThemeMode('sepia'), 'system');
});

test('the preferences snapshot has the record fields in order, as booleans', () => {
  const snapshot = preferencesSnapshot('de', { deviceNotifications: false, productAnalytics: 1, extra: true });
  assert.deepEqual(Object.keys(snapshot), [
    'schemaVersion', 'language', 'deviceNotifications', 'updateNotifications', 'errorNotifications',
    'campaignNotifications', 'surveyNotifications', 'productAnalytics',
  ]);
  assert.equal(snapshot.schemaVersion, 'velko-maintenance-preferences/v1');
  assert.equal(snapshot.deviceNotifications, false);
  assert.equal(snapshot.updateNotifications, false);
  assert.equal(snapshot.productAnalytics, true);
});

test('the diagnostics file is named by the UTC date', () => {
  // 00:30 in Istanbul (UTC+3) is still the previous day in UTC.
  assert.equal(diagnosticsFileName(new Date('2026-03-02T00:30:00+03:00')), 'velko-diagnostics-2026-03-01.json');
  assert.equal(diagnosticsFileName(new Date('2026-12-31T23:59:59Z')), 'velko-diagnostics-2026-12-31.json');
});

// A stand-in element: `closest` answers by the chain of selectors the press is inside.
function pressed(inside) {
  return { closest: (selector) => (selector.split(',').some((part) => inside.includes(part.trim())) ? {} : null) };
}

test('only a primary press on empty layout in the desktop host drags the window', () => {
  const marker = '[data-sarvo-drag-region]';
  const cases = [
    ['empty screen', { desktop: true, button: 0, target: pressed(['.screen', '.workspace', '.app-shell']) }, true],
    ['product stage', { desktop: true, button: 0, target: pressed(['.product-stage', '.screen']) }, true],
    ['plain browser', { desktop: false, button: 0, target: pressed(['.screen']) }, false],
    ['right button', { desktop: true, button: 2, target: pressed(['.screen']) }, false],
    ['a button', { desktop: true, button: 0, target: pressed(['button', '.screen']) }, false],
    ['curve point', { desktop: true, button: 0, target: pressed(['[data-point-index]', '.curve-chart', '.screen']) }, false],
    ['axis card', { desktop: true, button: 0, target: pressed(['.axis-settings-card', '.screen']) }, false],
    ['sidebar', { desktop: true, button: 0, target: pressed(['.sidebar', '.app-shell']) }, false],
    ['native drag plane', { desktop: true, button: 0, target: pressed([marker, '.screen']) }, false],
    ['outside the layout', { desktop: true, button: 0, target: pressed(['.settings-notice']) }, false],
    ['not an element', { desktop: true, button: 0, target: null }, false],
  ];
  for (const [name, input, expected] of cases) {
    assert.equal(shouldStartWindowDragFor({ ...input, markerSelector: marker }), expected, name);
  }
});

// WebKit draws a backdrop filter only when it composites, and the program paints without compositing
// where the machine has no GPU: a look built on one would differ between machines.
test('no style draws through a backdrop filter', () => {
  const styles = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../styles');
  const found = [];
  for (const file of readdirSync(styles).filter((name) => name.endsWith('.css'))) {
    const text = readFileSync(path.join(styles, file), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
    text.split('\n').forEach((line, index) => {
      if (/(^|[\s;{])(-webkit-)?backdrop-filter\s*:/.test(line)) found.push(`${file}:${index + 1}`);
    });
  }
  assert.deepEqual(found, []);
});
