import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  parseSensorReport, parseOutputModeReport, readClaimKeyReport, parseCurveReport, curvePointsToDevicePayload,
  saveReplyOk, parseIdentityReport, parseUsageReport, makeSarvoFirmwareReport, makeSarvoSensorReport,
  makeSarvoIdentityReport, calibrationPayload, outputModePayload, parseCalibrationReport, parseFilterReply,
  filterPayload, zarnCurveResponseOk, sarvoIdentity,
} from '../../src/handbrake/protocol.js';
import { readFileSync } from 'node:fs';

// Byte cases of the device's texts, shared with the desktop program's tests.
const deviceTexts = JSON.parse(readFileSync(new URL('../../../tests/fixtures/handbrake-replies.json', import.meta.url), 'utf8')).texts;

// A 64-byte reply report with the given bytes from offset 0.
function report(bytes, length = 64) {
  const out = new Uint8Array(length);
  out.set(bytes.slice(0, length));
  return out;
}

test('sensor reply layouts by payload length', () => {
  const base = [0x01, 0, 0xf1, 0x23, 0xf4, 0x56, 0x80, 0x00, 1, 0x20, 0x11, 0x11, 0x22, 0x22,
    0x01, 0xa9, 0xff, 0x9c, 1, 1, 0x73, 0x33, 1, 1, 1, 0, 0x00, 0x64, 0x00, 0xc8];
  const cases = [
    { L: 8, linear: 0x8000, travel: 0x8000, temps: null, mode: null, deviceOutput: false },
    { L: 12, linear: 0x1111, travel: 0x2222, temps: null, mode: null, deviceOutput: true },
    { L: 16, linear: 0x1111, travel: 0x2222, temps: { sensor: 425, cpu: -100 }, mode: null, deviceOutput: true },
    { L: 20, linear: 0x1111, travel: 0x2222, temps: { sensor: 425, cpu: -100 },
      mode: { buttonMode: true, buttonActive: true, threshold: 45, persistent: false, latched: false, inverted: undefined }, deviceOutput: true },
    { L: 23, linear: 0x1111, travel: 0x2222, temps: { sensor: 425, cpu: -100 },
      mode: { buttonMode: true, buttonActive: true, threshold: 45, persistent: true, latched: true, inverted: true }, deviceOutput: true },
    { L: 28, linear: 0x1111, travel: 0x2222, temps: { sensor: 100, cpu: 200 },
      mode: { buttonMode: true, buttonActive: true, threshold: 45, persistent: true, latched: true, inverted: true }, deviceOutput: true },
  ];
  for (const c of cases) {
    const bytes = [...base];
    bytes[1] = c.L;
    const parsed = parseSensorReport(report(bytes));
    assert.equal(parsed.rawAngle, 0x123, `L=${c.L} raw angle keeps 12 bits`);
    assert.equal(parsed.filteredAngle, 0x456);
    assert.equal(parsed.outputAxis, 0x8000);
    assert.equal(parsed.ready, true);
    assert.equal(parsed.status, 0x20);
    assert.equal(parsed.linearAxis, c.linear, `L=${c.L} linear`);
    assert.equal(parsed.travelAxis, c.travel, `L=${c.L} travel`);
    assert.deepEqual(parsed.temperatures, c.temps, `L=${c.L} temperatures`);
    assert.deepEqual(parsed.outputMode, c.mode, `L=${c.L} output mode`);
    assert.equal(parsed.deviceOutput, c.deviceOutput);
  }
  assert.equal(parseSensorReport(report([1, 8], 9)), null, 'a reply under 10 bytes is ignored');
  // A short report that announces long fields must not read past its end.
  const short = parseSensorReport(report([1, 28, 0, 1, 0, 1, 0x40, 0, 1, 0], 10));
  assert.equal(short.linearAxis, 0x4000);
  assert.equal(short.temperatures, null);
});

test('output-mode replies', () => {
  const cases = [
    { name: 'older firmware answers an empty report', bytes: report([0x49]), want: null },
    { name: 'too short', bytes: Uint8Array.from([0x49, 4, 1, 0x73, 0x33]), want: null },
    { name: 'wrong command', bytes: report([0x47, 7, 1, 0x73, 0x33, 1, 1, 0, 1]), want: null },
    { name: 'payload length 4 reads persistent and reverse as off', bytes: report([0x48, 4, 1, 0x73, 0x33, 1, 1, 0, 1]),
      want: { buttonMode: true, threshold: 45, buttonActive: true, persistent: false, inverted: false } },
    { name: 'full reply', bytes: report([0x49, 7, 0, 0x00, 0x00, 0, 1, 1, 1]),
      want: { buttonMode: false, threshold: 1, buttonActive: false, persistent: true, inverted: true } },
  ];
  for (const c of cases) assert.deepEqual(parseOutputModeReport(c.bytes), c.want, c.name);
  assert.deepEqual(outputModePayload({ buttonMode: true, buttonThreshold: 45, persistentButton: false, invertedAxis: true }),
    [1, 0x73, 0x33, 0, 1]);
});

test('claim key', () => {
  const printable = Array.from({ length: 60 }, (_, i) => 0x41 + (i % 26));
  const cases = [
    { name: 'length 60 keeps 48', bytes: report([0x13, 62, 1, 60, ...printable]), want: printable.slice(0, 48).map((c) => String.fromCharCode(c)).join('') },
    { name: 'a byte 0x7f empties the key', bytes: report([0x13, 5, 1, 3, 0x41, 0x7f, 0x42]), want: '' },
    { name: 'status not 1', bytes: report([0x13, 5, 0, 3, 0x41, 0x42, 0x43]), want: '' },
    { name: 'length bounded by the reply', bytes: Uint8Array.from([0x13, 5, 1, 40, 0x41, 0x42]), want: 'AB' },
  ];
  for (const c of cases) assert.equal(readClaimKeyReport(c.bytes), c.want, c.name);
});

test('curve reply and request', () => {
  const point = (output, input) => [output >> 8, output & 255, input >> 8, input & 255];
  const three = report([0x47, 14, 1, 3, ...point(0, 0), ...point(32768, 16384), ...point(65535, 65535)]);
  assert.deepEqual(parseCurveReport(three), [{ x: 45, y: 205 }, { x: 107, y: 119 }, { x: 292, y: 33 }]);
  const refused = [
    ['count 9', report([0x47, 38, 1, 9])],
    ['count 1', report([0x47, 6, 1, 1, ...point(0, 0)])],
    ['status 0', report([0x47, 14, 0, 3])],
    ['length byte too small', report([0x47, 13, 1, 3])],
    ['reply shorter than its points', Uint8Array.from([0x47, 14, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0])],
  ];
  for (const [name, bytes] of refused) assert.equal(parseCurveReport(bytes), null, name);

  const eight = Array.from({ length: 8 }, (_, i) => ({ x: 60 + i * 30, y: 190 - i * 20 }));
  const payload = curvePointsToDevicePayload(eight);
  assert.equal(payload.length, 33);
  assert.equal(payload[0], 8);
  assert.deepEqual(payload.slice(1, 5), [0, 0, 0, 0], 'first point forced to 0, 0');
  assert.deepEqual(payload.slice(29, 33), [255, 255, 255, 255], 'last point forced to 65535, 65535');
  assert.deepEqual(payload.slice(5, 9), [0x34, 0x18, 0x2e, 0xa4], 'an inner point in axis units, output first');
  assert.equal(zarnCurveResponseOk(Uint8Array.from([0x46, 2, 1])), true);
  assert.equal(zarnCurveResponseOk(Uint8Array.from([0x46, 1, 1])), false);
});

test('save, filter and calibration replies', () => {
  assert.equal(saveReplyOk(Uint8Array.from([8, 1, 1])), true);
  assert.equal(saveReplyOk(Uint8Array.from([8, 1, 0])), false, 'status 0 fails the save');
  assert.equal(saveReplyOk(Uint8Array.from([9, 1, 1])), false);
  assert.equal(saveReplyOk(Uint8Array.from([8, 1])), false);
  assert.deepEqual(filterPayload(7, 19661), [4, 0x4c, 0xcd]);
  assert.deepEqual(parseFilterReply(Uint8Array.from([4, 3, 2, 0x0a, 0x3d])), { filter: 2, deadzone: 0x0a3d });
  assert.equal(parseFilterReply(Uint8Array.from([4, 2, 2, 0x0a, 0x3d])), null);
  assert.deepEqual(calibrationPayload(0x0f12 | 0xf000, 0x0345, 2621, 9), [0x0f, 0x12, 0x03, 0x45, 0x0a, 0x3d, 4]);
  assert.deepEqual(parseCalibrationReport(report([0x44, 11, 1, 1, 0xf0, 0x10, 0x04, 0x10, 0x0a, 0x3d, 2, 0x80, 0x01])),
    { ok: true, valid: true, restAngle: 0x010, pulledAngle: 0x410, deadzone: 0x0a3d, filter: 2, axis: 0x8001 });
  assert.equal(parseCalibrationReport(report([0x44], 12)), null);
});

test('the device\'s texts read as the desktop program reads them', () => {
  for (const { name, bytes, text } of deviceTexts) {
    const serial = Buffer.from(bytes, 'hex');
    const identity = report([0x11, 56, 1, serial.length, ...serial]);
    assert.equal(parseIdentityReport(identity).serial, text, name);
    // The desktop host shows the program's texts as they are, and its synthetic 0x11 reply carries them.
    assert.equal(sarvoIdentity({ serial: text }).serial, text, name);
    assert.equal(parseIdentityReport(makeSarvoIdentityReport({ serial: text })).serial, text, name);
  }
});

test('identity and usage replies', () => {
  const identity = report([0x11, 56, 1, 7, ...Buffer.from('ZH-0001'), 0, 0x41]);
  identity.set(Buffer.from('UID-42'), 28);
  identity.set([0x01, 0xa3], 52);
  // Zero bytes are not white space: the unique id keeps the field's padding, as the program's does.
  assert.deepEqual(parseIdentityReport(identity), { serial: 'ZH-0001', uid: 'UID-42'.padEnd(24, '\0'), hardwareRevision: '0x01A3' });
  identity[2] = 0;
  assert.equal(parseIdentityReport(identity).serial, '', 'serial only with the valid flag');
  assert.equal(parseIdentityReport(report([0x11], 57)), null);

  const usage = report([0x12, 46, 1, 1]);
  usage.set([0xff, 0xff, 0xff, 0xfe], 4);
  usage.set([0, 0, 1, 0], 44);
  const parsed = parseUsageReport(usage);
  assert.equal(parsed.sequence, 0xfffffffe);
  assert.equal(parsed.current_session_seconds, 256);
  usage[3] = 2;
  assert.equal(parseUsageReport(usage), null, 'another counter schema is refused');
});

test('synthetic replies of the desktop bridge', () => {
  const cases = [
    ['v1.4.2', [0x10, 3, 1, 4, 2]],
    ['1.4.2-beta', [0x10, 3, 1, 4, 2]],
    ['', [0x10, 3, 0, 0, 0]],
    [null, [0x10, 3, 0, 0, 0]],
  ];
  for (const [version, want] of cases) {
    assert.deepEqual(Array.from(makeSarvoFirmwareReport({ firmware_version: version })), want, String(version));
  }
  const status = {
    raw_angle: 1000, filtered_angle: 0, output_axis: 30000, ready: true, sensor_status: 0x20,
    linear_axis: 0, travel_axis: 0, sensor_temperature_c_x10: null, mcu_temperature_c_x10: null,
  };
  const plain = makeSarvoSensorReport(status);
  assert.equal(plain[1], 12, 'no temperatures give a 12-byte payload');
  const parsed = parseSensorReport(plain);
  assert.deepEqual([parsed.filteredAngle, parsed.linearAxis, parsed.travelAxis, parsed.temperatures], [1000, 30000, 30000, null]);
  const warm = parseSensorReport(makeSarvoSensorReport({ ...status, mcu_temperature_c_x10: -55 }));
  assert.deepEqual(warm.temperatures, { sensor: 0, cpu: -55 });

  const revisions = [['0x01A3', '0x01A3'], ['1a3', '0x01A3'], ['rev b', '0x0000']];
  for (const [text, want] of revisions) {
    const identity = parseIdentityReport(makeSarvoIdentityReport({ serial: 'S'.repeat(30), uid: 'U1', hardware_revision: text }));
    assert.equal(identity.hardwareRevision, want, text);
    assert.equal(sarvoIdentity({ hardware_revision: text }).hardwareRevision, want, text);
    assert.equal(identity.serial, 'S'.repeat(24));
    assert.equal(identity.uid, 'U1'.padEnd(24, '\0'), 'the 24-byte field comes back with its padding');
  }
  assert.equal(parseIdentityReport(makeSarvoIdentityReport({ serial: '' })).serial, '');
  // A field keeps as many whole characters as fit in its 24 bytes.
  const cuts = [
    ['23 bytes, then a 2-byte letter', `${'a'.repeat(23)}ş`, 'a'.repeat(23)],
    ['twelve 2-byte letters of thirteen', 'ğ'.repeat(13), 'ğ'.repeat(12)],
    ['a 4-byte character across the edge', `${'a'.repeat(22)}😀`, 'a'.repeat(22)],
    ['a 4-byte character ending on it', `${'a'.repeat(20)}😀b`, `${'a'.repeat(20)}😀`],
    ['a lone surrogate as U+FFFD', `${'a'.repeat(21)}\ud800x`, `${'a'.repeat(21)}\ufffd`],
  ];
  for (const [name, text, kept] of cuts) {
    assert.equal(parseIdentityReport(makeSarvoIdentityReport({ serial: text })).serial, kept, name);
  }
});
