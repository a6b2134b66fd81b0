// The handbrake's command set as the page speaks it: request payloads and reply parsers. Replies are
// byte views from the command byte on (byte 1 is the payload length). No state, no DOM.
import {
  clamp, axisFromPercent, percentFromAxis, chartPercentFromX, chartOutputPercentFromY, AXIS_MAX,
} from './arithmetic.js';
import { devicePointToChart } from './curve.js';

export const ZARN_HID = Object.freeze({
  vendorId: 0x887f, productId: 0xc600, guiUsagePage: 0xff00, guiUsage: 0x01, guiReportId: 0x02,
});

export const ZARN_CMD = Object.freeze({
  getSensor: 0x01,
  setFilter: 0x04,
  saveConfig: 0x08,
  getFirmwareVersion: 0x10,
  getIdentity: 0x11,
  getUsageStats: 0x12,
  getClaimKey: 0x13,
  captureRest: 0x40,
  capturePulled: 0x41,
  getCalibration: 0x44,
  setCalibrationPoints: 0x45,
  setCurve: 0x46,
  getCurve: 0x47,
  setOutputMode: 0x48,
  getOutputMode: 0x49,
});

export const SAVE_FAILED_TEXT = 'Zarn persistent configuration write failed';
export const CALIBRATION_REJECTED_TEXT = 'firmware rejected Zarn calibration';

const u16 = (b, i) => ((b[i] << 8) | b[i + 1]) >>> 0;
const i16 = (b, i) => { const v = u16(b, i); return v >= 0x8000 ? v - 0x10000 : v; };
const hiLo = (v) => [(v >> 8) & 0xff, v & 0xff];

export function thresholdPercentFromAxis(axis) {
  return clamp(Math.round(percentFromAxis(axis)), 1, 100);
}

export function parseSensorReport(b) {
  const n = b.length;
  if (n < 10) return null;
  const L = b[1];
  const outputAxis = u16(b, 6);
  const linearAxis = L >= 10 && n >= 12 ? u16(b, 10) : outputAxis;
  const travelAxis = L >= 12 && n >= 14 ? u16(b, 12) : linearAxis;
  let temperatures = null;
  if (L >= 28 && n >= 30) temperatures = { sensor: i16(b, 26), cpu: i16(b, 28) };
  else if (L >= 16 && n >= 18) temperatures = { sensor: i16(b, 14), cpu: i16(b, 16) };
  let outputMode = null;
  if (L >= 20 && n >= 22) {
    outputMode = {
      buttonMode: b[18] === 1,
      buttonActive: b[19] === 1,
      threshold: thresholdPercentFromAxis(u16(b, 20)),
      persistent: L >= 21 && n >= 23 ? b[22] === 1 : false,
      latched: L >= 22 && n >= 24 ? b[23] === 1 : false,
      inverted: L >= 23 && n >= 25 ? b[24] === 1 : undefined,
    };
  }
  return {
    rawAngle: u16(b, 2) & 0x0fff,
    filteredAngle: u16(b, 4) & 0x0fff,
    outputAxis,
    ready: b[8] === 1,
    status: b[9],
    linearAxis,
    travelAxis,
    deviceOutput: L >= 12,
    temperatures,
    outputMode,
  };
}

export function filterPayload(filter, deadzoneAxis) {
  return [clamp(Math.round(Number(filter) || 0), 0, 4), ...hiLo(clamp(deadzoneAxis, 0, AXIS_MAX))];
}

export function parseFilterReply(b) {
  if (b.length < 5 || b[1] < 3) return null;
  return { filter: b[2], deadzone: u16(b, 3) };
}

export function saveReplyOk(b) {
  return b.length >= 3 && b[0] === ZARN_CMD.saveConfig && b[2] === 1;
}

export function firmwareTextFromReport(b) {
  return b.length >= 5 ? `v${b[2]}.${b[3]}.${b[4]}` : null;
}

// The device's texts read as the desktop program reads them: UTF-8 with each invalid sequence
// replaced by U+FFFD, a byte-order mark kept, characters with the Unicode White_Space property
// trimmed from both ends. Zero bytes are not white space and stay.
const deviceTextDecoder = new TextDecoder('utf-8', { ignoreBOM: true });
const WHITE_SPACE = '\\t-\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
const EDGE_WHITE_SPACE = new RegExp(`^[${WHITE_SPACE}]+|[${WHITE_SPACE}]+$`, 'gu');

export function deviceText(bytes) {
  return deviceTextDecoder.decode(Uint8Array.from(bytes)).replace(EDGE_WHITE_SPACE, '');
}

function textField(b, start, length) {
  return deviceText(b.subarray(start, Math.min(start + length, b.length)));
}

export function parseIdentityReport(b) {
  if (b.length < 58) return null;
  return {
    serial: b[2] === 1 ? textField(b, 4, Math.min(b[3], 24)) : '',
    uid: textField(b, 28, 24),
    hardwareRevision: revisionText(u16(b, 52)),
  };
}

const revisionText = (revision) => `0x${revision.toString(16).toUpperCase().padStart(4, '0')}`;

export const USAGE_FIELDS = [
  'sequence', 'usb_active_seconds', 'session_count', 'longest_session_seconds', 'sessions_over_4h',
  'sessions_over_8h', 'pull_count', 'full_pull_count', 'button_activation_count', 'axis_activity_count',
  'current_session_seconds',
];

export function parseUsageReport(b) {
  if (b.length < 48 || b[1] < 46 || b[3] !== 1) return null;
  const usage = {};
  USAGE_FIELDS.forEach((name, i) => {
    const at = 4 + 4 * i;
    usage[name] = ((b[at] << 24) >>> 0) + ((b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]);
  });
  return usage;
}

export function readClaimKeyReport(b) {
  if (b.length < 4 || b[2] !== 1) return '';
  const length = Math.min(b[3], 48, b.length - 4);
  let key = '';
  for (let i = 0; i < length; i += 1) {
    const code = b[4 + i];
    if (code < 0x20 || code > 0x7e) return '';
    key += String.fromCharCode(code);
  }
  return key;
}

export function parseCalibrationReport(b) {
  if (b.length < 13) return null;
  return {
    ok: b[2] === 1,
    valid: b[3] === 1,
    restAngle: u16(b, 4) & 0x0fff,
    pulledAngle: u16(b, 6) & 0x0fff,
    deadzone: u16(b, 8),
    filter: b[10],
    axis: u16(b, 11),
  };
}

export function calibrationPayload(rest, pulled, deadzoneAxis, filter) {
  return [...hiLo(rest & 0x0fff), ...hiLo(pulled & 0x0fff), ...hiLo(clamp(deadzoneAxis, 0, AXIS_MAX)),
    clamp(Math.round(Number(filter) || 0), 0, 4)];
}

export function curvePointsToDevicePayload(points) {
  const chosen = points.slice(0, 8);
  const payload = [chosen.length];
  chosen.forEach((point, i) => {
    let input = axisFromPercent(chartPercentFromX(point.x));
    let output = axisFromPercent(chartOutputPercentFromY(point.y));
    if (i === 0) { input = 0; output = 0; }
    if (i === chosen.length - 1) { input = AXIS_MAX; output = AXIS_MAX; }
    payload.push(...hiLo(output), ...hiLo(input));
  });
  return payload;
}

export function zarnCurveResponseOk(b) {
  return b.length >= 3 && b[1] >= 2 && b[2] === 1;
}

export function parseCurveReport(b) {
  const n = b.length;
  if (n < 12 || b[2] !== 1) return null;
  const count = b[3];
  if (count < 2 || count > 8 || b[1] < 2 + 4 * count || n < 4 + 4 * count) return null;
  const points = [];
  for (let i = 0; i < count; i += 1) points.push(devicePointToChart(u16(b, 6 + 4 * i), u16(b, 4 + 4 * i)));
  return points;
}

export function outputModePayload({ buttonMode, buttonThreshold, persistentButton, invertedAxis }) {
  return [buttonMode ? 1 : 0, ...hiLo(axisFromPercent(buttonThreshold)), persistentButton ? 1 : 0, invertedAxis ? 1 : 0];
}

// Older firmware answers 0x49 with an empty but correctly addressed report; it must not read as analog.
export function parseOutputModeReport(b) {
  const n = b.length;
  if (n < 6 || (b[0] !== ZARN_CMD.setOutputMode && b[0] !== ZARN_CMD.getOutputMode) || b[1] < 4) return null;
  const L = b[1];
  return {
    buttonMode: b[2] === 1,
    threshold: thresholdPercentFromAxis(u16(b, 3)),
    buttonActive: b[5] === 1,
    persistent: L >= 5 && n >= 7 ? b[6] === 1 : false,
    inverted: L >= 7 && n >= 9 ? b[8] === 1 : false,
  };
}

export function makeZarnReport(cmd, payload) {
  return Uint8Array.from([cmd, payload.length, ...payload]);
}

const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
const u16Of = (v) => hiLo(clamp(Math.round(Number(v) || 0), 0, AXIS_MAX));
const i16Of = (v) => hiLo((Math.round(v) + 0x10000) & 0xffff);

export function makeSarvoSensorReport(status) {
  const raw = Number(status.raw_angle) || 0;
  const filtered = Number(status.filtered_angle) || raw;
  const output = Number(status.output_axis) || 0;
  const linear = Number(status.linear_axis) || output;
  const travel = Number(status.travel_axis) || linear;
  const payload = [...u16Of(raw), ...u16Of(filtered), ...u16Of(output), status.ready ? 1 : 0,
    (Number(status.sensor_status) || 0) & 0xff, ...u16Of(linear), ...u16Of(travel)];
  const sensorT = status.sensor_temperature_c_x10;
  const cpuT = status.mcu_temperature_c_x10;
  if (isNumber(sensorT) || isNumber(cpuT)) {
    payload.push(...i16Of(isNumber(sensorT) ? sensorT : 0), ...i16Of(isNumber(cpuT) ? cpuT : 0));
  }
  return makeZarnReport(ZARN_CMD.getSensor, payload);
}

export function makeSarvoFirmwareReport(status) {
  const found = /\d+(?:\.\d+)*/.exec(String(status?.firmware_version ?? ''));
  const parts = found ? found[0].split('.').slice(0, 3).map((p) => Number(p) & 0xff) : [];
  while (parts.length < 3) parts.push(0);
  return makeZarnReport(ZARN_CMD.getFirmwareVersion, parts);
}

function hexRevision(text) {
  const match = /^(?:0x)?([0-9a-f]+)$/i.exec(String(text ?? '').trim());
  return match ? parseInt(match[1], 16) & 0xffff : 0;
}

// A text as UTF-8, as many whole characters as fit in 24 bytes: encoded once and cut before the
// character the 25th byte belongs to.
const utf8 = new TextEncoder();
function deviceTextBytes(text) {
  const bytes = utf8.encode(String(text ?? ''));
  let end = Math.min(bytes.length, 24);
  if (end < bytes.length) while (end > 0 && (bytes[end] & 0xc0) === 0x80) end -= 1;
  return Array.from(bytes.subarray(0, end));
}

export function makeSarvoIdentityReport(status) {
  const payload = new Array(56).fill(0);
  const serial = deviceTextBytes(status?.serial);
  const uid = deviceTextBytes(status?.uid);
  payload[0] = serial.length ? 1 : 0;
  payload[1] = serial.length;
  payload.splice(2, serial.length, ...serial);
  payload.splice(26, uid.length, ...uid);
  [payload[50], payload[51]] = hiLo(hexRevision(status?.hardware_revision));
  return makeZarnReport(ZARN_CMD.getIdentity, payload);
}

// The identity of a desktop status: the program's texts as it decoded them (a 24-byte field could
// not carry every one of them), the hardware revision written as a device's 0x11 reply reads.
export function sarvoIdentity(status) {
  return {
    serial: String(status?.serial ?? ''),
    uid: String(status?.uid ?? ''),
    hardwareRevision: revisionText(hexRevision(status?.hardware_revision)),
  };
}
