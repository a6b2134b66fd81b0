// The command path to the handbrake: through the desktop program or WebHID, one command at a time.
import { sarvoInvoke, isSarvoRuntime } from './frame.js';
import { ZARN_HID, ZARN_CMD, makeSarvoFirmwareReport, makeSarvoIdentityReport } from './protocol.js';
import { zarnLive } from './state.js';

export const ZARN_DEFAULT_TIMEOUT_MS = 700;

export const link = {
  zarnHidDevice: null,
  zarnHidReportId: 0,
  zarnSarvoConnected: false,
  zarnSarvoLastStatus: null,
  zarnHidQueue: Promise.resolve(),
};

// Desktop bridge

export async function readZarnStatusFromSarvo() {
  if (!sarvoInvoke) throw new Error('Sarvo invoke hazir degil');
  return sarvoInvoke('zarn_read_status');
}

export async function zarnSarvoRawCommand(cmd, payload = [], timeoutMs = 800) {
  if (!sarvoInvoke) throw new Error('Sarvo invoke hazir degil');
  const answer = await sarvoInvoke('zarn_command', { cmd, payload: Array.from(payload), timeoutMs, unit: zarnLive.unit });
  return Uint8Array.from(answer || []);
}

export async function zarnSarvoCommand(cmd, payload = [], timeoutMs = ZARN_DEFAULT_TIMEOUT_MS) {
  if (cmd === ZARN_CMD.getFirmwareVersion || cmd === ZARN_CMD.getIdentity) {
    const status = link.zarnSarvoLastStatus || await readZarnStatusFromSarvo();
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
  const device = link.zarnHidDevice;
  if (!device || !device.opened) return Promise.reject(new Error('Zarn HID device is not open'));
  const reportId = link.zarnHidReportId;
  const task = link.zarnHidQueue.then(() => webHidCommand(device, reportId, cmd, Array.from(payload), timeoutMs));
  link.zarnHidQueue = task.catch(() => {});
  return task;
}

export function hasZarnTransportOpen() {
  return isSarvoRuntime ? link.zarnSarvoConnected : Boolean(link.zarnHidDevice?.opened);
}

// A command whose failure is an answer: null.
export async function sendOrNull(cmd, payload, timeoutMs) {
  try {
    return await zarnHidCommand(cmd, payload, timeoutMs);
  } catch {
    return null;
  }
}
