// The firmware update: the check through the program when a handbrake connects, the timed install
// dialog, and the update line of the handbrake screen.
import { isSarvoRuntime, sarvoInvoke } from '../host.js';
import { t } from '../i18n/index.js';
import { $, $$, setLineWithDot } from '../dom.js';
import { showSettingsNotice } from '../notice.js';
import { openLayer, closeLayer, layerElement } from '../layers.js';
import { zarnCall, zarnValue } from '../handbrake-link.js';
import { recordProductAnalytics, countFirmwareInstallError } from './analytics.js';

const FIRMWARE_CHECK_DELAY_MS = 450;
const FIRMWARE_STAGE_MS = 950;
const FIRMWARE_SUCCESS_HOLD_MS = 650;
const FIRMWARE_RECONNECT_MS = 2600;
const NO_BRIDGE = 'Sarvo invoke hazir degil';

const live = () => zarnValue('zarnLive') || { connected: false, firmware: '--', updateAvailable: false, latestFirmware: '' };

// `current`: the last check answered that no newer release exists.
export const zarnFirmwareUpdate = { checking: false, installing: false, release: null, status: '', error: '', current: false };
let zarnFirmwareUpdateCheckKey = '';
// A check is scheduled and about to run: until then the card may say "checking".
let firmwareCheckPending = false;
// The update history states the firmware of the last handbrake read, also once it is unplugged.
let lastReadFirmware = '';

export const firmwareProgressStages = [
  { key: 'prepare', percent: 8, title: 'Güncelleme hazırlanıyor', copy: 'Cihaz bağlantısı ve firmware paketi hazırlanıyor.' },
  { key: 'download', percent: 28, title: 'Firmware indiriliyor', copy: 'Güncel paket güvenli bağlantı üzerinden alınıyor.' },
  { key: 'verify', percent: 52, title: 'Paket doğrulanıyor', copy: 'Dosya bütünlüğü ve cihaz uyumluluğu kontrol ediliyor.' },
  { key: 'install', percent: 78, title: 'Firmware yükleniyor', copy: 'Yeni firmware güvenli hafıza alanına yazılıyor.' },
  { key: 'pellor', percent: 94, title: 'Pellor™ kontrolleri yapılıyor', copy: 'Sensör, kalibrasyon ve bağlantı durumu son kez kontrol ediliyor.' },
  { key: 'done', percent: 100, title: 'Güncelleme tamamlandı', copy: 'Cihaz yeni firmware ile yeniden bağlanıyor.' },
];
const STEP_LABELS = ['Hazırlanıyor', 'İndiriliyor', 'Doğrulanıyor', 'Yükleniyor', 'Pellor™ kontrolleri', 'Tamamlandı'];
let firmwareProgressTimer = 0;
let firmwareProgressStageIndex = 0;

export function normalizeFirmwareVersion(version) {
  const text = String(version ?? '').trim();
  if (!text) return '--';
  return text.startsWith('v') ? text : `v${text}`;
}

const messageOf = (error) => (error && typeof error === 'object' && 'message' in error ? String(error.message) : String(error ?? ''));

// The updates card's firmware line.
export function updateFirmwareStatusLine() {
  const state = live();
  const fw = zarnFirmwareUpdate;
  let firmwareText;
  if (!state.connected) firmwareText = t('kavo.firmwareDisconnected');
  else if (state.updateAvailable) firmwareText = `${t('kavo.firmwareAvailable')}: ${normalizeFirmwareVersion(state.latestFirmware)}`;
  else if (fw.checking || firmwareCheckPending) firmwareText = t('kavo.firmwareChecking');
  else if (fw.current) firmwareText = `${t('kavo.firmwareCurrent')}: ${normalizeFirmwareVersion(state.firmware)}`;
  // An answer that neither offers a package nor found the firmware current is a failed check.
  else if (fw.error || fw.status) firmwareText = t('kavo.firmwareError');
  // No check runs (a plain browser, a firmware version not read): only what is known.
  else firmwareText = `Zarn Handbrake firmware ${normalizeFirmwareVersion(state.firmware)}`;
  setLineWithDot('[data-kavo-firmware-status]', firmwareText);
}

// Firmware

function redrawConnection() {
  zarnCall('updateZarnLiveUi');
  zarnCall('updateKavoDeviceCard');
}

export function updateZarnFirmwareUpdateUi() {
  const state = live();
  const fw = zarnFirmwareUpdate;
  const offered = Boolean(state.connected && state.updateAvailable);
  for (const line of $$('[data-zarn-update]')) {
    line.hidden = !(offered || fw.checking || fw.installing);
    const mark = line.querySelector('mark');
    if (!mark) continue;
    if (fw.installing) mark.textContent = 'Firmware yükleniyor';
    else if (fw.checking) mark.textContent = 'Güncelleme kontrol ediliyor';
    else mark.textContent = state.latestFirmware ? `${t('status.updateAvailable')} ${state.latestFirmware}` : t('status.updateAvailable');
  }
  for (const button of $$('[data-zarn-update-install]')) {
    button.hidden = !offered;
    button.disabled = fw.checking || fw.installing;
    button.textContent = fw.installing ? 'Yükleniyor' : 'Güncelle';
  }
  updateFirmwareStatusLine();
}

export function noteZarnFirmwareRead(state) {
  const version = String(state?.firmware || '');
  if (version && version !== '--') lastReadFirmware = normalizeFirmwareVersion(version);
}

export function lastReadZarnFirmware() {
  return lastReadFirmware;
}

// A disconnect ends the check and the offer. During an install the device is expected to leave USB
// for its bootloader; only the install's answer ends that.
export function handleZarnDisconnected() {
  if (zarnFirmwareUpdate.installing) return;
  clearZarnFirmwareState();
}

function clearZarnFirmwareState() {
  Object.assign(zarnFirmwareUpdate, { checking: false, release: null });
  firmwareCheckPending = false;
  const state = live();
  state.updateAvailable = false;
  state.latestFirmware = '';
  zarnFirmwareUpdateCheckKey = '';
  updateZarnFirmwareUpdateUi();
}

export function scheduleZarnFirmwareUpdateCheck() {
  const state = live();
  const fw = zarnFirmwareUpdate;
  const version = String(state.firmware || '');
  if (!isSarvoRuntime || !state.connected || !version || version === '--' || fw.checking || fw.installing) return;
  const key = `${version}|stable`;
  if (key === zarnFirmwareUpdateCheckKey) return;
  zarnFirmwareUpdateCheckKey = key;
  firmwareCheckPending = true;
  updateFirmwareStatusLine();
  setTimeout(() => {
    firmwareCheckPending = false;
    checkZarnFirmwareUpdate().catch((error) => console.warn('Firmware update check failed', error));
  }, FIRMWARE_CHECK_DELAY_MS);
}

export async function checkZarnFirmwareUpdate() {
  if (!isSarvoRuntime) throw new Error(NO_BRIDGE);
  const fw = zarnFirmwareUpdate;
  fw.checking = true;
  fw.error = '';
  fw.current = false;
  updateZarnFirmwareUpdateUi();
  try {
    // The offer is for the unit the page knows now; the install goes out for that one only.
    const { unit } = live();
    const answer = await sarvoInvoke('zarn_check_firmware_update', { unit });
    const state = live();
    fw.status = typeof answer?.status === 'string' ? answer.status : '';
    fw.error = answer?.error ? String(answer.error) : '';
    const available = answer?.ok === true && answer?.updateAvailable === true
      && typeof answer?.packageUrl === 'string' && answer.packageUrl !== '';
    state.updateAvailable = available;
    state.latestFirmware = typeof answer?.latestVersion === 'string' ? answer.latestVersion : '';
    fw.release = available ? { ...answer, unit } : null;
    fw.current = answer?.ok === true && answer?.updateAvailable !== true;
    redrawConnection();
    return answer;
  } catch (error) {
    fw.error = messageOf(error);
    throw error;
  } finally {
    fw.checking = false;
    updateZarnFirmwareUpdateUi();
  }
}

// Progress dialog

export function setFirmwareProgress(stageKey, percent, { state = 'running', title, copy, closable = false } = {}) {
  const overlay = layerElement('firmwareProgress');
  if (!overlay) return;
  let index = firmwareProgressStages.findIndex((stage) => stage.key === stageKey);
  if (index < 0) index = 0;
  const stage = firmwareProgressStages[index];
  const raw = Number(percent ?? stage.percent);
  const value = Number.isFinite(raw) ? Math.min(100, Math.max(0, raw)) : 0;
  const rounded = Math.round(value);
  openLayer('firmwareProgress');
  const dialog = overlay.querySelector('.firmware-progress-dialog');
  dialog?.classList.toggle('is-error', state === 'error');
  dialog?.classList.toggle('is-complete', state === 'complete');
  const text = (selector, value) => {
    const el = overlay.querySelector(selector);
    if (el) el.textContent = value;
  };
  text('[data-firmware-progress-kicker]', state === 'error' ? 'Firmware Update' : 'Velko Helmdeck');
  text('[data-firmware-progress-title]', title || stage.title);
  text('[data-firmware-progress-copy]', copy || stage.copy);
  text('[data-firmware-progress-percent]', `%${rounded}`);
  const bar = overlay.querySelector('[data-firmware-progress-bar]');
  if (bar) bar.style.width = `${value}%`;
  overlay.querySelector('[data-firmware-progress-meter]')?.setAttribute('aria-valuenow', String(rounded));
  const close = overlay.querySelector('[data-firmware-progress-close]');
  if (close) close.hidden = !closable;
  for (const item of overlay.querySelectorAll('[data-firmware-step]')) {
    const i = firmwareProgressStages.findIndex((s) => s.key === item.dataset.firmwareStep);
    item.classList.toggle('is-done', i < index || (i === index && state === 'complete'));
    item.classList.toggle('is-active', i === index && state !== 'complete');
    item.classList.toggle('is-error', i === index && state === 'error');
  }
}

function stopFirmwareProgressTimer() {
  clearInterval(firmwareProgressTimer);
  firmwareProgressTimer = 0;
}

export function openFirmwareProgress() {
  firmwareProgressStageIndex = 0;
  const overlay = layerElement('firmwareProgress');
  for (const item of overlay?.querySelectorAll('[data-firmware-step]') ?? []) {
    const i = firmwareProgressStages.findIndex((s) => s.key === item.dataset.firmwareStep);
    if (i >= 0) item.textContent = STEP_LABELS[i];
  }
  setFirmwareProgress('prepare', 6);
}

export function closeFirmwareProgress() {
  if (zarnFirmwareUpdate.installing) return false;
  stopFirmwareProgressTimer();
  closeLayer('firmwareProgress');
  return true;
}

export function startFirmwareProgressSimulation() {
  stopFirmwareProgressTimer();
  firmwareProgressStageIndex = 0;
  const last = firmwareProgressStages.length - 2;
  firmwareProgressTimer = setInterval(() => {
    firmwareProgressStageIndex = Math.min(last, firmwareProgressStageIndex + 1);
    const stage = firmwareProgressStages[firmwareProgressStageIndex];
    setFirmwareProgress(stage.key, stage.percent);
    if (firmwareProgressStageIndex >= last) stopFirmwareProgressTimer();
  }, FIRMWARE_STAGE_MS);
}

export function finishFirmwareProgressSuccess(version) {
  stopFirmwareProgressTimer();
  setFirmwareProgress('pellor', 94);
  return new Promise((resolve) => {
    setTimeout(() => {
      setFirmwareProgress('done', 100, {
        state: 'complete',
        closable: true,
        title: 'Güncelleme tamamlandı',
        copy: version ? `Firmware ${version} yüklendi. Cihaz yeniden bağlanıyor.` : 'Firmware yüklendi. Cihaz yeniden bağlanıyor.',
      });
      resolve();
    }, FIRMWARE_SUCCESS_HOLD_MS);
  });
}

export function finishFirmwareProgressError(message) {
  stopFirmwareProgressTimer();
  setFirmwareProgress('verify', 100, {
    state: 'error',
    closable: true,
    title: 'Güncelleme tamamlanamadı',
    copy: message || 'Firmware güncellemesi sırasında bir hata oluştu.',
  });
}

// Install

export async function installZarnFirmwareUpdate() {
  if (!isSarvoRuntime) throw new Error(NO_BRIDGE);
  const fw = zarnFirmwareUpdate;
  const release = fw.release;
  if (!release?.packageUrl) {
    showSettingsNotice('Yüklenecek firmware paketi bulunamadı.');
    return;
  }
  fw.installing = true;
  fw.error = '';
  zarnCall('stopZarnPolling');
  zarnCall('setZarnStatusPaused', true);
  openFirmwareProgress();
  startFirmwareProgressSimulation();
  updateZarnFirmwareUpdateUi();
  showSettingsNotice('Firmware güncellemesi başlatıldı.');
  recordProductAnalytics('firmware_update_started');
  try {
    let answer;
    try {
      answer = await sarvoInvoke('zarn_install_firmware_update', {
        request: {
          packageUrl: release.packageUrl,
          sha256: release.sha256 || '',
          latestVersion: release.latestVersion || '',
        },
        unit: release.unit,
      });
      zarnCall('setZarnStatusPaused', false);
      if (answer?.ok !== true) {
        throw new Error(String(answer?.error || answer?.status || 'Firmware güncellemesi başarısız.'));
      }
    } catch (error) {
      zarnCall('setZarnStatusPaused', false);
      const message = messageOf(error);
      fw.error = message;
      finishFirmwareProgressError(message);
      showSettingsNotice(`Firmware güncellemesi başarısız: ${message}`);
      countFirmwareInstallError();
      recordProductAnalytics('firmware_update_failed', { errorCount: 1 });
      zarnCall('settleZarnLiveLoop');
      return;
    }
    const state = live();
    state.updateAvailable = false;
    state.latestFirmware = '';
    zarnFirmwareUpdateCheckKey = '';
    fw.release = null;
    redrawConnection();
    const version = (typeof answer.version === 'string' && answer.version) || release.latestVersion || '';
    await finishFirmwareProgressSuccess(version);
    recordProductAnalytics('firmware_update_completed', version ? { firmwareVersion: version } : {});
    showSettingsNotice(`Firmware güncellendi: ${version}`);
    setTimeout(() => {
      Promise.resolve(zarnCall('connectZarnDevice', { request: false, silent: true }))
        .catch(() => {});
    }, FIRMWARE_RECONNECT_MS);
  } finally {
    fw.installing = false;
    updateZarnFirmwareUpdateUi();
  }
}

export function onFirmwareInstallClick() {
  installZarnFirmwareUpdate().catch((error) => showSettingsNotice(`Firmware güncellemesi başarısız: ${messageOf(error)}`));
}
