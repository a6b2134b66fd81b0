import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  productAnalyticsRequest, trackProductUsageSample, productAnalyticsSession, firmwareCounterDelta,
  productUsageBaselineKey, recordCurveChanged,
} from '../../src/features/analytics.js';
import { createHash } from 'node:crypto';

const CONNECTED = {
  connected: true, uid: 'A1B2C3D4E5F60718', firmware: 'v1.4.2', hardwareRevision: '0x0102', calibrationValid: true,
};
const GONE = { ...CONNECTED, connected: false, firmware: '--' };
const EMPTY = { connected: false, uid: '', firmware: '--', hardwareRevision: '', calibrationValid: false };

test('the request takes live fields, leaves absent ones out and bounds the counters', () => {
  const cases = [
    ['connected', 'app_opened', {}, CONNECTED, {
      eventType: 'app_opened', productCode: 'KVRD2C7', deviceUid: 'A1B2C3D4E5F60718', firmwareVersion: 'v1.4.2',
      hardwareRevision: '0x0102', curveProfile: 'linear', calibrationValid: true,
      activeSeconds: 0, pullCount: 0, maxAxisPercent: 0, errorCount: 0, reconnectCount: 0,
    }],
    // Identity survives the loss; the disconnected firmware mark and the editor state do not.
    ['after the device left', 'device_disconnected', {}, GONE, {
      eventType: 'device_disconnected', productCode: 'KVRD2C7', deviceUid: 'A1B2C3D4E5F60718', hardwareRevision: '0x0102',
      activeSeconds: 0, pullCount: 0, maxAxisPercent: 0, errorCount: 0, reconnectCount: 0,
    }],
    ['never connected', 'app_opened', {}, EMPTY, {
      eventType: 'app_opened', activeSeconds: 0, pullCount: 0, maxAxisPercent: 0, errorCount: 0, reconnectCount: 0,
    }],
    ['overrides, rounding and clamps', 'usage_summary',
      { firmwareVersion: 'v2.0.0', activeSeconds: 12.6, pullCount: -3, maxAxisPercent: 140, errorCount: 'x', reconnectCount: 2.4 },
      CONNECTED, {
        eventType: 'usage_summary', productCode: 'KVRD2C7', deviceUid: 'A1B2C3D4E5F60718', firmwareVersion: 'v2.0.0',
        hardwareRevision: '0x0102', curveProfile: 'linear', calibrationValid: true,
        activeSeconds: 13, pullCount: 0, maxAxisPercent: 100, errorCount: 0, reconnectCount: 2,
      }],
  ];
  for (const [name, type, overrides, state, expected] of cases) {
    const request = productAnalyticsRequest(type, overrides, state, 'linear');
    assert.deepEqual(request, expected, name);
    assert.deepEqual(Object.keys(request), Object.keys(expected), `${name}: field order`);
  }
});

test('pulls count on a rise to 50 % after the lever was back at 10 % or less', () => {
  const cases = [
    [[0, 60, 30, 60, 5, 55], 2, 60],
    [[49, 11, 50], 1, 50],
    [[70, 11, 90], 1, 90],
    [[70, 10, 90], 2, 90],
    [[-20, 130], 1, 100],
  ];
  for (const [samples, pulls, max] of cases) {
    Object.assign(productAnalyticsSession, { pullArmed: true, pullCount: 0, maxAxisPercent: 0 });
    for (const value of samples) trackProductUsageSample(value);
    assert.equal(productAnalyticsSession.pullCount, pulls, samples.join(','));
    assert.equal(productAnalyticsSession.maxAxisPercent, max, samples.join(','));
  }
});

test('a counter delta is the gain, or the whole value after the device counter restarted', () => {
  const cases = [[125, 120, 5], [120, 120, 0], [3, 120, 3], [7, undefined, 7], ['x', 4, 0], [-5, -9, 0]];
  for (const [current, previous, delta] of cases) assert.equal(firmwareCounterDelta(current, previous), delta, `${current}/${previous}`);
});

test('the baseline key is the digest of the label, a NUL and the uid', async () => {
  const expected = createHash('sha256').update('velko-firmware-usage/v1\0A1B2').digest('hex');
  assert.equal(await productUsageBaselineKey('A1B2'), expected);
  assert.equal(await productUsageBaselineKey(''), '');
});

test('curve changes closer than 5 s to the last recorded one are dropped', () => {
  productAnalyticsSession.lastCurveEventAt = 0;
  const recorded = [];
  for (const at of [100000, 104000, 106000, 110999, 111000]) {
    const before = productAnalyticsSession.lastCurveEventAt;
    recordCurveChanged(at);
    if (productAnalyticsSession.lastCurveEventAt !== before) recorded.push(at);
  }
  assert.deepEqual(recorded, [100000, 106000, 111000]);
});
