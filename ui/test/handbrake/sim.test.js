import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import './sim/handbrake-sim.js';

// The golden replies are shared with the C++ twin of the handbrake: one device, the commands in order.
const fixturePath = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/handbrake-replies.json');
const fixture = JSON.parse(readFileSync(fixturePath, 'utf8'));
const hex = (bytes) => Buffer.from(bytes).toString('hex');
const bytesOf = (text) => Array.from(Buffer.from(text, 'hex'));

// The bootloader-facing commands are the program's; the page's twin does not model them.
const PAGE_COMMANDS = new Set([0x01, 0x04, 0x08, 0x10, 0x11, 0x12, 0x13, 0x40, 0x41, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49]);

test('the JavaScript twin gives the golden replies', () => {
  assert.equal(fixture.schemaVersion, 'velko-test-handbrake-replies/v1');
  const sim = new globalThis.ZarnSim(fixture.device);
  for (const reply of fixture.replies.filter((r) => PAGE_COMMANDS.has(r.command))) {
    const got = sim.command(reply.command, bytesOf(reply.payload));
    const want = bytesOf(reply.reply);
    assert.equal(hex(got.slice(0, want.length)), reply.reply, reply.name);
    assert.ok(got.slice(want.length).every((b) => b === 0), `${reply.name}: zero fill`);
  }
});

test('saved settings change only with a successful save', () => {
  const sim = new globalThis.ZarnSim(fixture.device);
  const stored = sim.saved.deadzone;
  sim.command(0x04, [1, 0x0a, 0x3d]);
  assert.equal(sim.saved.deadzone, stored);
  sim.faults.saveFails = true;
  assert.equal(sim.command(0x08)[2], 0);
  assert.equal(sim.saved.deadzone, stored);
  sim.faults.saveFails = false;
  sim.command(0x08);
  assert.equal(sim.saved.deadzone, 0x0a3d);
});
