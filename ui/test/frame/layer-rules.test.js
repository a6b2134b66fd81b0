// A layer opened or closed by hand (its open class or aria-hidden written outside layers.js) keeps
// neither the keyboard inside it nor hands the focus back: every layer of the page goes through
// openLayer and closeLayer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { LAYERS } from '../../src/layers.js';

const UI = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

function sources(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return sources(full);
    return entry.name.endsWith('.js') ? [full] : [];
  });
}

const token = (selector) => selector.replace(/^\[|\]$|^\./g, '');
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The layers' own markers: the open classes, and the words that name a layer's element.
function markers(layers) {
  const classes = new Set(Object.values(layers).flatMap((layer) => layer.marks.map(([, openClass]) => openClass)));
  const shared = new Set(['is-open', 'is-visible']);
  const names = [...Object.values(layers).map((layer) => token(layer.element)), 'layerElement('];
  return { own: [...classes].filter((c) => !shared.has(c)), shared: [...classes].filter((c) => shared.has(c)), names };
}

// Every write of a layer's open state in a module's text: an open class added, removed or toggled, or
// aria-hidden written, on an element the text reaches by a layer's selector, by layerElement, or by a
// name defined from one of those. A class only layers use counts on any element.
function layerWrites(text, layers, handles = new Set()) {
  const { own, shared, names } = markers(layers);
  const lines = text.split('\n');
  const defined = new Set(handles);
  for (const line of lines) {
    const m = /(?:const|let|var|function)\s+(\w+)/.exec(line);
    if (m && names.some((n) => line.includes(n))) defined.add(m[1]);
  }
  const reachesLayer = (prefix) => names.some((n) => prefix.includes(n))
    || [...defined].some((name) => new RegExp(`\\b${escape(name)}\\b`).test(prefix));
  const found = [];
  lines.forEach((line, i) => {
    for (const m of line.matchAll(/([^;{}]*?)\.classList\.(?:add|remove|toggle|replace)\(([^)]*)\)/g)) {
      const args = m[2];
      const hasOwn = own.some((c) => args.includes(`'${c}'`));
      const hasShared = shared.some((c) => args.includes(`'${c}'`));
      if (hasOwn || (hasShared && reachesLayer(m[1]))) found.push({ line: i + 1, text: line.trim() });
    }
    for (const m of line.matchAll(/([^;{}]*?)\b(?:setAttribute|toggleAttribute|removeAttribute|writeAttr|setAttr)\(([^;]*?)'aria-hidden'/g)) {
      if (reachesLayer(m[1] + m[2])) found.push({ line: i + 1, text: line.trim() });
    }
  });
  return found;
}

test('the scan finds each hand-written opening and closing of a layer, and only those', () => {
  const text = [
    "const overlay = () => document.querySelector('[data-welcome-overlay]');",
    "const guide = q('[data-calibration-guide-overlay]');",
    "overlay().classList.add('is-open');",
    "guide?.classList.remove('is-visible', 'is-ready');",
    "guide.setAttribute('aria-hidden', 'false');",
    "writeAttr(layerElement('login'), 'aria-hidden', 'true');",
    "document.querySelector('[data-add-device-overlay]').classList.toggle('is-open', on);",
    "$('.app-shell')?.classList.add('guest-spotlight-shell');",
    "picker.classList.remove('is-open');",
    "box.classList.toggle('is-visible', Boolean(visible));",
    "overlay().classList.remove('is-ready', 'is-final');",
    "stage.setAttribute('aria-hidden', active ? 'false' : 'true');",
  ].join('\n');
  assert.deepEqual(layerWrites(text, LAYERS).map((w) => w.line), [3, 4, 5, 6, 7, 8]);
});

test('no page module opens or closes a layer but through layers.js', () => {
  const files = sources(path.join(UI, 'src')).filter((f) => path.relative(UI, f) !== path.join('src', 'layers.js'));
  const { names } = markers(LAYERS);
  // A name one module defines from a layer reaches the layer in a module that imports it too.
  const handles = new Set(files.flatMap((f) => fs.readFileSync(f, 'utf8').split('\n')
    .map((line) => [/(?:const|let|var|function)\s+(\w+)/.exec(line), line])
    .filter(([m, line]) => m && names.some((n) => line.includes(n))).map(([m]) => m[1])));
  const loose = files.flatMap((f) => layerWrites(fs.readFileSync(f, 'utf8'), LAYERS, handles)
    .map((w) => `${path.relative(UI, f)}:${w.line}: ${w.text}`));
  assert.deepEqual(loose, [], 'open and close layers with openLayer and closeLayer');
});

// A dialog added to the page without a place in the table would open outside the mechanism.
test('every dialog of the page is a registered layer', () => {
  const page = fs.readFileSync(path.join(UI, 'index.html'), 'utf8');
  const dialogs = [...page.matchAll(/<(\w+)([^>]*)\brole="dialog"[^>]*>/g)];
  assert.ok(dialogs.length > 0);
  const unregistered = dialogs.filter((m) => {
    const before = page.slice(0, m.index);
    const parent = [...before.matchAll(/<div\b([^>]*)>/g)].at(-1)?.[1] ?? '';
    const own = /class="([^"]*)"/.exec(m[2])?.[1].split(/\s+/) ?? [];
    return !Object.values(LAYERS).some((layer) => parent.includes(token(layer.element))
      && own.some((c) => layer.region === `.${c}`));
  }).map((m) => m[0]);
  assert.deepEqual(unregistered, [], 'add the dialog to LAYERS in layers.js');
});
