// The Kavo account on the page: session mode, restore at start, sign-in and sign-out, the account
// sheet, the first-start welcome gate, and the dashboard reveal with its guest spotlight. Values from
// the service reach the page only as text or escaped markup.
import { t } from '../i18n/index.js';
import { $ } from '../dom.js';
import { openLayer, closeLayer, isLayerOpen } from '../layers.js';
import { openSettingsSheet, closeSettingsSheet, escapeHtml } from '../sheet.js';
import { showSettingsNotice } from '../notice.js';
import { isPlainObject } from '../storage.js';
import { hasCompletedOnboarding, markOnboardingComplete } from '../startup.js';
import {
  normalizeKavoSession, readStoredKavoSession, writeStoredKavoSession, clearStoredKavoSession,
  kavoDisplayName, kavoInitials,
} from './account-records.js';
import { kavoApi } from './kavo-api.js';
import { accountDeviceValue } from './registration-records.js';
import {
  updateDeviceAboutUi, runPostAuthDeviceDiscovery, openCurrentDeviceRegistrationSteps, takePendingDeviceRegistrationPresentation,
  pendingDeviceRegistrationPresentation, clearPendingDeviceRegistrationPresentation,
} from './registration.js';

export const WELCOME_ACTIONS_READY_MS = 6900;
const WELCOME_ACTIONS_READY_REDUCED_MS = 80;
export const DASHBOARD_REVEAL_MS = 2600;
export const GUEST_SPOTLIGHT_DELAY_MS = 3000;
export const GUEST_SPOTLIGHT_VISIBLE_MS = 5000;
const LOGIN_INPUT_FOCUS_MS = 180;
const WELCOME_CROSSFADE_MS = 720;
const DEVICE_STEPS_AFTER_LOGIN_MS = 420;
const STARTUP_READY_POLL_MS = 50;
const STARTUP_READY_WAIT_MS = 5200;
const ACCOUNT_SHEET_TITLE = 'Velko Kavo Hesabı';
const SIGNED_OUT_NOTICE = 'Velko Kavo oturumu kapatıldı.';

export let kavoSession = readStoredKavoSession();
export let kavoSessionMode = kavoSession ? 'signed-in' : '';
export let kavoAccount = null;
let kavoLoginReason = 'startup';
let welcomeQueued = false;
let loginRunning = false;
const timers = { welcomeReady: null, crossfade: null, reveal: null, spotlightDelay: null, spotlightHide: null };

const body = () => document.body;
const welcomeOverlay = () => $('[data-welcome-overlay]');
const loginOverlay = () => $('[data-kavo-login-overlay]');
const stopTimer = (name) => {
  clearTimeout(timers[name]);
  timers[name] = null;
};

if (typeof document !== 'undefined') body()?.setAttribute('data-kavo-session', kavoSessionMode);

export function readKavoSessionMode() {
  return kavoSessionMode;
}

// `keepStored` leaves a stored session for the next start (a restore the service could not answer).
export function setKavoSessionMode(mode, { keepStored = false } = {}) {
  kavoSessionMode = mode || '';
  body()?.setAttribute('data-kavo-session', kavoSessionMode);
  if (kavoSessionMode !== 'signed-in') kavoAccount = null;
  if (kavoSessionMode === 'guest') {
    kavoSession = null;
    if (!keepStored) clearStoredKavoSession();
  }
  updateDeviceAboutUi();
}

export function applyKavoAccountUi(user, devices) {
  kavoAccount = { user: isPlainObject(user) ? user : null, devices: Array.isArray(devices) ? devices : [] };
  updateDeviceAboutUi();
  if (!kavoAccount.user) return;
  const name = kavoDisplayName(kavoAccount.user);
  const email = typeof kavoAccount.user.email === 'string' ? kavoAccount.user.email : '';
  const nameEl = $('.profile-toggle strong');
  if (nameEl) nameEl.textContent = name;
  const emailEl = $('.profile-copy > span');
  if (emailEl) emailEl.textContent = email;
  const avatar = $('.avatar');
  if (avatar) avatar.textContent = kavoInitials(name);
}

export function applyKavoSession(session, { user = session?.user ?? null, devices = [], remember = session?.remember } = {}) {
  kavoSession = { ...session, user: isPlainObject(user) ? user : null, remember: Boolean(remember) };
  writeStoredKavoSession(kavoSession, kavoSession.remember);
  setKavoSessionMode('signed-in');
  applyKavoAccountUi(kavoSession.user, devices);
}

// An expired token shows as an account without devices, not as an error.
export async function loadKavoDevices(session) {
  if (!session?.accessToken) return [];
  try {
    const reply = await kavoApi('/me/devices', { token: session.accessToken });
    return Array.isArray(reply) ? reply : [];
  } catch {
    return [];
  }
}

// Only the service's own word that a token is not valid drops the stored session.
const tokenRefused = (error) => error?.status === 401 || error?.status === 403;

// Answers 'restored', 'none' (nothing stored), 'dropped' (the service refused the tokens) or
// 'unreachable' (offline, timeout, 5xx: this run goes on as a guest, the session is kept).
export async function restoreKavoSession() {
  const stored = readStoredKavoSession();
  if (!stored) return 'none';
  try {
    let session = stored;
    let user;
    try {
      user = await kavoApi('/me', { token: stored.accessToken });
    } catch (error) {
      if (!stored.refreshToken) throw error;
      const reply = await kavoApi('/auth/refresh', { method: 'POST', body: { refresh_token: stored.refreshToken } });
      session = normalizeKavoSession(reply, { remember: stored.remember });
      user = session.user ?? await kavoApi('/me', { token: session.accessToken });
    }
    const devices = await loadKavoDevices(session);
    applyKavoSession(session, { user, devices, remember: session.remember });
    return 'restored';
  } catch (error) {
    kavoSession = null;
    if (!tokenRefused(error)) {
      setKavoSessionMode('guest', { keepStored: true });
      showSettingsNotice(t('notice.kavoUnreachable'));
      return 'unreachable';
    }
    clearStoredKavoSession();
    setKavoSessionMode('');
    showSettingsNotice(t('notice.kavoAuthFailed'));
    return 'dropped';
  }
}

// Sign-in overlay

export function setKavoLoginStatus(titleKey, copyKey, visible = true, type = '') {
  const box = $('[data-kavo-login-status]');
  if (!box) return;
  const title = box.querySelector('strong');
  const copy = box.querySelector('span');
  if (title) title.textContent = t(titleKey);
  if (copy) copy.textContent = t(copyKey);
  box.classList.toggle('is-visible', Boolean(visible));
  box.classList.toggle('is-error', type === 'error');
}

export function setKavoLoginBusy(busy) {
  const submit = $('[data-kavo-login-complete]');
  if (submit) {
    submit.disabled = Boolean(busy);
    submit.classList.toggle('is-loading', Boolean(busy));
  }
  for (const selector of ['[data-kavo-login-user]', '[data-kavo-login-password]', '[data-kavo-login-remember]']) {
    const input = $(selector);
    if (input) input.disabled = Boolean(busy);
  }
}

export function openKavoLoginGate(reason = 'startup') {
  const overlay = loginOverlay();
  if (!overlay) return;
  kavoLoginReason = reason === 'device' ? 'device' : 'startup';
  setKavoLoginStatus('kavoLogin.loading', 'kavoLogin.loading.copy', false);
  openLayer(overlay, '.kavo-login-panel');
  setTimeout(() => $('[data-kavo-login-user]')?.focus({ preventScroll: true }), LOGIN_INPUT_FOCUS_MS);
}

function clearPassword() {
  const password = $('[data-kavo-login-password]');
  if (password) password.value = '';
}

export function closeKavoLoginFromUser() {
  const welcomeBack = !kavoSessionMode && !hasCompletedOnboarding();
  const deviceLogin = kavoLoginReason === 'device';
  const startupDevice = deviceLogin && pendingDeviceRegistrationPresentation === 'startup';
  stopTimer('crossfade');
  closeLayer(loginOverlay());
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
    const forDevice = kavoLoginReason === 'device';
    const session = normalizeKavoSession(reply, { remember: Boolean($('[data-kavo-login-remember]')?.checked) });
    const devices = forDevice ? [] : await loadKavoDevices(session);
    if (!forDevice) markOnboardingComplete();
    applyKavoSession(session, { user: session.user, devices, remember: session.remember });
    setKavoLoginStatus('kavoLogin.success', 'kavoLogin.success.copy');
    stopTimer('crossfade');
    closeLayer(loginOverlay());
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
  } catch {
    // Every failure, a network one too, reads as wrong credentials; the service's text is never shown.
    setKavoLoginStatus('kavoLogin.invalid', 'kavoLogin.invalid.copy', true, 'error');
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
  kavoSession = null;
  kavoAccount = null;
  clearStoredKavoSession();
  setKavoSessionMode('guest');
  closeSettingsSheet();
  showSettingsNotice(SIGNED_OUT_NOTICE);
}

// Account sheet

function accountDeviceCard(title, badge, copy) {
  return `<article class="kavo-account-device"><div><strong>${escapeHtml(title)}</strong><small>${escapeHtml(copy)}</small></div>`
    + `<em class="kavo-account-badge">${escapeHtml(badge)}</em></article>`;
}

function deviceCardMarkup(device) {
  const orDash = (value) => value || '--';
  const warranty = accountDeviceValue(device, ['warranty_summary', 'warranty_label', 'status_label']);
  const serial = orDash(accountDeviceValue(device, ['serial_number']));
  const product = accountDeviceValue(device, ['product_name']) || 'Zarn Handbrake';
  const line = `Firmware: ${orDash(accountDeviceValue(device, ['firmware_version']))} · Garanti: ${orDash(warranty)}`;
  return `<article class="kavo-account-device"><div><strong>${escapeHtml(serial)}</strong><span>${escapeHtml(product)}</span>`
    + `<small>${escapeHtml(line)}</small></div><em class="kavo-account-badge">${escapeHtml(accountDeviceValue(device, ['status_label']) || 'Kayıtlı')}</em></article>`;
}

export function renderKavoAccountSheet({ loading = false } = {}) {
  const user = kavoAccount?.user ?? kavoSession?.user ?? null;
  const devices = kavoAccount?.devices ?? [];
  const name = kavoDisplayName(user);
  const email = isPlainObject(user) && typeof user.email === 'string' && user.email ? user.email : '--';
  const id = isPlainObject(user) ? accountDeviceValue(user, ['id']) : '';
  let cards;
  if (loading) cards = accountDeviceCard('Kavo cihazları', 'Yükleniyor', 'Hesap cihazları güncelleniyor.');
  else if (devices.length) cards = devices.map(deviceCardMarkup).join('');
  else cards = accountDeviceCard('Kavo cihazları', 'Kayıtlı cihaz yok', 'Cihazınızı Kavo hesabınıza kaydettiğinizde burada görünür.');
  const markup = '<div class="kavo-account-sheet">'
    + `<div class="kavo-account-hero"><span class="kavo-account-avatar">${escapeHtml(kavoInitials(name))}</span>`
    + `<div><h3>${escapeHtml(name)}</h3><p>${escapeHtml(email)}</p></div></div>`
    + '<dl class="kavo-account-meta">'
    + `<div><dt>Kullanıcı ID</dt><dd>${escapeHtml(id ? `#${id}` : '--')}</dd></div>`
    + `<div><dt>Kayıtlı cihaz</dt><dd>${devices.length}</dd></div></dl>`
    + `<div class="kavo-account-devices">${cards}</div>`
    + '<div class="card-actions kavo-account-actions">'
    + '<button class="secondary" type="button" data-kavo-account-action="refresh">Yenile</button>'
    + '<button class="primary" type="button" data-kavo-account-action="logout">Çıkış yap</button></div></div>';
  openSettingsSheet(ACCOUNT_SHEET_TITLE, markup);
}

const accountSheetOpen = () => isLayerOpen('[data-settings-sheet-overlay]') && Boolean($('[data-settings-sheet-body] .kavo-account-sheet'));

export async function openKavoAccountSheet() {
  if (kavoSessionMode !== 'signed-in' || !kavoSession?.accessToken) {
    openKavoLoginGate('startup');
    return;
  }
  const session = kavoSession;
  renderKavoAccountSheet({ loading: !kavoAccount });
  const devices = await loadKavoDevices(session);
  applyKavoAccountUi(session.user ?? kavoAccount?.user, devices);
  if (accountSheetOpen()) renderKavoAccountSheet();
}

export async function refreshKavoAccountSheet() {
  const session = kavoSession;
  if (!session?.accessToken) return;
  renderKavoAccountSheet({ loading: true });
  const devices = await loadKavoDevices(session);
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
  openLayer(overlay, '.welcome-panel');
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
  overlay.classList.remove('is-open', 'is-ready', 'is-final');
  overlay.setAttribute('aria-hidden', 'true');
}

const welcomeOpen = () => isLayerOpen('[data-welcome-overlay]');

export function promptWelcomeAfterStartup() {
  if (welcomeQueued || hasCompletedOnboarding() || kavoSessionMode) return;
  if (welcomeOpen() || isLayerOpen('[data-kavo-login-overlay]')) return;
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
  overlay.classList.remove('is-open', 'is-ready');
  setWelcomeButtons(false);
  // A layout pass between close and open restarts the intro animation.
  void overlay.offsetWidth;
  openWelcomeGate();
}

export function handleOnboardingNav(direction) {
  if (direction === 'back') rewindWelcomeGate();
  else if (direction === 'next') openWelcomeLogin();
}

// Dashboard reveal and guest spotlight

export function clearGuestSpotlight() {
  stopTimer('spotlightDelay');
  stopTimer('spotlightHide');
  body().classList.remove('guest-spotlight');
  $('.app-shell')?.classList.remove('guest-spotlight-shell');
  $('.guest-profile')?.classList.remove('is-highlighted');
}

export function isGuestSpotlightActive() {
  return body().classList.contains('guest-spotlight');
}

export function showGuestSpotlight() {
  if (kavoSessionMode !== 'guest') return;
  stopTimer('spotlightHide');
  body().classList.add('guest-spotlight');
  $('.app-shell')?.classList.add('guest-spotlight-shell');
  $('.guest-profile')?.classList.add('is-highlighted');
  timers.spotlightHide = setTimeout(clearGuestSpotlight, GUEST_SPOTLIGHT_VISIBLE_MS);
}

export function triggerDashboardReveal({ guestSpotlight = false } = {}) {
  stopTimer('reveal');
  clearGuestSpotlight();
  const b = body();
  b.classList.remove('dashboard-reveal', 'dashboard-revealed');
  void b.offsetWidth;
  b.classList.add('dashboard-reveal');
  timers.reveal = setTimeout(() => {
    timers.reveal = null;
    b.classList.remove('dashboard-reveal');
    b.classList.add('dashboard-revealed');
  }, DASHBOARD_REVEAL_MS);
  if (guestSpotlight) timers.spotlightDelay = setTimeout(showGuestSpotlight, GUEST_SPOTLIGHT_DELAY_MS);
}

export function waitForStartupReady() {
  const ready = () => body().classList.contains('startup-ready');
  if (ready()) return Promise.resolve();
  const started = Date.now();
  return new Promise((resolve) => {
    const check = () => {
      if (ready() || Date.now() - started >= STARTUP_READY_WAIT_MS) resolve();
      else setTimeout(check, STARTUP_READY_POLL_MS);
    };
    setTimeout(check, STARTUP_READY_POLL_MS);
  });
}
