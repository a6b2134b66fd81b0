import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import './sim/handbrake-sim.js';

const here = path.dirname(fileURLToPath(import.meta.url));
// The golden replies are shared with the C++ twin; until its file exists, the local copy stands in.
const shared = path.resolve(here, '../../../tests/fixtures/handbrake-replies.json');
const fixturePath = existsSync(shared) ? shared : path.join(here, 'fixtures/handbrake-replies.json');
const fixture = JSON.parse(readFileSync(fixturePath, 'utf8'));

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const bytesOf = (text) => Array.from(Buffer.from(text, 'hex'));

test('the JavaScript twin gives the golden replies', () => {
  assert.equal(fixture.schemaVersion, 'velko-test-handbrake-replies/v1');
  for (const reply of fixture.replies) {
    const sim = new globalThis.ZarnSim(fixture.device);
    const got = sim.command(reply.command, bytesOf(reply.payload));
    const want = bytesOf(reply.reply);
    assert.equal(hex(got.slice(0, want.length)), reply.reply, reply.name);
    assert.ok(got.slice(want.length).every((b) => b === 0), `${reply.name}: zero fill`);
  }
});

test('saved settings change only with a save', () => {
  const sim = new globalThis.ZarnSim(fixture.device);
  sim.command(0x04, [1, 0x0a, 0x3d]);
  assert.equal(sim.saved.deadzone, fixture.device.deadzone);
  sim.faults.saveFails = true;
  assert.equal(sim.command(0x08)[2], 0);
  assert.equal(sim.saved.deadzone, fixture.device.deadzone);
  sim.faults.saveFails = false;
  sim.command(0x08);
  assert.equal(sim.saved.deadzone, 0x0a3d);
});
