import { test } from 'node:test';
import assert from 'node:assert/strict';
import { freshStorage } from './memory-storage.mjs';
import {
  accountDeviceValue, findKavoDevice, cacheKavoDeviceRecord, cachedKavoDeviceRecord, readKavoWarrantyCache,
  readKavoDevicePromptedSerials, addKavoDevicePrompt, buildKavoDevicePayload, claimResultFromAutomaticMatch,
  isKavoSupportFlow, formatAccountDate, formatHardwareRevision, deviceAboutValues, WARRANTY_CACHE_KEY, PROMPTED_SERIALS_KEY,
} from '../../src/features/registration-records.js';

const LIVE = { connected: true, serial: 'zhb2c7-000123 ', uid: 'zh-uid-1', firmware: 'v1.4.2', hardwareRevision: '0x0102', calibrationValid: true };

test('account values: the first non-blank text or number, nested keys by path', () => {
  const record = { a: '  ', b: 0, nested: { start: ' 2025-01-31 ' }, obj: { x: 1 } };
  assert.equal(accountDeviceValue(record, ['missing', 'a', 'b']), '0');
  assert.equal(accountDeviceValue(record, ['obj', 'nested.start']), '2025-01-31');
  assert.equal(accountDeviceValue(record, ['nested.missing.deeper', 'a']), '');
  assert.equal(accountDeviceValue(null, ['a']), '');
});

test('the live device matches an account record by serial or by uid after normalising', () => {
  const devices = [
    'not a record',
    { serial_number: 'OTHER', device_uid: 'ZH-UID-9' },
    { serial: 'ZHB2C7-000123', product_name: 'by serial' },
    { serial_number: 'X', uid: ' zh-uid-1 ', product_name: 'by uid' },
  ];
  const cases = [
    [LIVE, 'by serial'],
    [{ serial: '', uid: 'ZH-UID-1' }, 'by uid'],
    [{ serial: '', uid: '' }, null],
    [{ serial: 'NOPE', uid: 'NOPE' }, null],
  ];
  for (const [live, expected] of cases) assert.equal(findKavoDevice(devices, live)?.product_name ?? null, expected, JSON.stringify(live));
  assert.equal(findKavoDevice(null, LIVE), null);
});

test('the warranty cache keeps its own fields, ignores a device whose uid changed and keeps the 32 newest', () => {
  freshStorage();
  const record = {
    serial_number: 'zhb2c7-000123', warranty_start_date: '2025-02-01', delivered_at: '2025-01-31',
    warranty: { end_date: '2027-01-31', status_label: 'Aktif', usage_type: 'personal' },
  };
  cacheKavoDeviceRecord(record, LIVE, new Date('2026-03-02T09:00:00Z'));
  assert.deepEqual(readKavoWarrantyCache(), {
    'ZHB2C7-000123': {
      serial_number: 'ZHB2C7-000123', device_uid: 'ZH-UID-1', warranty_started_at: '2025-01-31',
      warranty_expires_at: '2027-01-31', warranty_summary: 'Aktif', usage_type: 'personal', verified_at: '2026-03-02T09:00:00.000Z',
    },
  });
  assert.equal(cachedKavoDeviceRecord(LIVE)?.warranty_summary, 'Aktif');
  assert.equal(cachedKavoDeviceRecord({ ...LIVE, uid: 'ZH-UID-2' }), null, 'a different uid must not see the cache');
  assert.equal(cachedKavoDeviceRecord({ ...LIVE, uid: '' })?.serial_number, 'ZHB2C7-000123');

  freshStorage();
  for (let i = 0; i < 33; i += 1) {
    // Written out of time order: the one verified first is dropped, not the one written first.
    const minute = i === 0 ? 59 : i === 20 ? 0 : i;
    cacheKavoDeviceRecord({ serial_number: `S${i}` }, {}, new Date(Date.UTC(2026, 0, 1, 0, minute)));
  }
  const cache = readKavoWarrantyCache();
  assert.equal(Object.keys(cache).length, 32);
  assert.equal('S20' in cache, false);
  assert.equal('S0' in cache, true);

  for (const stored of ['[]', '"x"', '{']) {
    freshStorage({ local: { [WARRANTY_CACHE_KEY]: stored } });
    assert.deepEqual(readKavoWarrantyCache(), {});
  }
});

test('the prompted list keeps texts only, moves a repeated serial last and holds 32', () => {
  freshStorage({ local: { [PROMPTED_SERIALS_KEY]: JSON.stringify(['A', 3, 'B', null]) } });
  assert.deepEqual(readKavoDevicePromptedSerials(), ['A', 'B']);
  addKavoDevicePrompt(' a ');
  assert.deepEqual(readKavoDevicePromptedSerials(), ['B', 'A']);
  for (let i = 0; i < 40; i += 1) addKavoDevicePrompt(`S${i}`);
  const list = readKavoDevicePromptedSerials();
  assert.equal(list.length, 32);
  assert.deepEqual([list[0], list[31]], ['S8', 'S39']);
});

test('the device payload comes from the live device, else the found snapshot, and needs a serial', () => {
  assert.deepEqual(Object.entries(buildKavoDevicePayload({ ...LIVE, firmware: '--' }, null)), [
    ['product_key', 'zarn-handbrake'], ['product_name', 'Zarn Handbrake'], ['serial_number', 'zhb2c7-000123'],
    ['device_uid', 'zh-uid-1'], ['firmware_version', ''], ['app_version', '1.2.25'], ['event_type', 'manual_check'],
  ]);
  const fromSnapshot = buildKavoDevicePayload({ connected: true, serial: '', uid: '', firmware: 'v1.0.0' }, { serial: ' S1 ', uid: 'U1' });
  assert.deepEqual([fromSnapshot.serial_number, fromSnapshot.device_uid, fromSnapshot.firmware_version], ['S1', 'U1', 'v1.0.0']);
  for (const [live, snapshot] of [[{ ...LIVE, connected: false }, null], [{ connected: true, serial: '' }, null], [{ connected: true, serial: '--' }, null]]) {
    assert.equal(buildKavoDevicePayload(live, snapshot), null, JSON.stringify(live));
  }
});

test('claim outcomes from the automatic order match and the support codes', () => {
  const cases = [
    [{ matched: true, reason: 'no_eligible_order' }, 'matched'],
    [{ matched: false, reason: 'ambiguous' }, 'ambiguous'],
    [{ matched: false, reason: 'changed_during_match' }, 'ambiguous'],
    [{ matched: false, reason: 'no_eligible_order' }, 'no_order'],
    [{ matched: 'yes', reason: 'unavailable' }, 'claimed'],
    [null, 'claimed'],
  ];
  for (const [result, outcome] of cases) assert.equal(claimResultFromAutomaticMatch(result), outcome, JSON.stringify(result));
  assert.equal(isKavoSupportFlow({ code: 'claim_challenge_invalid' }), true);
  assert.equal(isKavoSupportFlow({ code: 'rest_forbidden' }), false);
  assert.equal(isKavoSupportFlow('Velko Kavo API baglantisi basarisiz: timeout'), false);
});

test('account dates and hardware revisions', () => {
  const saved = process.env.TZ;
  try {
    // A plain day must stay that day on both sides of the date line.
    for (const zone of ['Pacific/Pago_Pago', 'Pacific/Kiritimati', 'Europe/Istanbul']) {
      process.env.TZ = zone;
      assert.equal(formatAccountDate('2025-01-31', 'tr-TR'), '31.01.2025', zone);
      assert.equal(formatAccountDate('2025-01-31', 'en-US'), '01/31/2025', zone);
    }
    process.env.TZ = 'UTC';
    assert.equal(formatAccountDate('2025-03-04T10:00:00Z', 'de-DE'), '04.03.2025');
  } finally {
    if (saved === undefined) delete process.env.TZ; else process.env.TZ = saved;
  }
  // A day the calendar does not have is shown as it came, never rolled into a real-looking date.
  for (const given of ['2025-02-30', '2025-13-45', '2025-02-29', '2025-00-10', '2025-04-31T10:00:00Z', '2025-02-28T24:00:00Z']) {
    assert.equal(formatAccountDate(given, 'tr-TR'), given);
  }
  assert.equal(formatAccountDate('2024-02-29', 'tr-TR'), '29.02.2024');
  assert.equal(formatAccountDate('yakında'), 'yakında');
  assert.equal(formatAccountDate(''), '');
  const revisions = [['0x0102', 'Rev. 1.2 (0X0102)'], [' 0xff0A ', 'Rev. 255.10 (0XFF0A)'], ['0x012', '0x012'], [' B3 ', 'B3'], ['', '']];
  for (const [input, shown] of revisions) assert.equal(formatHardwareRevision(input), shown);
});

test('device-about values by connection, session and where the warranty comes from', () => {
  const text = (key) => `<${key}>`;
  const date = (value) => (value ? `d:${value}` : '');
  const record = { status_label: 'Garantili', warranty: { start_date: '2025-01-31', status_label: 'Aktif' } };
  const cached = { warranty_started_at: '2024-05-01', warranty_expires_at: '2026-05-01', warranty_summary: '' };
  const cases = [
    ['not connected', { live: { connected: false }, signedIn: true, accountRecord: null, cachedRecord: null }, {
      model: '<disconnected>', connection: '<disconnected>', serial: '<unavailable>', firmware: '<unavailable>', hardware: '<unavailable>',
      calibration: '<unavailable>', registration: '<disconnected>', purchase: '<unavailable>', warranty: '<unavailable>', warrantyEnd: '<unavailable>',
    }],
    ['signed in with a record', { live: LIVE, signedIn: true, accountRecord: record, cachedRecord: null }, {
      model: 'Velko Zarn Handbrake', connection: '<connected>', serial: 'zhb2c7-000123 ', firmware: 'v1.4.2', hardware: 'Rev. 1.2 (0X0102)',
      calibration: '<valid>', registration: 'Garantili', purchase: 'd:2025-01-31', warranty: 'Aktif', warrantyEnd: '<warrantyPending>',
    }],
    ['signed in, not in the account', { live: { ...LIVE, serial: '', firmware: '--', hardwareRevision: '', calibrationValid: false }, signedIn: true, accountRecord: null, cachedRecord: null }, {
      model: 'Velko Zarn Handbrake', connection: '<connected>', serial: '<noSerial>', firmware: '<unavailable>', hardware: '<unavailable>',
      calibration: '<required>', registration: '<notRegistered>', purchase: '<noAccountData>', warranty: '<noAccountData>', warrantyEnd: '<noAccountData>',
    }],
    ['signed out with a cached record', { live: LIVE, signedIn: false, accountRecord: null, cachedRecord: cached }, {
      registration: '<cachedRegistration>', purchase: 'd:2024-05-01', warranty: '<warrantyPending>', warrantyEnd: 'd:2026-05-01',
    }],
    ['signed out without cache', { live: LIVE, signedIn: false, accountRecord: null, cachedRecord: null }, {
      registration: '<signedOut>', purchase: '<signInRequired>', warranty: '<signInRequired>', warrantyEnd: '<signInRequired>',
    }],
    ['signed in with a record lacking labels', { live: LIVE, signedIn: true, accountRecord: { serial_number: 'x' }, cachedRecord: null }, {
      registration: '<registered>',
    }],
  ];
  for (const [name, input, expected] of cases) {
    const values = deviceAboutValues(input, text, date);
    const picked = Object.fromEntries(Object.keys(expected).map((key) => [key, values[key]]));
    assert.deepEqual(picked, expected, name);
  }
});
