import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'src');

function sources(dir = SRC) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return sources(full);
    return entry.name.endsWith('.js') ? [full] : [];
  });
}

function importsOf(file) {
  const text = fs.readFileSync(file, 'utf8');
  return [...text.matchAll(/^\s*(?:import|export)\b[^'"]*?from\s+'(\.[^']+)'/gm)]
    .map((m) => path.resolve(path.dirname(file), m[1]));
}

test('the page modules import each other without a circle', () => {
  const graph = new Map(sources().map((file) => [file, importsOf(file)]));
  const state = new Map();
  const trail = [];
  const visit = (file) => {
    if (state.get(file) === 'done') return;
    if (state.get(file) === 'open') {
      const circle = trail.slice(trail.indexOf(file)).concat(file).map((f) => path.relative(SRC, f));
      assert.fail(`import circle: ${circle.join(' -> ')}`);
    }
    state.set(file, 'open');
    trail.push(file);
    for (const next of graph.get(file) ?? []) visit(next);
    trail.pop();
    state.set(file, 'done');
  };
  for (const file of graph.keys()) visit(file);
});

// A screen's folder holds a frame.js: the screen takes the rest of the page only through it, and the
// rest of the page calls the screen only through its index.js, so each side can be read on its own.
test('a screen and the rest of the page meet only at the screen\'s frame.js and index.js', () => {
  const screens = sources().filter((file) => path.basename(file) === 'frame.js').map((file) => path.dirname(file));
  assert.ok(screens.length > 0);
  const screenOf = (file) => screens.find((dir) => file.startsWith(dir + path.sep));
  const around = [];
  for (const file of sources()) {
    for (const target of importsOf(file)) {
      const from = screenOf(file);
      const to = screenOf(target);
      if (from === to) continue;
      if ((from && file !== path.join(from, 'frame.js')) || (to && target !== path.join(to, 'index.js'))) {
        around.push(`${path.relative(SRC, file)} -> ${path.relative(SRC, target)}`);
      }
    }
  }
  assert.deepEqual(around, []);
});

test('no page script writes markup: outside text can only land as text', () => {
  for (const file of sources()) {
    const text = fs.readFileSync(file, 'utf8');
    assert.doesNotMatch(text, /\.(innerHTML|outerHTML)\s*=|insertAdjacentHTML|document\.write|createContextualFragment/,
      path.relative(SRC, file));
  }
});
