// Device transport: commands through the desktop program or WebHID, the two polling loops, connecting
// and reconnecting, and applying sensor replies and status records.
import { t, showSettingsNotice, sarvoInvoke, isSarvoRuntime } from './frame.js';
import { zarnLive } from './state.js';
import { axisFromPercent } from './arithmetic.js';
import {
  ZARN_HID, ZARN_CMD, parseSensorReport, parseIdentityReport, parseUsageReport, firmwareTextFromReport,
  makeSarvoSensorReport, makeSarvoFirmwareReport, makeSarvoIdentityReport,
} from './protocol.js';
import { axisPercentFromAngles, zarnPercentFromAxis, calculateZarnOutputPercent } from './output.js';
import {
  capturePellorMotion, updateZarnLiveUi, updateZarnConnectionUi, isZarnScreenActive,
  resetZarnConnectionUiKey, startPellorScopeAnimation, ZARN_POLL_MS,
} from './display.js';
import {
  setReverseToggle, updateZarnButtonModeUi, dropAxisSettingsSnapshot, outputModeChangePending, loadZarnDeviceSettings, applyZarnOutputModeReport,
} from './settings.js';
import { noteCalibrationSensorReply, calibrationLost } from './calibration.js';
import { callHook } from './hooks.js';

export { ZARN_POLL_MS };
export const ZARN_STATUS_POLL_MS = isSarvoRuntime ? 1800 : 500;
export const ZARN_DISCONNECTED_STATUS_POLL_MS = 6000;
export const ZARN_RECONNECT_MS = 1200;
export const ZARN_LIVE_TIMEOUT_MS = 90;
export const ZARN_DEFAULT_TIMEOUT_MS = 700;

const transport = {
  zarnHidDevice: null,
  zarnHidReportId: 0,
  zarnSarvoConnected: false,
  zarnSarvoLastStatus: null,
  zarnHidQueue: Promise.resolve(),
  zarnPollTimer: null,
  zarnPollInFlight: false,
  zarnPollRunning: false,
  zarnStatusTimer: null,
  zarnStatusInFlight: false,
  zarnStatusStarted: false,
  zarnReconnectTimer: null,
  zarnConnectPromise: null,
  zarnStatusPaused: false,
};

// Tests read the transport state through this; the page never does.
export function zarnTransportState() {
  return transport;
}

const hid = () => (typeof navigator !== 'undefined' && navigator.hid ? navigator.hid : null);
const errorText = (error, fallbackKey) => (error && error.message) || t(fallbackKey);

// Sensor replies

export function applyZarnSensorReport(reply) {
  const report = parseSensorReport(reply);
  if (!report) return false;
  zarnLive.rawAngle = report.rawAngle;
  if (!zarnLive.bootRestValid) {
    zarnLive.bootRestAngle = report.rawAngle;
    zarnLive.bootRestValid = true;
  }
  zarnLive.filteredAngle = report.filteredAngle;
  const anglePercent = axisPercentFromAngles(report.filteredAngle);
  const lever = report.deviceOutput ? Math.max(anglePercent, zarnPercentFromAxis(report.travelAxis)) : anglePercent;
  zarnLive.travelAxis = axisFromPercent(lever);
  zarnLive.linearAxis = report.linearAxis;
  zarnLive.axis = report.outputAxis;
  zarnLive.ready = report.ready;
  zarnLive.status = report.status;
  if (report.temperatures) {
    zarnLive.sensorTemperature = report.temperatures.sensor;
    zarnLive.cpuTemperature = report.temperatures.cpu;
  }
  if (report.outputMode && !outputModeChangePending()) {
    const mode = report.outputMode;
    zarnLive.buttonMode = mode.buttonMode;
    zarnLive.buttonActive = mode.buttonActive;
    zarnLive.buttonThreshold = mode.threshold;
    zarnLive.persistentButton = mode.persistent;
    if (mode.inverted !== undefined) {
      zarnLive.invertedAxis = mode.inverted;
      setReverseToggle(mode.inverted);
    }
  }
  zarnLive.inputPercent = lever;
  zarnLive.percent = report.deviceOutput ? zarnPercentFromAxis(report.outputAxis) : calculateZarnOutputPercent(lever);
  if (report.outputMode && outputModeChangePending()) {
    zarnLive.buttonActive = report.outputMode.buttonActive;
  } else if (!report.outputMode) {
    zarnLive.buttonActive = zarnLive.buttonMode && !zarnLive.persistentButton && lever >= zarnLive.buttonThreshold;
  }
  callHook('usageSample', zarnLive);
  capturePellorMotion(zarnLive.inputPercent);
  noteCalibrationSensorReply();
  updateZarnButtonModeUi();
  updateZarnLiveUi();
  return true;
}

// Desktop bridge

export async function readZarnStatusFromSarvo() {
  if (!sarvoInvoke) throw new Error('Sarvo invoke hazir degil');
  return sarvoInvoke('zarn_read_status');
}

export async function zarnSarvoRawCommand(cmd, payload = [], timeoutMs = 800) {
  if (!sarvoInvoke) throw new Error('Sarvo invoke hazir degil');
  const answer = await sarvoInvoke('zarn_command', { cmd, payload: Array.from(payload), timeoutMs });
  return Uint8Array.from(answer || []);
}

export async function zarnSarvoCommand(cmd, payload = [], timeoutMs = ZARN_DEFAULT_TIMEOUT_MS) {
  if (cmd === ZARN_CMD.getFirmwareVersion || cmd === ZARN_CMD.getIdentity) {
    const status = transport.zarnSarvoLastStatus || await readZarnStatusFromSarvo();
    return cmd === ZARN_CMD.getFirmwareVersion ? makeSarvoFirmwareReport(status) : makeSarvoIdentityReport(status);
  }
  return zarnSarvoRawCommand(cmd, payload, timeoutMs);
}

// WebHID

export function isZarnHidDevice(device) {
  return Boolean(device && device.vendorId === ZARN_HID.vendorId && device.productId === ZARN_HID.productId
    && (device.collections || []).some((c) => c.usagePage === ZARN_HID.guiUsagePage && c.usage === ZARN_HID.guiUsage));
}

export function zarnHidFilters() {
  return [{ vendorId: ZARN_HID.vendorId, productId: ZARN_HID.productId, usagePage: ZARN_HID.guiUsagePage, usage: ZARN_HID.guiUsage }];
}

export function selectZarnHidDevice(devices, preferred) {
  const candidates = (devices || []).filter(isZarnHidDevice);
  if (preferred && candidates.includes(preferred)) return preferred;
  return candidates.find((d) => d.opened) || candidates[0] || null;
}

export function zarnGuiReportId(device) {
  const collection = (device?.collections || []).find((c) => c.usagePage === ZARN_HID.guiUsagePage && c.usage === ZARN_HID.guiUsage);
  const reports = [...(collection?.inputReports || []), ...(collection?.outputReports || [])];
  return reports.some((r) => r.reportId === ZARN_HID.guiReportId) ? ZARN_HID.guiReportId : 0;
}

function webHidCommand(device, reportId, cmd, payload, timeoutMs) {
  return new Promise((resolve, reject) => {
    let timer = null;
    const listener = (event) => {
      const data = new Uint8Array(event.data.buffer, event.data.byteOffset, event.data.byteLength);
      if (event.reportId !== reportId || data.length < 2 || data[0] !== cmd) return;
      clearTimeout(timer);
      device.removeEventListener('inputreport', listener);
      resolve(Uint8Array.from(data));
    };
    timer = setTimeout(() => {
      device.removeEventListener('inputreport', listener);
      reject(new Error(`Zarn HID command 0x${cmd.toString(16)} timed out`));
    }, timeoutMs);
    device.addEventListener('inputreport', listener);
    Promise.resolve().then(() => {
      if (payload.length > 63) throw new RangeError('Zarn HID payload is longer than 63 bytes');
      const report = new Uint8Array(64);
      report[0] = cmd;
      report.set(payload, 1);
      return device.sendReport(reportId, report);
    }).catch((error) => {
      clearTimeout(timer);
      device.removeEventListener('inputreport', listener);
      reject(error);
    });
  });
}

export function zarnHidCommand(cmd, payload = [], timeoutMs = ZARN_DEFAULT_TIMEOUT_MS) {
  if (isSarvoRuntime) return zarnSarvoCommand(cmd, payload, timeoutMs);
  const device = transport.zarnHidDevice;
  if (!device || !device.opened) return Promise.reject(new Error('Zarn HID device is not open'));
  const reportId = transport.zarnHidReportId;
  const task = transport.zarnHidQueue.then(() => webHidCommand(device, reportId, cmd, Array.from(payload), timeoutMs));
  transport.zarnHidQueue = task.catch(() => {});
  return task;
}

export function hasZarnTransportOpen() {
  return isSarvoRuntime ? transport.zarnSarvoConnected : Boolean(transport.zarnHidDevice?.opened);
}

export { isZarnScreenActive };

export async function refreshZarnLiveSensor() {
  if (!hasZarnTransportOpen()) return false;
  const reply = await zarnHidCommand(ZARN_CMD.getSensor, [], ZARN_LIVE_TIMEOUT_MS);
  applyZarnSensorReport(reply);
  return true;
}

// Live loop

export function stopZarnPolling() {
  clearTimeout(transport.zarnPollTimer);
  transport.zarnPollTimer = null;
  transport.zarnPollInFlight = false;
  transport.zarnPollRunning = false;
}

export function startZarnPolling() {
  stopZarnPolling();
  transport.zarnPollRunning = true;
  const generation = {};
  transport.zarnPollGeneration = generation;
  const tick = async () => {
    transport.zarnPollTimer = null;
    if (transport.zarnPollGeneration !== generation) return;
    if (!isZarnScreenActive() || !hasZarnTransportOpen()) {
      stopZarnPolling();
      return;
    }
    if (transport.zarnPollInFlight) return;
    transport.zarnPollInFlight = true;
    try {
      await refreshZarnLiveSensor();
    } catch {
      if (transport.zarnPollGeneration === generation) {
        markZarnDisconnected(t('zarn.disconnected'));
        scheduleZarnReconnect();
      }
      return;
    } finally {
      if (transport.zarnPollGeneration === generation) transport.zarnPollInFlight = false;
    }
    if (transport.zarnPollGeneration === generation && transport.zarnPollRunning) {
      transport.zarnPollTimer = setTimeout(tick, ZARN_POLL_MS);
    }
  };
  tick();
}

// Status loop

// A firmware install takes the handbrake off USB for its bootloader: until the install answers, no
// status read, reconnect or disconnect handling may run.
export function setZarnStatusPaused(paused) {
  transport.zarnStatusPaused = Boolean(paused);
  if (!paused) return;
  clearTimeout(transport.zarnReconnectTimer);
  transport.zarnReconnectTimer = null;
}

export function startZarnStatusPolling() {
  if (transport.zarnStatusStarted) return;
  transport.zarnStatusStarted = true;
  const tick = async () => {
    if (!transport.zarnStatusInFlight && !transport.zarnStatusPaused) {
      transport.zarnStatusInFlight = true;
      try {
        await refreshZarnStatusSnapshot();
      } catch (error) {
        if (zarnLive.connected) markZarnDisconnected(errorText(error, 'zarn.disconnected'));
      } finally {
        transport.zarnStatusInFlight = false;
      }
    }
    transport.zarnStatusTimer = setTimeout(tick, zarnLive.connected ? ZARN_STATUS_POLL_MS : ZARN_DISCONNECTED_STATUS_POLL_MS);
  };
  tick();
}

export async function refreshZarnStatusSnapshot() {
  if (isSarvoRuntime) {
    if (isZarnScreenActive() && zarnLive.connected && !zarnLive.calibrationRunning) return true;
    if (transport.zarnStatusPaused) return zarnLive.connected;
    const status = await readZarnStatusFromSarvo();
    if (transport.zarnStatusPaused) return zarnLive.connected;
    transport.zarnSarvoLastStatus = status;
    return applySarvoStatus(status);
  }
  const api = hid();
  if (!api) {
    if (zarnLive.connected) markZarnDisconnected(t('zarn.hidUnavailable'));
    return false;
  }
  const device = selectZarnHidDevice(await api.getDevices(), transport.zarnHidDevice);
  if (!device) {
    if (zarnLive.connected) markZarnDisconnected(t('zarn.disconnected'));
    return false;
  }
  if (!zarnLive.connected) scheduleZarnReconnect(device);
  return true;
}

export async function applySarvoStatus(status, { loadCalibration = false } = {}) {
  if (!status || !status.connected) {
    markZarnDisconnected(status?.error || t('zarn.disconnected'));
    return false;
  }
  const wasConnected = zarnLive.connected;
  transport.zarnSarvoConnected = true;
  transport.zarnSarvoLastStatus = status;
  zarnLive.connected = true;
  const version = String(status.firmware_version || '');
  zarnLive.firmware = version ? (version.startsWith('v') ? version : `v${version}`) : '--';
  const identity = parseIdentityReport(makeSarvoIdentityReport(status));
  if (identity) Object.assign(zarnLive, identity);
  zarnLive.usage = status.usage ?? null;
  applyZarnSensorReport(makeSarvoSensorReport(status));
  const hasTemperature = (v) => typeof v === 'number' && Number.isFinite(v);
  if (!hasTemperature(status.sensor_temperature_c_x10) && !hasTemperature(status.mcu_temperature_c_x10)) {
    zarnLive.sensorTemperature = null;
    zarnLive.cpuTemperature = null;
  }
  callHook('deviceConnected', zarnLive);
  if ((loadCalibration || !wasConnected) && !zarnLive.calibrationRunning) {
    await loadZarnDeviceSettings();
  }
  callHook('scheduleFirmwareCheck');
  updateZarnConnectionUi(true);
  if (isZarnScreenActive()) startPellorScopeAnimation();
  return true;
}

// Connecting

export function scheduleZarnReconnect(device = null) {
  clearTimeout(transport.zarnReconnectTimer);
  transport.zarnReconnectTimer = setTimeout(() => {
    transport.zarnReconnectTimer = null;
    connectZarnDevice({ request: false, device, silent: true, live: isZarnScreenActive() }).catch(() => {});
  }, ZARN_RECONNECT_MS);
}

export async function connectZarnDevice({ request = false, device = null, silent = false, live = false } = {}) {
  if (transport.zarnStatusPaused) return zarnLive.connected;
  if (transport.zarnConnectPromise) {
    const ok = await transport.zarnConnectPromise;
    if (ok && live && isZarnScreenActive()) startZarnPolling();
    return ok;
  }
  const run = isSarvoRuntime ? connectThroughSarvo({ silent, live }) : connectThroughWebHid({ request, device, silent, live });
  transport.zarnConnectPromise = run;
  try {
    return await run;
  } finally {
    transport.zarnConnectPromise = null;
  }
}

function failConnect(message, silent) {
  markZarnDisconnected(message);
  if (!silent) showSettingsNotice(message);
  return false;
}

async function connectThroughSarvo({ silent, live }) {
  zarnLive.calibrationStatus = t('zarn.connecting');
  updateZarnLiveUi();
  try {
    const status = await readZarnStatusFromSarvo();
    transport.zarnSarvoLastStatus = status;
    if (!status || !status.connected) return failConnect(status?.error || t('zarn.noDevice'), silent);
    await applySarvoStatus(status, { loadCalibration: true });
    if (live && isZarnScreenActive()) startZarnPolling();
    return true;
  } catch (error) {
    return failConnect(errorText(error, 'zarn.noDevice'), silent);
  }
}

async function readOptional(cmd, apply) {
  try {
    return apply(await zarnHidCommand(cmd, [], ZARN_DEFAULT_TIMEOUT_MS));
  } catch {
    return apply(null);
  }
}

async function connectThroughWebHid({ request, device, silent, live }) {
  const api = hid();
  if (!api) return failConnect(t('zarn.hidUnavailable'), silent);
  zarnLive.calibrationStatus = t('zarn.connecting');
  let candidates;
  if (device && isZarnHidDevice(device)) candidates = [device];
  else if (request) candidates = await api.requestDevice({ filters: zarnHidFilters() });
  else candidates = await api.getDevices();
  const chosen = selectZarnHidDevice(candidates, device);
  if (!chosen) return failConnect(t('zarn.noDevice'), silent);
  const previous = transport.zarnHidDevice;
  if (previous && previous !== chosen && previous.opened) {
    try { await previous.close(); } catch { /* a device that is gone needs no close */ }
  }
  transport.zarnHidDevice = chosen;
  if (!chosen.opened) await chosen.open();
  transport.zarnHidReportId = zarnGuiReportId(chosen);
  zarnLive.connected = true;
  await readOptional(ZARN_CMD.getFirmwareVersion, (reply) => { zarnLive.firmware = (reply && firmwareTextFromReport(reply)) || '--'; });
  if (!zarnLive.calibrationRunning) await loadZarnDeviceSettings();
  await readOptional(ZARN_CMD.getIdentity, (reply) => {
    const identity = reply && parseIdentityReport(reply);
    if (identity) Object.assign(zarnLive, identity);
  });
  await readOptional(ZARN_CMD.getUsageStats, (reply) => { zarnLive.usage = (reply && parseUsageReport(reply)) || null; });
  try { await refreshZarnLiveSensor(); } catch { /* the live loop reads again */ }
  callHook('deviceConnected', zarnLive);
  if (live && isZarnScreenActive()) startZarnPolling();
  updateZarnLiveUi();
  return true;
}

export function installZarnHidEvents() {
  const api = hid();
  if (!api || isSarvoRuntime) return;
  api.addEventListener('connect', (event) => {
    if (isZarnHidDevice(event.device)) scheduleZarnReconnect(event.device);
  });
  api.addEventListener('disconnect', (event) => {
    if (event.device === transport.zarnHidDevice || isZarnHidDevice(event.device)) markZarnDisconnected(t('zarn.disconnected'));
  });
}

export function markZarnDisconnected(message) {
  if (transport.zarnStatusPaused) return;
  stopZarnPolling();
  transport.zarnHidReportId = 0;
  transport.zarnSarvoConnected = false;
  transport.zarnSarvoLastStatus = null;
  resetZarnConnectionUiKey();
  const wasConnected = zarnLive.connected;
  zarnLive.connected = false;
  if (wasConnected) callHook('deviceDisconnected');
  calibrationLost();
  dropAxisSettingsSnapshot();
  Object.assign(zarnLive, {
    ready: false, bootRestValid: false, bootRestAngle: 0, travelAxis: 0, linearAxis: 0, percent: 0,
    inputPercent: 0, axis: 0, status: 0, sensorTemperature: null, cpuTemperature: null, firmware: '--',
    updateAvailable: false, latestFirmware: '', calibrationRunning: false, calibrationResultActive: false,
    calibrationStatus: message || t('zarn.sensorWaiting'), calibrationDetail: t('zarn.liveAxis'),
  });
  updateZarnLiveUi();
}

// Output-mode read used by the connection steps.
export { applyZarnOutputModeReport };
