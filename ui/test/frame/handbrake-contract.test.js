import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as zarn from '../../src/handbrake/index.js';

const SRC = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'src');

// Every zarnCall / zarnValue in the frame's modules, by the name it passes; a name the call computes
// cannot be checked here and is refused.
function frameCalls() {
  const found = [];
  const files = fs.readdirSync(SRC, { recursive: true })
    .filter((name) => name.endsWith('.js') && !name.startsWith(`handbrake${path.sep}`));
  for (const name of files) {
    const text = fs.readFileSync(path.join(SRC, name), 'utf8');
    for (const m of text.matchAll(/(\bfunction\s+)?\bzarn(Call|Value)\s*\(\s*(?:(['"])([\w$]+)\3)?/g)) {
      if (m[1]) continue;
      const line = text.slice(0, m.index).split('\n').length;
      found.push({ where: `${name}:${line}`, kind: m[2] === 'Call' ? 'function' : 'object', name: m[4] });
    }
  }
  return found;
}

// The frame calls into the handbrake screen by name and skips a missing one, so a renamed export
// would quietly drop a start-up step (the hooks, the usage counters); the names come from the calls.
test('the handbrake screen exports every function and value the frame calls by name', () => {
  const calls = frameCalls();
  assert.deepEqual(calls.filter((c) => !c.name).map((c) => c.where), [], 'calls whose name is not written out');
  const wrong = calls.filter((c) => c.name && typeof zarn[c.name] !== c.kind);
  assert.deepEqual(wrong.map((c) => `${c.where} ${c.name}: ${typeof zarn[c.name]}, want ${c.kind}`), []);
  assert.ok(calls.some((c) => c.name === 'setHandbrakeHooks'), 'the walk reads the frame\'s modules');
});
