// Device transport: commands through the desktop program or WebHID, the two polling loops, connecting
// and reconnecting, and applying sensor replies and status records.
import { t, showSettingsNotice, isSarvoRuntime } from './frame.js';
import { zarnLive } from './state.js';
import { axisFromPercent } from './arithmetic.js';
import {
  ZARN_CMD, parseSensorReport, parseIdentityReport, parseUsageReport, firmwareTextFromReport, makeSarvoSensorReport,
  sarvoIdentity,
} from './protocol.js';
import {
  link, zarnHidCommand, hasZarnTransportOpen, readZarnStatusFromSarvo, isZarnHidDevice, zarnHidFilters,
  selectZarnHidDevice, zarnGuiReportId, ZARN_DEFAULT_TIMEOUT_MS,
} from './channel.js';
import { sensorRepliesMaySetSettings } from './writes.js';
import { axisPercentFromAngles, zarnPercentFromAxis, calculateZarnOutputPercent } from './output.js';
import {
  capturePellorMotion, updateZarnLiveUi, updateZarnConnectionUi, isZarnScreenActive,
  resetZarnConnectionUiKey, startPellorScopeAnimation, setZarnLiveText, zarnText, setLiveReadingInterval,
} from './display.js';
import { showOutputMode, updateZarnButtonModeUi } from './mode.js';
import { dropAxisSettingsSnapshot, loadZarnDeviceSettings } from './axis-settings.js';
import { noteCalibrationSensorReply, calibrationLost, calibrationRun } from './calibration-run.js';
import { callHook } from './hooks.js';

export const ZARN_POLL_MS = 33;
export const ZARN_STATUS_POLL_MS = isSarvoRuntime ? 1800 : 500;
export const ZARN_DISCONNECTED_STATUS_POLL_MS = 6000;
export const ZARN_RECONNECT_MS = 1200;
export const ZARN_LIVE_TIMEOUT_MS = 90;
setLiveReadingInterval(ZARN_POLL_MS);
export {
  zarnHidCommand, hasZarnTransportOpen, readZarnStatusFromSarvo, zarnSarvoRawCommand, zarnSarvoCommand, isZarnHidDevice,
  zarnHidFilters, selectZarnHidDevice, zarnGuiReportId,
} from './channel.js';

const transport = {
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

const hid = () => (typeof navigator !== 'undefined' && navigator.hid ? navigator.hid : null);
// An error's own text, or the key's text in whatever language is active when it is shown.
const errorText = (error, fallbackKey) => (error && error.message) || zarnText(fallbackKey);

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
  // The device's settings in the reply are taken only while the page is not itself writing them.
  const adoptSettings = sensorRepliesMaySetSettings();
  if (report.outputMode && adoptSettings) showOutputMode(report.outputMode);
  zarnLive.inputPercent = lever;
  zarnLive.percent = report.deviceOutput ? zarnPercentFromAxis(report.outputAxis) : calculateZarnOutputPercent(lever);
  if (report.outputMode && !adoptSettings) {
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
        markZarnDisconnected(zarnText('zarn.disconnected'));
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

// The one decision whether the live loop runs, taken by every way the page becomes connected (start-up,
// reconnects, the status loop, entering the screen) and by everything that held the loop back
// (calibration, a firmware install). It runs while the handbrake screen is shown and connected and
// nothing else owns the sensor.
export function settleZarnLiveLoop() {
  const wanted = isZarnScreenActive() && zarnLive.connected && hasZarnTransportOpen() && !zarnLive.calibrationRunning
    && !calibrationRun() && !transport.zarnStatusPaused;
  if (!wanted) stopZarnPolling();
  else if (!transport.zarnPollRunning) startZarnPolling();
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
    // The live loop reads the device meanwhile; whenever it does not, the status read below does.
    if (transport.zarnPollRunning) return true;
    if (transport.zarnStatusPaused) return zarnLive.connected;
    const status = await readZarnStatusFromSarvo();
    if (transport.zarnStatusPaused) return zarnLive.connected;
    link.zarnSarvoLastStatus = status;
    return applySarvoStatus(status);
  }
  const api = hid();
  if (!api) {
    if (zarnLive.connected) markZarnDisconnected(zarnText('zarn.hidUnavailable'));
    return false;
  }
  const device = selectZarnHidDevice(await api.getDevices(), link.zarnHidDevice);
  if (!device) {
    if (zarnLive.connected) markZarnDisconnected(zarnText('zarn.disconnected'));
    return false;
  }
  if (!zarnLive.connected) scheduleZarnReconnect(device);
  return true;
}

export async function applySarvoStatus(status, { loadCalibration = false } = {}) {
  if (!status || !status.connected) {
    markZarnDisconnected(status?.error || zarnText('zarn.disconnected'));
    return false;
  }
  // The unit the page's commands are meant for from now on.
  zarnLive.unit = Number(status.unit) || 0;
  const wasConnected = zarnLive.connected;
  link.zarnSarvoConnected = true;
  link.zarnSarvoLastStatus = status;
  zarnLive.connected = true;
  const version = String(status.firmware_version || '');
  zarnLive.firmware = version ? (version.startsWith('v') ? version : `v${version}`) : '--';
  Object.assign(zarnLive, sarvoIdentity(status));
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
  settleZarnLiveLoop();
  return true;
}

// Connecting

export function scheduleZarnReconnect(device = null) {
  clearTimeout(transport.zarnReconnectTimer);
  transport.zarnReconnectTimer = setTimeout(() => {
    transport.zarnReconnectTimer = null;
    connectZarnDevice({ request: false, device, silent: true }).catch(() => {});
  }, ZARN_RECONNECT_MS);
}

// Whether the live loop runs afterwards is the connection's own decision (settleZarnLiveLoop).
export async function connectZarnDevice({ request = false, device = null, silent = false } = {}) {
  if (transport.zarnStatusPaused) return zarnLive.connected;
  if (transport.zarnConnectPromise) return transport.zarnConnectPromise;
  const run = isSarvoRuntime ? connectThroughSarvo({ silent }) : connectThroughWebHid({ request, device, silent });
  transport.zarnConnectPromise = run;
  try {
    return await run;
  } finally {
    transport.zarnConnectPromise = null;
  }
}

function failConnect(message, silent) {
  markZarnDisconnected(message);
  if (!silent) showSettingsNotice(typeof message === 'function' ? message() : message);
  return false;
}

async function connectThroughSarvo({ silent }) {
  setZarnLiveText('calibrationStatus', zarnText('zarn.connecting'));
  updateZarnLiveUi();
  try {
    const status = await readZarnStatusFromSarvo();
    link.zarnSarvoLastStatus = status;
    if (!status || !status.connected) return failConnect(status?.error || zarnText('zarn.noDevice'), silent);
    await applySarvoStatus(status, { loadCalibration: true });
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

async function connectThroughWebHid({ request, device, silent }) {
  const api = hid();
  if (!api) return failConnect(zarnText('zarn.hidUnavailable'), silent);
  setZarnLiveText('calibrationStatus', zarnText('zarn.connecting'));
  let candidates;
  if (device && isZarnHidDevice(device)) candidates = [device];
  else if (request) candidates = await api.requestDevice({ filters: zarnHidFilters() });
  else candidates = await api.getDevices();
  const chosen = selectZarnHidDevice(candidates, device);
  if (!chosen) return failConnect(zarnText('zarn.noDevice'), silent);
  const previous = link.zarnHidDevice;
  if (previous && previous !== chosen && previous.opened) {
    try { await previous.close(); } catch { /* a device that is gone needs no close */ }
  }
  link.zarnHidDevice = chosen;
  if (!chosen.opened) await chosen.open();
  link.zarnHidReportId = zarnGuiReportId(chosen);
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
  settleZarnLiveLoop();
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
    if (event.device === link.zarnHidDevice || isZarnHidDevice(event.device)) markZarnDisconnected(zarnText('zarn.disconnected'));
  });
}

// message: a text, or a function that gives it in the active language.
export function markZarnDisconnected(message) {
  if (transport.zarnStatusPaused) return;
  stopZarnPolling();
  link.zarnHidReportId = 0;
  link.zarnSarvoConnected = false;
  link.zarnSarvoLastStatus = null;
  resetZarnConnectionUiKey();
  const wasConnected = zarnLive.connected;
  zarnLive.connected = false;
  zarnLive.disconnectReason = typeof message === 'string' ? message : '';
  if (wasConnected) callHook('deviceDisconnected');
  calibrationLost();
  dropAxisSettingsSnapshot();
  Object.assign(zarnLive, {
    ready: false, bootRestValid: false, bootRestAngle: 0, travelAxis: 0, linearAxis: 0, percent: 0,
    inputPercent: 0, axis: 0, status: 0, sensorTemperature: null, cpuTemperature: null, firmware: '--',
    updateAvailable: false, latestFirmware: '', calibrationRunning: false, calibrationResultActive: false,
  });
  setZarnLiveText('calibrationStatus', message || zarnText('zarn.sensorWaiting'));
  setZarnLiveText('calibrationDetail', zarnText('zarn.liveAxis'));
  updateZarnLiveUi();
}
