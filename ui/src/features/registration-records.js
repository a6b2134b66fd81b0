// Account device records, the local warranty cache, the prompted-serial list, the claim payload and
// the device-about values. No DOM.
import { VELKO_CONTROL_APP_VERSION } from '../config.js';
import { readStoredJson, writeStoredJson, isPlainObject } from '../storage.js';

export const WARRANTY_CACHE_KEY = 'velko-kavo-warranty-cache-v1';
export const PROMPTED_SERIALS_KEY = 'velko-kavo-device-prompted-v1';
const STORED_LIST_LIMIT = 32;

export const SUPPORT_CODES = [
  'device_registered_elsewhere', 'claim_key_not_registered', 'claim_key_missing', 'device_not_found', 'claim_challenge_invalid',
];

const START_KEYS = ['warranty_started_at', 'warranty_start_date', 'warranty.start_date', 'delivered_at'];
const SUMMARY_KEYS = ['warranty_summary', 'warranty_label', 'warranty_status', 'warranty.status_label'];
const END_KEYS = ['warranty_expires_at', 'warranty_end_date', 'warranty_until', 'warranty.end_date'];
// The cache keeps fewer start and end names than the display reads.
const CACHE_START_KEYS = ['warranty_started_at', 'warranty.start_date', 'delivered_at'];
const CACHE_END_KEYS = ['warranty_expires_at', 'warranty_end_date', 'warranty.end_date'];

export const normalizedIdentityValue = (value) => String(value ?? '').trim().toUpperCase();

export function accountDeviceValue(record, keys) {
  if (!isPlainObject(record)) return '';
  for (const key of keys) {
    let value = record;
    for (const part of key.split('.')) value = isPlainObject(value) ? value[part] : undefined;
    if (typeof value === 'string' || (typeof value === 'number' && Number.isFinite(value))) {
      const text = String(value).trim();
      if (text) return text;
    }
  }
  return '';
}

const recordSerial = (record) => normalizedIdentityValue(accountDeviceValue(record, ['serial_number', 'serial']));
const recordUid = (record) => normalizedIdentityValue(accountDeviceValue(record, ['device_uid', 'uid']));

export function findKavoDevice(devices, live) {
  if (!Array.isArray(devices)) return null;
  const serial = normalizedIdentityValue(live?.serial);
  const uid = normalizedIdentityValue(live?.uid);
  if (!serial && !uid) return null;
  return devices.find((record) => isPlainObject(record)
    && ((serial && recordSerial(record) === serial) || (uid && recordUid(record) === uid))) ?? null;
}

// Only serial_number counts when deciding whether to offer the registration.
export function isSerialRegistered(devices, serial) {
  const wanted = normalizedIdentityValue(serial);
  return Boolean(wanted) && Array.isArray(devices)
    && devices.some((record) => normalizedIdentityValue(accountDeviceValue(record, ['serial_number'])) === wanted);
}

export function readKavoWarrantyCache() {
  return readStoredJson(WARRANTY_CACHE_KEY, {}, isPlainObject);
}

export function cachedKavoDeviceRecord(live) {
  const serial = normalizedIdentityValue(live?.serial);
  if (!serial) return null;
  const entry = readKavoWarrantyCache()[serial];
  if (!isPlainObject(entry)) return null;
  const liveUid = normalizedIdentityValue(live?.uid);
  const entryUid = normalizedIdentityValue(entry.device_uid);
  if (liveUid && entryUid && liveUid !== entryUid) return null;
  return entry;
}

export function cacheKavoDeviceRecord(record, live, now = new Date()) {
  const serial = recordSerial(record) || normalizedIdentityValue(live?.serial);
  if (!serial) return;
  const entry = {
    serial_number: serial,
    device_uid: recordUid(record) || normalizedIdentityValue(live?.uid),
    warranty_started_at: accountDeviceValue(record, CACHE_START_KEYS),
    warranty_expires_at: accountDeviceValue(record, CACHE_END_KEYS),
    warranty_summary: accountDeviceValue(record, SUMMARY_KEYS),
    usage_type: accountDeviceValue(record, ['usage_type', 'warranty.usage_type']),
    verified_at: now.toISOString(),
  };
  const verified = ([, value]) => (isPlainObject(value) && typeof value.verified_at === 'string' ? value.verified_at : '');
  const kept = Object.entries({ ...readKavoWarrantyCache(), [serial]: entry })
    .sort((a, b) => {
      const va = verified(a);
      const vb = verified(b);
      return va === vb ? 0 : (va < vb ? 1 : -1);
    })
    .slice(0, STORED_LIST_LIMIT);
  writeStoredJson(WARRANTY_CACHE_KEY, Object.fromEntries(kept));
}

export function readKavoDevicePromptedSerials() {
  return readStoredJson(PROMPTED_SERIALS_KEY, [], Array.isArray)
    .filter((item) => typeof item === 'string')
    .slice(-STORED_LIST_LIMIT);
}

export function addKavoDevicePrompt(serial) {
  const wanted = normalizedIdentityValue(serial);
  if (!wanted) return;
  const list = readKavoDevicePromptedSerials().filter((item) => item !== wanted);
  list.push(wanted);
  writeStoredJson(PROMPTED_SERIALS_KEY, list.slice(-STORED_LIST_LIMIT));
}

// Null when there is nothing the service could recognise: no device, or a device without serial.
export function buildKavoDevicePayload(live, snapshot) {
  if (!live?.connected) return null;
  const serial = String(live.serial || snapshot?.serial || '').trim();
  if (!serial || serial === '--') return null;
  const firmware = String(live.firmware ?? '');
  return {
    product_key: 'zarn-handbrake',
    product_name: 'Zarn Handbrake',
    serial_number: serial,
    device_uid: String(live.uid || snapshot?.uid || '').trim(),
    firmware_version: firmware === '--' ? '' : firmware,
    app_version: VELKO_CONTROL_APP_VERSION,
    event_type: 'manual_check',
  };
}

export function claimResultFromAutomaticMatch(result) {
  if (result?.matched === true) return 'matched';
  if (result?.reason === 'ambiguous' || result?.reason === 'changed_during_match') return 'ambiguous';
  if (result?.reason === 'no_eligible_order') return 'no_order';
  return 'claimed';
}

export function isKavoSupportFlow(error) {
  return SUPPORT_CODES.includes(error?.code);
}

// Date parsing rolls a day the calendar lacks into the next month (2025-02-30 as 2 March) and 24:00
// into the next day; such a text is not a date.
function isCalendarText(text) {
  const day = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2}))?/.exec(text);
  if (!day) return true;
  const [year, month, date] = [Number(day[1]), Number(day[2]), Number(day[3])];
  const probe = new Date(Date.UTC(2000, 0, 1));
  probe.setUTCFullYear(year, month - 1, date);
  if (probe.getUTCFullYear() !== year || probe.getUTCMonth() !== month - 1 || probe.getUTCDate() !== date) return false;
  return day[4] === undefined || (Number(day[4]) < 24 && Number(day[5]) < 60);
}

export function formatAccountDate(value, locale = 'tr-TR') {
  if (value === null || value === undefined || value === '') return '';
  const text = String(value);
  if (!isCalendarText(text)) return text;
  const plainDay = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  // A plain day is read at local noon, so no time zone moves it to a neighbouring day.
  const date = plainDay ? new Date(Number(plainDay[1]), Number(plainDay[2]) - 1, Number(plainDay[3]), 12) : new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  return date.toLocaleDateString(locale || 'tr-TR', { day: '2-digit', month: '2-digit', year: 'numeric' });
}

export function formatHardwareRevision(value) {
  const text = String(value ?? '').trim();
  const match = /^0x([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text);
  if (!match) return text;
  return `Rev. ${parseInt(match[1], 16)}.${parseInt(match[2], 16)} (${text.toUpperCase()})`;
}

// The values of the device-about rows. `text` looks up the dialog's own texts, `formatDate` shows a date.
// `devicesKnown` false: the account's device list could not be fetched, so nothing is said about it.
export function deviceAboutValues({ live, accountRecord, cachedRecord, signedIn, devicesKnown = true }, text, formatDate) {
  const connected = Boolean(live?.connected);
  if (!connected) {
    const rows = { model: 'disconnected', connection: 'disconnected', registration: 'disconnected' };
    const values = Object.fromEntries(Object.entries(rows).map(([row, key]) => [row, text(key)]));
    for (const row of ['serial', 'firmware', 'hardware', 'calibration', 'purchase', 'warranty', 'warrantyEnd']) {
      values[row] = text('unavailable');
    }
    return values;
  }
  const firmware = String(live.firmware ?? '');
  let registration;
  if (!signedIn) registration = text(cachedRecord ? 'cachedRegistration' : 'signedOut');
  else if (accountRecord) registration = accountDeviceValue(accountRecord, ['status_label', 'registration_status']) || text('registered');
  else registration = text(devicesKnown ? 'notRegistered' : 'registrationUnchecked');
  const warrantyRecord = accountRecord || cachedRecord;
  let empty;
  if (warrantyRecord) empty = text('warrantyPending');
  else if (!signedIn) empty = text('signInRequired');
  else empty = text(devicesKnown ? 'noAccountData' : 'unavailable');
  const orEmpty = (value) => value || empty;
  return {
    model: 'Velko Zarn Handbrake',
    connection: text('connected'),
    serial: String(live.serial || '') || text('noSerial'),
    firmware: firmware && firmware !== '--' ? firmware : text('unavailable'),
    hardware: formatHardwareRevision(live.hardwareRevision) || text('unavailable'),
    calibration: text(live.calibrationValid ? 'valid' : 'required'),
    registration,
    purchase: orEmpty(formatDate(accountDeviceValue(warrantyRecord, START_KEYS))),
    warranty: orEmpty(accountDeviceValue(warrantyRecord, SUMMARY_KEYS)),
    warrantyEnd: orEmpty(formatDate(accountDeviceValue(warrantyRecord, END_KEYS))),
  };
}
