// WebKitGTK keeps tens of KB for every change of an inherited custom property on an element with a
// shown subtree, and never gives them back: a value the page rewrites while the user works (the live
// axis, a drag, a resize) grows the web process without end. So every custom property the page writes
// at run time is registered in the style sheets with `inherits: false`; an element that reads it gets
// it written on itself, or takes it from its parent by an explicit `inherit`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const UI = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

function files(dir, ending) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return files(full, ending);
    return entry.name.endsWith(ending) ? [full] : [];
  });
}

// Every custom property a page module writes into an element's style: setProperty, an indexed style
// member, or a style text.
function customPropertyWrites(text) {
  const at = (index) => text.slice(0, index).split('\n').length;
  const calls = [/\.setProperty\(\s*['"`](--[\w-]+)/g, /\bstyle\s*\[\s*['"`](--[\w-]+)/g]
    .flatMap((pattern) => [...text.matchAll(pattern)].map((m) => ({ name: m[1], line: at(m.index) })));
  const styleTexts = [...text.matchAll(/\b(?:cssText|setAttribute\(\s*['"]style['"])[^\n]*/g)]
    .flatMap((m) => [...m[0].matchAll(/(--[\w-]+)\s*:/g)].map((w) => ({ name: w[1], line: at(m.index) })));
  return [...calls, ...styleTexts];
}

// The registrations of the style sheets: name → { inherits } from each @property rule.
function registrations(css) {
  const found = new Map();
  for (const m of css.replace(/\/\*[\s\S]*?\*\//g, '').matchAll(/@property\s+(--[\w-]+)\s*\{([^}]*)\}/g)) {
    const inherits = /(?:^|;)\s*inherits\s*:\s*(\w+)/.exec(m[2])?.[1];
    found.set(m[1], { inherits });
  }
  return found;
}

test('the scan finds each way of writing a custom property and reads each registration', () => {
  const writes = customPropertyWrites([
    "el.style.setProperty('--a', '1');",
    'root.setProperty(`--b`, x);',
    "el.style['--c'] = 2;",
    "el.style.cssText = 'color: red; --d: 3';",
    "el.setAttribute('style', `--e: ${n}`);",
    "el.style.setProperty('color', 'red');",
  ].join('\n'));
  assert.deepEqual(writes.map((w) => w.name).sort(), ['--a', '--b', '--c', '--d', '--e']);
  const rules = registrations(`/* @property --x { inherits: false; } */
    @property --f { syntax: '<number>'; inherits: false; initial-value: 0; }
    @property --g { syntax: '*'; inherits: true; }
    @property --h{inherits:false}`);
  assert.deepEqual([...rules], [['--f', { inherits: 'false' }], ['--g', { inherits: 'true' }], ['--h', { inherits: 'false' }]]);
});

test('every custom property the page writes at run time is registered as not inherited', () => {
  const registered = registrations(files(path.join(UI, 'styles'), '.css').map((f) => fs.readFileSync(f, 'utf8')).join('\n'));
  const writes = files(path.join(UI, 'src'), '.js').flatMap((file) => customPropertyWrites(fs.readFileSync(file, 'utf8'))
    .map((w) => ({ ...w, where: `${path.relative(UI, file)}:${w.line}` })));
  assert.ok(writes.length > 0, 'the scan found no custom property writes in the page modules');
  const loose = writes.filter((w) => registered.get(w.name)?.inherits !== 'false')
    .map((w) => `${w.name} (${w.where}): ${registered.has(w.name) ? `registered with inherits: ${registered.get(w.name).inherits}` : 'not registered'}`);
  assert.deepEqual(loose, [], 'custom properties written at run time need @property { inherits: false }');
});
