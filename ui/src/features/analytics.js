// Anonymous product analytics: which moments produce an event, what it carries, and the usage session.
import { isSarvoRuntime, sarvoInvoke } from '../host.js';
import { readSettingsState } from '../settings.js';
import { readStoredJson, writeStoredJson, isPlainObject } from '../storage.js';
import { zarnCall, zarnValue } from '../handbrake-link.js';
import { curveState } from '../handbrake/index.js';

export const PRODUCT_ANALYTICS_SUMMARY_INTERVAL_MS = 60 * 60 * 1000;
export const PRODUCT_CODE = 'KVRD2C7';
const BASELINES_KEY = 'velko-product-usage-baselines-v1';
const BASELINE_LIMIT = 32;
const CURVE_EVENT_GAP_MS = 5000;
const MAX_SUMMARY_SECONDS = 86400;

export const productAnalyticsSession = {
  connectedSince: 0,
  pullArmed: true,
  pullCount: 0,
  maxAxisPercent: 0,
  reconnectCount: 0,
  errorCount: 0,
  hasConnected: false,
  lastCurveEventAt: 0,
};

// The handbrake screen tells us about every status it applies; this is the edge detector.
let deviceSeenConnected = false;

const live = () => zarnValue('zarnLive') || {};

export function productAnalyticsEnabled() {
  const toggle = typeof document !== 'undefined' ? document.querySelector('.toggle-switch[data-setting-key="productAnalytics"]') : null;
  return toggle ? toggle.classList.contains('on') : readSettingsState().productAnalytics !== false;
}

const counter = (value) => {
  const n = Number(value);
  return Number.isFinite(n) ? Math.max(0, Math.round(n)) : 0;
};
const given = (overrides, key) => overrides[key] !== undefined && overrides[key] !== null;

export function productAnalyticsRequest(eventType, overrides = {}, state = live(), curveProfile = curveState.activeCurveProfile) {
  const request = { eventType };
  const uid = String(state.uid || '');
  const firmware = String(state.firmware || '');
  const hardware = String(state.hardwareRevision || '');
  const pick = (key, fallback) => {
    const value = given(overrides, key) ? overrides[key] : fallback;
    if (value !== undefined && value !== null && value !== '') request[key] = value;
  };
  pick('productCode', state.connected || uid ? PRODUCT_CODE : undefined);
  pick('deviceUid', uid || undefined);
  pick('firmwareVersion', firmware && firmware !== '--' ? firmware : undefined);
  pick('hardwareRevision', hardware || undefined);
  pick('curveProfile', state.connected ? curveProfile : undefined);
  pick('calibrationValid', state.connected ? Boolean(state.calibrationValid) : undefined);
  request.activeSeconds = counter(overrides.activeSeconds);
  request.pullCount = counter(overrides.pullCount);
  request.maxAxisPercent = Math.min(100, counter(overrides.maxAxisPercent));
  request.errorCount = counter(overrides.errorCount);
  request.reconnectCount = counter(overrides.reconnectCount);
  return request;
}

export async function recordProductAnalytics(eventType, overrides = {}) {
  if (!isSarvoRuntime || !productAnalyticsEnabled()) return false;
  try {
    return Boolean(await sarvoInvoke('product_analytics_event_record', { request: productAnalyticsRequest(eventType, overrides) }));
  } catch (error) {
    console.warn('Velko anonymous product analytics event could not be queued', error);
    return false;
  }
}

export function trackProductUsageSample(percent) {
  const s = productAnalyticsSession;
  const value = Math.min(100, Math.max(0, Math.round(Number(percent) || 0)));
  if (value > s.maxAxisPercent) s.maxAxisPercent = value;
  if (s.pullArmed && value >= 50) {
    s.pullCount += 1;
    s.pullArmed = false;
  } else if (!s.pullArmed && value <= 10) {
    s.pullArmed = true;
  }
}

export function noteProductDeviceConnected(wasConnected, now = Date.now()) {
  if (wasConnected) return;
  const s = productAnalyticsSession;
  if (s.hasConnected) s.reconnectCount += 1;
  s.hasConnected = true;
  s.connectedSince = now;
  s.pullArmed = true;
  recordProductAnalytics('device_connected');
}

export async function noteProductDeviceDisconnected() {
  try {
    await recordProductUsageSummary({ force: true });
  } finally {
    recordProductAnalytics('device_disconnected');
  }
}

export function recordCurveChanged(now = Date.now()) {
  const s = productAnalyticsSession;
  if (s.lastCurveEventAt && now - s.lastCurveEventAt < CURVE_EVENT_GAP_MS) return;
  s.lastCurveEventAt = now;
  recordProductAnalytics('curve_changed');
}

export function firmwareCounterDelta(current, previous) {
  const asCount = (v) => {
    const n = Number(v);
    return Number.isFinite(n) && n > 0 ? n : 0;
  };
  const now = asCount(current);
  const before = asCount(previous);
  return now >= before ? now - before : now;
}

export async function productUsageBaselineKey(uid = live().uid) {
  const id = String(uid || '');
  const subtle = globalThis.crypto?.subtle;
  if (!id || typeof subtle?.digest !== 'function' || typeof TextEncoder !== 'function') return '';
  try {
    const bytes = new TextEncoder().encode(`velko-firmware-usage/v1\u0000${id}`);
    const digest = new Uint8Array(await subtle.digest('SHA-256', bytes));
    return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
  } catch {
    return '';
  }
}

export function readProductUsageBaselines() {
  return readStoredJson(BASELINES_KEY, {}, isPlainObject);
}

export function writeProductUsageBaseline(key, usage, now = Date.now()) {
  const map = readProductUsageBaselines();
  map[key] = {
    activeSeconds: counter(usage?.usb_active_seconds),
    pullCount: counter(usage?.pull_count),
    sequence: counter(usage?.sequence),
    updatedAt: now,
  };
  const kept = Object.entries(map)
    .sort(([, a], [, b]) => (Number(b?.updatedAt) || 0) - (Number(a?.updatedAt) || 0))
    .slice(0, BASELINE_LIMIT);
  writeStoredJson(BASELINES_KEY, Object.fromEntries(kept));
}

export async function recordFirmwareUsageDelta(snapshot) {
  const usage = live().usage;
  // The page's own 0x12 reader accepts schema 1 only and does not keep the field.
  if (!usage || (usage.schema_version ?? 1) !== 1) return null;
  const key = await productUsageBaselineKey();
  if (!key) return null;
  const previous = isPlainObject(readProductUsageBaselines()[key]) ? readProductUsageBaselines()[key] : {};
  const activeSeconds = firmwareCounterDelta(usage.usb_active_seconds, previous.activeSeconds);
  const pullCount = firmwareCounterDelta(usage.pull_count, previous.pullCount);
  const worth = activeSeconds > 0 || pullCount > 0
    || snapshot.maxAxisPercent > 0 || snapshot.errorCount > 0 || snapshot.reconnectCount > 0;
  if (!productAnalyticsEnabled() || !worth) {
    writeProductUsageBaseline(key, usage);
    return false;
  }
  const queued = await recordProductAnalytics('usage_summary', {
    activeSeconds, pullCount,
    maxAxisPercent: snapshot.maxAxisPercent, errorCount: snapshot.errorCount, reconnectCount: snapshot.reconnectCount,
  });
  if (queued) writeProductUsageBaseline(key, usage);
  return queued;
}

export async function recordProductUsageSummary({ force = false } = {}, now = Date.now()) {
  const s = productAnalyticsSession;
  const state = live();
  let activeSeconds = 0;
  if (s.connectedSince) {
    activeSeconds = Math.min(MAX_SUMMARY_SECONDS, Math.max(0, Math.round((now - s.connectedSince) / 1000)));
    s.connectedSince = state.connected ? now : 0;
  }
  const snapshot = {
    activeSeconds, pullCount: s.pullCount, maxAxisPercent: s.maxAxisPercent,
    errorCount: s.errorCount, reconnectCount: s.reconnectCount,
  };
  s.pullCount = 0;
  s.maxAxisPercent = 0;
  s.errorCount = 0;
  s.reconnectCount = 0;
  if (state.connected && zarnCall('hasZarnTransportOpen')) {
    // A failed read keeps the last record the status poll gave.
    const previous = state.usage;
    try {
      await zarnCall('refreshZarnUsage');
    } catch { /* kept below */ }
    if (!state.usage && previous) state.usage = previous;
  }
  const fromFirmware = await recordFirmwareUsageDelta(snapshot);
  if (fromFirmware !== null) return fromFirmware;
  if (!force && Object.values(snapshot).every((v) => v === 0)) return false;
  return recordProductAnalytics('usage_summary', snapshot);
}

let summaryTimer = null;

export function scheduleProductAnalyticsSummary() {
  clearTimeout(summaryTimer);
  summaryTimer = setTimeout(async () => {
    try {
      await recordProductUsageSummary();
    } catch { /* the next hour tries again */ }
    scheduleProductAnalyticsSummary();
  }, PRODUCT_ANALYTICS_SUMMARY_INTERVAL_MS);
}

export function countFirmwareInstallError() {
  productAnalyticsSession.errorCount += 1;
}

// Wiring for the handbrake screen's calls.
export const analyticsHandbrakeHooks = {
  usageSample: (state) => {
    if (state?.connected) trackProductUsageSample(state.inputPercent);
  },
  deviceConnected: () => {
    const was = deviceSeenConnected;
    deviceSeenConnected = true;
    noteProductDeviceConnected(was);
  },
  deviceDisconnected: () => {
    deviceSeenConnected = false;
    return noteProductDeviceDisconnected();
  },
  curveChanged: () => recordCurveChanged(),
  calibrationCompleted: () => recordProductAnalytics('calibration_completed'),
};
