// The handbrake and the Kavo account: the device-about dialog with registration and warranty, the
// start-up registration offer, the add-device dialog with its scan, and the claim.
import { t, activeLanguage, languageLocales, pickTurkishOrEnglish } from '../i18n/index.js';
import { DEVICE_ABOUT_COPY } from '../i18n/device-about-texts.js';
import { $, $$, setText, setAttr, drawWhenChanged } from '../dom.js';
import { openLayer, closeLayer, isLayerOpen, layerElement } from '../layers.js';
import { showSettingsNotice } from '../notice.js';
import { isSarvoRuntime } from '../host.js';
import { setScreen } from '../screens.js';
import {
  zarnLive, refreshZarnStatusSnapshot, setKavoDeviceVisible, readDeviceClaimKey,
} from '../handbrake/index.js';
import { kavoApi } from './kavo-api.js';
import { isKavoRefusal } from './account-records.js';
import {
  findKavoDevice, isSerialRegistered, cachedKavoDeviceRecord, cacheKavoDeviceRecord,
  readKavoDevicePromptedSerials, addKavoDevicePrompt, normalizedIdentityValue, buildKavoDevicePayload,
  claimResultFromAutomaticMatch, isKavoSupportFlow, deviceAboutValues, formatAccountDate,
} from './registration-records.js';
import {
  kavoSession, kavoAccount, readKavoSessionMode, loadKavoDevices, applyKavoAccountUi, onKavoAccountChange,
} from './account-session.js';
import { triggerDashboardReveal, waitForStartupReady, clearGuestSpotlight } from './dashboard-reveal.js';
import { openKavoLoginGate } from './login-gate.js';

export const STARTUP_DEVICE_SCAN_MS = 1350;
export const DEVICE_SCAN_MS = 450;
const CLAIM_KEY_MISSING = 'notice.deviceClaimKeyMissing';
const ADD_DEVICE_STEPS = ['connect', 'scan', 'ready'];
const ABOUT_ROWS = ['model', 'connection', 'serial', 'firmware', 'hardware', 'calibration', 'registration', 'purchase', 'warranty', 'warrantyEnd'];
const OUTCOME_NOTICES = {
  matched: 'notice.deviceAutoMatched',
  ambiguous: 'notice.deviceAutoMatchAmbiguous',
  no_order: 'notice.deviceAutoMatchMissing',
  claimed: 'notice.deviceClaimed',
  support: 'notice.deviceClaimSupport',
};

export let addDeviceFoundSnapshot = null;
export let pendingDeviceRegistrationPresentation = '';
let discoveryRan = false;
let scanWait = null;

const addDeviceOverlay = () => layerElement('addDevice');
const signedInWithToken = () => readKavoSessionMode() === 'signed-in' && Boolean(kavoSession?.accessToken);
const spotlightWanted = () => readKavoSessionMode() === 'guest';

export function takePendingDeviceRegistrationPresentation() {
  const value = pendingDeviceRegistrationPresentation;
  pendingDeviceRegistrationPresentation = '';
  return value;
}

export function clearPendingDeviceRegistrationPresentation() {
  pendingDeviceRegistrationPresentation = '';
}

// Device about

// The dialog's own texts are Turkish and English; a text added to it later is in every language.
export function deviceAboutText(key) {
  const own = pickTurkishOrEnglish(DEVICE_ABOUT_COPY)[key];
  if (own !== undefined) return own;
  const text = t(`deviceAbout.${key}`);
  return text === `deviceAbout.${key}` ? key : text;
}

export function currentKavoDevice() {
  return findKavoDevice(kavoAccount?.devices, zarnLive);
}

export function updateDeviceAboutUi() {
  if (typeof document === 'undefined') return;
  const connected = Boolean(zarnLive.connected);
  const accountRecord = connected ? currentKavoDevice() : null;
  if (accountRecord) cacheKavoDeviceRecord(accountRecord, zarnLive);
  const cachedRecord = connected && !accountRecord ? cachedKavoDeviceRecord(zarnLive) : null;
  const locale = languageLocales[activeLanguage] || 'tr-TR';
  const values = deviceAboutValues(
    {
      live: zarnLive, accountRecord, cachedRecord, signedIn: readKavoSessionMode() === 'signed-in',
      devicesKnown: Array.isArray(kavoAccount?.devices),
    },
    deviceAboutText,
    (value) => formatAccountDate(value, locale),
  );
  // Its labels follow the language, its values are these.
  const shown = [activeLanguage, ...ABOUT_ROWS.map((row) => values[row])].join('\n');
  drawWhenChanged('deviceAbout', shown, () => {
    for (const heading of $$('[data-device-about-heading]')) {
      const help = heading.querySelector('[data-device-warranty-help]');
      const title = `${deviceAboutText(heading.dataset.deviceAboutHeading)} `;
      if (heading.firstChild?.nodeType === Node.TEXT_NODE && heading.firstChild.data === title
        && heading.childNodes.length === (help ? 2 : 1)) continue;
      heading.replaceChildren(title);
      if (help) heading.append(help);
    }
    for (const row of ABOUT_ROWS) {
      setText(`[data-device-about-label="${row}"]`, deviceAboutText(row));
      setText(`[data-device-about-value="${row}"]`, values[row]);
    }
    setAttr('[data-device-warranty-help]', 'data-tooltip', deviceAboutText('warrantyHelp'));
    setAttr('[data-device-warranty-help]', 'aria-label', deviceAboutText('warrantyHelp'));
    setText('[data-device-about-action="kavo"]', deviceAboutText('kavoAction'));
    setText('[data-device-about-action="support"]', deviceAboutText('supportAction'));
  });
}

onKavoAccountChange(updateDeviceAboutUi);

export function openDeviceAboutModal() {
  updateDeviceAboutUi();
  openLayer('deviceAbout');
}

export function closeDeviceAboutModal() {
  closeLayer('deviceAbout');
}

// Finding the device

const liveSnapshot = () => ({ serial: zarnLive.serial || '', uid: zarnLive.uid || '', firmware: zarnLive.firmware || '--' });

async function findConnectedDevice() {
  if (isSarvoRuntime) {
    try {
      if (!(await refreshZarnStatusSnapshot())) return false;
    } catch {
      return false;
    }
  }
  return Boolean(zarnLive.connected);
}

export function rememberKavoDevicePrompt(serial = zarnLive.serial || addDeviceFoundSnapshot?.serial) {
  addKavoDevicePrompt(serial);
}

export async function runPostAuthDeviceDiscovery({ guestSpotlight = false } = {}) {
  if (discoveryRan) {
    triggerDashboardReveal({ guestSpotlight });
    return Boolean(zarnLive.connected);
  }
  discoveryRan = true;
  await waitForStartupReady();
  const found = await findConnectedDevice();
  if (found) {
    addDeviceFoundSnapshot = liveSnapshot();
    setKavoDeviceVisible(true);
    const serial = normalizedIdentityValue(zarnLive.serial);
    // A list that could not be fetched says nothing about the device: no offer on it.
    const devices = kavoAccount?.devices;
    const registered = isSerialRegistered(devices, serial);
    const prompted = readKavoDevicePromptedSerials().includes(serial);
    if (serial && signedInWithToken() && Array.isArray(devices) && !registered && !prompted) {
      pendingDeviceRegistrationPresentation = 'startup';
      openAddDeviceModal({ startupDiscovery: true });
      updateAddDeviceFoundUi(true);
      setAddDeviceStep('ready');
      return true;
    }
  }
  closeAddDeviceModal({ revealStartupDashboard: false });
  triggerDashboardReveal({ guestSpotlight });
  return found;
}

// Add-device dialog

// A closed or reopened dialog ends the scan that waited; the scan then answers false and draws nothing.
function stopScanTimer() {
  if (!scanWait) return;
  clearTimeout(scanWait.timer);
  scanWait.resolve(false);
  scanWait = null;
}

function waitForScan(ms) {
  stopScanTimer();
  return new Promise((resolve) => {
    const wait = { resolve };
    wait.timer = setTimeout(() => {
      if (scanWait === wait) scanWait = null;
      resolve(true);
    }, ms);
    scanWait = wait;
  });
}

export function setAddDeviceStep(step) {
  const overlay = addDeviceOverlay();
  if (!overlay) return;
  overlay.dataset.step = step;
  for (const stage of $$('[data-add-device-stage]', overlay)) {
    const active = stage.dataset.addDeviceStage === step;
    stage.classList.toggle('active', active);
    stage.setAttribute('aria-hidden', active ? 'false' : 'true');
  }
  const current = ADD_DEVICE_STEPS.indexOf(step);
  for (const dot of $$('[data-add-step-dot]', overlay)) {
    const index = ADD_DEVICE_STEPS.indexOf(dot.dataset.addStepDot);
    dot.classList.toggle('active', index === current);
    dot.classList.toggle('done', current >= 0 && index >= 0 && index < current);
  }
}

export function updateAddDeviceFoundUi(found = true) {
  const overlay = addDeviceOverlay();
  if (!overlay) return;
  const set = (selector, text) => {
    const el = $(selector, overlay);
    if (el) el.textContent = text;
  };
  // The key goes with the text, so a later language pass writes the outcome shown, in its language.
  const setKey = (selector, key) => {
    const el = $(selector, overlay);
    if (!el) return;
    el.dataset.i18n = key;
    el.textContent = t(key);
  };
  const on = Boolean(found) && Boolean(zarnLive.connected);
  const liveFirmware = zarnLive.firmware && zarnLive.firmware !== '--' ? zarnLive.firmware : '';
  setKey('[data-add-device-found-title]', found ? 'addDevice.ready.title' : 'addDevice.notFound.title');
  setKey('[data-add-device-found-copy]', found ? 'addDevice.ready.copy' : 'addDevice.notFound.copy');
  set('[data-add-device-model]', 'Zarn Handbrake');
  set('[data-add-device-serial]', on ? (zarnLive.serial || addDeviceFoundSnapshot?.serial || '--') : '--');
  set('[data-add-device-fw]', on ? (liveFirmware || addDeviceFoundSnapshot?.firmware || '--') : '--');
  setKey('[data-add-device-connection]', on ? 'status.connected' : 'status.notConnected');
}

// Why the last scan found no usable handbrake, in the host's own words: a handbrake the program lists
// but cannot open is not the same as none, and its reason says what to fix.
function showAddDeviceReason(text) {
  const line = $('[data-add-device-reason]', addDeviceOverlay());
  if (!line) return;
  line.textContent = text;
  line.hidden = !text;
}

export function openAddDeviceModal({ startupDiscovery = false } = {}) {
  const overlay = addDeviceOverlay();
  if (!overlay) return;
  stopScanTimer();
  showAddDeviceReason('');
  overlay.classList.toggle('startup-discovery', Boolean(startupDiscovery));
  updateAddDeviceFoundUi();
  setAddDeviceStep('connect');
  openLayer('addDevice');
}

export function closeAddDeviceModal({ revealStartupDashboard = true } = {}) {
  const overlay = addDeviceOverlay();
  if (!overlay) return;
  const wasStartup = overlay.classList.contains('startup-discovery') && isLayerOpen('addDevice');
  stopScanTimer();
  closeLayer('addDevice');
  overlay.classList.remove('startup-discovery');
  if (wasStartup && revealStartupDashboard) triggerDashboardReveal({ guestSpotlight: spotlightWanted() });
}

export async function startAddDeviceScan({ showNotice = true, minDelay = DEVICE_SCAN_MS } = {}) {
  try {
    setAddDeviceStep('scan');
    showAddDeviceReason('');
    if (!(await waitForScan(minDelay))) return false;
    if (!(await findConnectedDevice())) {
      addDeviceFoundSnapshot = null;
      updateAddDeviceFoundUi(false);
      showAddDeviceReason(zarnLive.connected ? '' : zarnLive.disconnectReason);
      if (showNotice) showSettingsNotice(t('addDevice.notFound.copy'));
      setAddDeviceStep('connect');
      return false;
    }
    addDeviceFoundSnapshot = liveSnapshot();
    updateAddDeviceFoundUi(true);
    if (isLayerOpen('addDevice')) setAddDeviceStep('ready');
    return true;
  } catch {
    updateAddDeviceFoundUi(false);
    setAddDeviceStep('connect');
    return false;
  }
}

export async function openCurrentDeviceRegistrationSteps({ startupDiscovery = false, showMissingNotice = false } = {}) {
  openAddDeviceModal({ startupDiscovery });
  const found = await startAddDeviceScan({
    showNotice: showMissingNotice,
    minDelay: startupDiscovery ? STARTUP_DEVICE_SCAN_MS : DEVICE_SCAN_MS,
  });
  if (!found && startupDiscovery) closeAddDeviceModal({ revealStartupDashboard: false });
  return found;
}

export function finishAddDeviceFlow() {
  rememberKavoDevicePrompt();
  pendingDeviceRegistrationPresentation = '';
  setKavoDeviceVisible(true);
  closeAddDeviceModal({ revealStartupDashboard: false });
  triggerDashboardReveal({ guestSpotlight: spotlightWanted() });
  showSettingsNotice(t('notice.addDeviceAdded'));
}

export async function openKavoAccountFlow() {
  const overlay = addDeviceOverlay();
  pendingDeviceRegistrationPresentation = overlay?.classList.contains('startup-discovery') ? 'startup' : '';
  closeAddDeviceModal({ revealStartupDashboard: false });
  if (!signedInWithToken()) {
    showSettingsNotice(t('notice.kavoLoginOpened'));
    openKavoLoginGate('device');
    return;
  }
  let result;
  try {
    result = await claimDevice(kavoSession);
  } catch (error) {
    showSettingsNotice(t(isKavoRefusal(error) ? 'notice.deviceClaimSupport' : 'notice.deviceClaimUnreachable'));
    return;
  }
  rememberKavoDevicePrompt();
  setKavoDeviceVisible(true);
  triggerDashboardReveal({ guestSpotlight: spotlightWanted() });
  showSettingsNotice(t(result.keyMissing ? CLAIM_KEY_MISSING : OUTCOME_NOTICES[result.outcome]));
}

export function openDeviceCard() {
  clearGuestSpotlight();
  if (zarnLive.connected) setScreen('zarn');
  else openAddDeviceModal();
}

// Claim

export async function autoMatchCurrentDeviceOrder(session, payload) {
  try {
    const reply = await kavoApi('/me/devices/auto-match', {
      method: 'POST',
      token: session?.accessToken,
      body: { serial_number: payload.serial_number, device_uid: payload.device_uid },
    });
    return { matched: reply?.matched === true, reason: typeof reply?.reason === 'string' ? reply.reason : '' };
  } catch (error) {
    console.warn('Velko Kavo automatic order matching was left unchanged', error);
    return { matched: false, reason: error?.code || 'unavailable' };
  }
}

async function settleWithAutoMatch(session, payload) {
  const match = await autoMatchCurrentDeviceOrder(session, payload);
  const devices = await loadKavoDevices(session);
  applyKavoAccountUi(session.user ?? kavoAccount?.user, devices);
  return claimResultFromAutomaticMatch(match);
}

// `keyMissing` tells the one support case that has its own notice.
async function claimDevice(session) {
  const token = session?.accessToken;
  if (!token) return { outcome: 'support' };
  if (isSarvoRuntime) {
    try {
      await refreshZarnStatusSnapshot();
    } catch {
      // The last known identity still serves.
    }
  }
  const payload = buildKavoDevicePayload(zarnLive, addDeviceFoundSnapshot);
  if (!payload) return { outcome: 'support' };
  try {
    const checkIn = await kavoApi('/me/devices/check-in', { method: 'POST', token, body: payload });
    if (checkIn?.can_claim === false) return { outcome: await settleWithAutoMatch(session, payload) };
    const challenge = await kavoApi('/me/devices/claim/challenge', { method: 'POST', token, body: payload });
    // The challenge stays with the service; the device only hands over its key.
    const claimKey = await readDeviceClaimKey();
    if (!claimKey) return { outcome: 'support', keyMissing: true };
    const challengeId = typeof challenge?.challenge_id === 'string' || typeof challenge?.challenge_id === 'number'
      ? String(challenge.challenge_id) : '';
    await kavoApi('/me/devices/claim', { method: 'POST', token, body: { ...payload, challenge_id: challengeId, claim_key: claimKey } });
    return { outcome: await settleWithAutoMatch(session, payload) };
  } catch (error) {
    if (isKavoSupportFlow(error)) return { outcome: 'support' };
    throw error;
  }
}

export async function claimCurrentDeviceToKavo(session) {
  const result = await claimDevice(session);
  if (result.keyMissing) showSettingsNotice(t(CLAIM_KEY_MISSING));
  return result.outcome;
}
