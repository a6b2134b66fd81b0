// The Kavo account flows on the page: sign-in and sign-out, the account sheet, the first-start
// welcome gate, and the account's start-up step. Values from the service reach the page only as text.
import { t } from '../i18n/index.js';
import { $, element } from '../dom.js';
import { openLayer, closeLayer, isLayerOpen, layerElement } from '../layers.js';
import { openSettingsSheet, closeSettingsSheet } from '../sheet.js';
import { showSettingsNotice } from '../notice.js';
import { isPlainObject } from '../storage.js';
import {
  normalizeKavoSession, clearStoredKavoSession, kavoDisplayName, kavoInitials, isKavoRefusal,
} from './account-records.js';
import { kavoApi } from './kavo-api.js';
import { accountDeviceValue } from './registration-records.js';
import { hasCompletedOnboarding, markOnboardingComplete } from './onboarding.js';
import {
  kavoSession, kavoSessionMode, kavoAccount, setKavoSessionMode, readKavoSessionMode, applyKavoSession,
  applyKavoAccountUi, loadKavoDevices, restoreKavoSession, forgetKavoSession,
} from './account-session.js';
import { triggerDashboardReveal } from './dashboard-reveal.js';
import { readKavoLoginReason, setKavoLoginStatus, setKavoLoginBusy, openKavoLoginGate } from './login-gate.js';
import {
  runPostAuthDeviceDiscovery, openCurrentDeviceRegistrationSteps, takePendingDeviceRegistrationPresentation,
  pendingDeviceRegistrationPresentation, clearPendingDeviceRegistrationPresentation,
} from './registration.js';

export const WELCOME_ACTIONS_READY_MS = 6900;
const WELCOME_ACTIONS_READY_REDUCED_MS = 80;
const WELCOME_CROSSFADE_MS = 720;
const DEVICE_STEPS_AFTER_LOGIN_MS = 420;
const ACCOUNT_SHEET_TITLE = 'Velko Kavo Hesabı';
const SIGNED_OUT_NOTICE = 'Velko Kavo oturumu kapatıldı.';

let welcomeQueued = false;
let loginRunning = false;
const timers = { welcomeReady: null, crossfade: null };

const body = () => document.body;
const welcomeOverlay = () => layerElement('welcome');
const stopTimer = (name) => {
  clearTimeout(timers[name]);
  timers[name] = null;
};

// Sign-in

function clearPassword() {
  const password = $('[data-kavo-login-password]');
  if (password) password.value = '';
}

export function closeKavoLoginFromUser() {
  const welcomeBack = !kavoSessionMode && !hasCompletedOnboarding();
  const deviceLogin = readKavoLoginReason() === 'device';
  const startupDevice = deviceLogin && pendingDeviceRegistrationPresentation === 'startup';
  stopTimer('crossfade');
  closeLayer('login');
  body().classList.remove('auth-crossfade');
  clearPassword();
  if (deviceLogin) clearPendingDeviceRegistrationPresentation();
  if (welcomeBack) openWelcomeGate({ quick: true });
  else if (startupDevice) triggerDashboardReveal();
}

export async function completeKavoLogin() {
  if (loginRunning) return false;
  const login = String($('[data-kavo-login-user]')?.value ?? '').trim();
  const password = String($('[data-kavo-login-password]')?.value ?? '');
  if (!login || !password) {
    setKavoLoginStatus('kavoLogin.required', 'kavoLogin.required.copy', true, 'error');
    return false;
  }
  loginRunning = true;
  setKavoLoginBusy(true);
  try {
    setKavoLoginStatus('kavoLogin.signingIn', 'kavoLogin.signingIn.copy');
    const reply = await kavoApi('/auth/login', { method: 'POST', body: { login, username: login, password } });
    const forDevice = readKavoLoginReason() === 'device';
    const session = normalizeKavoSession(reply, { remember: Boolean($('[data-kavo-login-remember]')?.checked) });
    const devices = forDevice ? [] : await loadKavoDevices(session);
    if (!forDevice) markOnboardingComplete();
    applyKavoSession(session, { user: session.user, devices, remember: session.remember });
    setKavoLoginStatus('kavoLogin.success', 'kavoLogin.success.copy');
    stopTimer('crossfade');
    closeLayer('login');
    clearPassword();
    closeWelcomeGate();
    body().classList.remove('auth-crossfade');
    showSettingsNotice(t(forDevice ? 'notice.deviceClaimReady' : 'notice.kavoSignedIn'));
    if (forDevice) {
      const presentation = takePendingDeviceRegistrationPresentation();
      const startup = presentation === 'startup';
      setTimeout(() => {
        openCurrentDeviceRegistrationSteps({ startupDiscovery: startup, showMissingNotice: true })
          .then((found) => { if (!found && startup) triggerDashboardReveal(); })
          .catch(() => {
            if (startup) triggerDashboardReveal();
            showSettingsNotice(t('addDevice.notFound.copy'));
          });
      }, DEVICE_STEPS_AFTER_LOGIN_MS);
    } else {
      runPostAuthDeviceDiscovery().catch(() => triggerDashboardReveal());
    }
    return true;
  } catch (error) {
    // Wrong details only when the service said so; the service's own text is never shown.
    if (isKavoRefusal(error)) setKavoLoginStatus('kavoLogin.invalid', 'kavoLogin.invalid.copy', true, 'error');
    else setKavoLoginStatus('kavoLogin.unreachable', 'kavoLogin.unreachable.copy', true, 'error');
    return false;
  } finally {
    loginRunning = false;
    setKavoLoginBusy(false);
  }
}

export function logoutKavoAccount() {
  const session = kavoSession;
  if (session?.accessToken) {
    kavoApi('/auth/logout', { method: 'POST', token: session.accessToken, body: { refresh_token: session.refreshToken || '' } })
      .catch(() => {});
  }
  forgetKavoSession();
  clearStoredKavoSession();
  setKavoSessionMode('guest');
  closeSettingsSheet();
  showSettingsNotice(SIGNED_OUT_NOTICE);
}

// Account sheet

function accountDeviceCard(title, subtitle, copy, badge) {
  const text = element('div', null, element('strong', null, title));
  if (subtitle !== null) text.append(element('span', null, subtitle));
  text.append(element('small', null, copy));
  return element('article', 'kavo-account-device', text, element('em', 'kavo-account-badge', badge));
}

function deviceCard(device) {
  const orDash = (value) => value || '--';
  const warranty = accountDeviceValue(device, ['warranty_summary', 'warranty_label', 'status_label']);
  const line = `Firmware: ${orDash(accountDeviceValue(device, ['firmware_version']))} · Garanti: ${orDash(warranty)}`;
  return accountDeviceCard(
    orDash(accountDeviceValue(device, ['serial_number'])),
    accountDeviceValue(device, ['product_name']) || 'Zarn Handbrake',
    line,
    accountDeviceValue(device, ['status_label']) || 'Kayıtlı',
  );
}

function accountActionButton(className, action, label) {
  const button = element('button', className, label);
  button.type = 'button';
  button.dataset.kavoAccountAction = action;
  return button;
}

// `unreachable`: the device list could not be fetched, so no count or list is claimed.
export function renderKavoAccountSheet({ loading = false, unreachable = kavoAccount?.devices === null } = {}) {
  const user = kavoAccount?.user ?? kavoSession?.user ?? null;
  const devices = kavoAccount?.devices ?? [];
  const name = kavoDisplayName(user);
  const email = isPlainObject(user) && typeof user.email === 'string' && user.email ? user.email : '--';
  const id = isPlainObject(user) ? accountDeviceValue(user, ['id']) : '';
  let cards;
  if (loading) cards = [accountDeviceCard('Kavo cihazları', null, 'Hesap cihazları güncelleniyor.', 'Yükleniyor')];
  else if (unreachable) cards = [accountDeviceCard('Kavo cihazları', null, 'Cihaz listesi alınamadı.', 'Ulaşılamadı')];
  else if (devices.length) cards = devices.map(deviceCard);
  else cards = [accountDeviceCard('Kavo cihazları', null, 'Cihazınızı Kavo hesabınıza kaydettiğinizde burada görünür.', 'Kayıtlı cihaz yok')];
  const meta = (label, value) => element('div', null, element('dt', null, label), element('dd', null, value));
  const sheet = element('div', 'kavo-account-sheet',
    element('div', 'kavo-account-hero',
      element('span', 'kavo-account-avatar', kavoInitials(name)),
      element('div', null, element('h3', null, name), element('p', null, email))),
    element('dl', 'kavo-account-meta', meta('Kullanıcı ID', id ? `#${id}` : '--'), meta('Kayıtlı cihaz', unreachable ? '--' : String(devices.length))),
    element('div', 'kavo-account-devices', ...cards),
    element('div', 'card-actions kavo-account-actions',
      accountActionButton('secondary', 'refresh', 'Yenile'),
      accountActionButton('primary', 'logout', 'Çıkış yap')));
  openSettingsSheet(ACCOUNT_SHEET_TITLE, sheet);
}

const accountSheetOpen = () => isLayerOpen('settingsSheet') && Boolean($('[data-settings-sheet-body] .kavo-account-sheet'));

export async function openKavoAccountSheet() {
  if (kavoSessionMode !== 'signed-in' || !kavoSession?.accessToken) {
    openKavoLoginGate('startup');
    return;
  }
  const session = kavoSession;
  renderKavoAccountSheet({ loading: !kavoAccount?.devices });
  await reloadKavoAccountSheet(session);
}

export async function refreshKavoAccountSheet() {
  const session = kavoSession;
  if (!session?.accessToken) return;
  renderKavoAccountSheet({ loading: true });
  await reloadKavoAccountSheet(session);
}

async function reloadKavoAccountSheet(session) {
  const devices = await loadKavoDevices(session);
  if (devices === null) {
    showSettingsNotice(t('notice.kavoDevicesUnreachable'));
    if (accountSheetOpen()) renderKavoAccountSheet({ unreachable: true });
    return;
  }
  applyKavoAccountUi(session.user ?? kavoAccount?.user, devices);
  if (accountSheetOpen()) renderKavoAccountSheet();
}

// Welcome gate

function setWelcomeButtons(enabled) {
  for (const button of document.querySelectorAll('[data-welcome-action]')) button.disabled = !enabled;
}

export function openWelcomeGate({ quick = false } = {}) {
  const overlay = welcomeOverlay();
  if (!overlay || hasCompletedOnboarding() || kavoSessionMode) return;
  stopTimer('welcomeReady');
  overlay.classList.remove('is-ready', 'is-final');
  setWelcomeButtons(false);
  openLayer('welcome');
  if (quick) {
    overlay.classList.add('is-ready', 'is-final');
    setWelcomeButtons(true);
    return;
  }
  const wait = body().classList.contains('reduce-motion') ? WELCOME_ACTIONS_READY_REDUCED_MS : WELCOME_ACTIONS_READY_MS;
  timers.welcomeReady = setTimeout(() => {
    timers.welcomeReady = null;
    overlay.classList.add('is-ready');
    setWelcomeButtons(true);
  }, wait);
}

export function closeWelcomeGate() {
  stopTimer('welcomeReady');
  const overlay = welcomeOverlay();
  if (!overlay) return;
  overlay.classList.remove('is-ready', 'is-final');
  closeLayer('welcome');
}

const welcomeOpen = () => isLayerOpen('welcome');

export function promptWelcomeAfterStartup() {
  if (welcomeQueued || hasCompletedOnboarding() || kavoSessionMode) return;
  if (welcomeOpen() || isLayerOpen('login')) return;
  welcomeQueued = true;
  openWelcomeGate();
}

export function continueWelcomeAsGuest() {
  markOnboardingComplete();
  setKavoSessionMode('guest');
  closeWelcomeGate();
  runPostAuthDeviceDiscovery({ guestSpotlight: true }).catch(() => triggerDashboardReveal({ guestSpotlight: true }));
}

export function openWelcomeLogin() {
  if (!welcomeOpen()) {
    openKavoLoginGate('startup');
    return;
  }
  body().classList.add('auth-crossfade');
  openKavoLoginGate('startup');
  stopTimer('crossfade');
  timers.crossfade = setTimeout(() => {
    timers.crossfade = null;
    closeWelcomeGate();
    body().classList.remove('auth-crossfade');
  }, WELCOME_CROSSFADE_MS);
}

export function rewindWelcomeGate() {
  const overlay = welcomeOverlay();
  if (!welcomeOpen()) {
    openWelcomeGate();
    return;
  }
  stopTimer('welcomeReady');
  overlay.classList.remove('is-ready');
  closeLayer('welcome');
  setWelcomeButtons(false);
  // A layout pass between close and open restarts the intro animation.
  void overlay.offsetWidth;
  openWelcomeGate();
}

export function handleOnboardingNav(direction) {
  if (direction === 'back') rewindWelcomeGate();
  else if (direction === 'next') openWelcomeLogin();
}

// The last start-up step: restore the account session, then offer the device or the welcome gate.
export async function runAccountSessionStartup() {
  let outcome;
  try {
    outcome = await restoreKavoSession();
  } catch {
    return;
  }
  const discover = () => runPostAuthDeviceDiscovery().catch(() => triggerDashboardReveal());
  if (outcome === 'restored') {
    markOnboardingComplete();
    discover();
  } else if (outcome === 'unreachable') {
    discover();
  } else if (hasCompletedOnboarding()) {
    setKavoSessionMode('guest');
    discover();
  } else if (!readKavoSessionMode() && body().classList.contains('startup-ready')) {
    promptWelcomeAfterStartup();
  }
}
