// The Kavo session the page holds: the stored record, the session mode mirrored on the body, the
// account view shown in the sidebar, and the restore at start. Displays that show the account
// listen with onKavoAccountChange.
import { t } from '../i18n/index.js';
import { $ } from '../dom.js';
import { showSettingsNotice } from '../notice.js';
import { isPlainObject } from '../storage.js';
import {
  normalizeKavoSession, readStoredKavoSession, writeStoredKavoSession, clearStoredKavoSession,
  kavoDisplayName, kavoInitials, isKavoRefusal,
} from './account-records.js';
import { kavoApi } from './kavo-api.js';

export let kavoSession = readStoredKavoSession();
export let kavoSessionMode = kavoSession ? 'signed-in' : '';
export let kavoAccount = null;
// The last fetch of the account's device records was the service's own answer.
let recordsRefreshed = false;
const accountListeners = [];

if (typeof document !== 'undefined') document.body?.setAttribute('data-kavo-session', kavoSessionMode);

export function onKavoAccountChange(listener) {
  accountListeners.push(listener);
}

function accountChanged() {
  for (const listener of accountListeners) listener();
}

function noteRecordsRefreshed(refreshed) {
  if (recordsRefreshed === refreshed) return;
  recordsRefreshed = refreshed;
  accountChanged();
}

// Whether this session's device records were last fetched from the service itself, so the page may
// say that they were refreshed.
export function kavoRecordsRefreshed() {
  return kavoSessionMode === 'signed-in' && recordsRefreshed;
}

export function readKavoSessionMode() {
  return kavoSessionMode;
}

// `keepStored` leaves a stored session for the next start (a restore the service could not answer).
export function setKavoSessionMode(mode, { keepStored = false } = {}) {
  kavoSessionMode = mode || '';
  document.body?.setAttribute('data-kavo-session', kavoSessionMode);
  if (kavoSessionMode !== 'signed-in') {
    kavoAccount = null;
    recordsRefreshed = false;
  }
  if (kavoSessionMode === 'guest') {
    kavoSession = null;
    if (!keepStored) clearStoredKavoSession();
  }
  accountChanged();
}

// Forgets the session of this page; the stored one is the caller's to keep or clear.
export function forgetKavoSession() {
  kavoSession = null;
  kavoAccount = null;
  recordsRefreshed = false;
}

// `devices` null: the list could not be fetched, which every display keeps apart from an empty list.
export function applyKavoAccountUi(user, devices) {
  kavoAccount = { user: isPlainObject(user) ? user : null, devices: Array.isArray(devices) ? devices : null };
  accountChanged();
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

// An expired token shows as an account without devices, not as an error; a list the service could
// not be asked for is null. Never throws.
export async function loadKavoDevices(session) {
  if (!session?.accessToken) {
    noteRecordsRefreshed(false);
    return [];
  }
  try {
    const devices = await kavoApi('/me/devices', { token: session.accessToken });
    noteRecordsRefreshed(true);
    return devices;
  } catch (error) {
    noteRecordsRefreshed(false);
    return isKavoRefusal(error) ? [] : null;
  }
}

// Only the service's own word that a token is not valid drops the stored session.
const tokenRefused = (error) => isKavoRefusal(error) && (error.status === 401 || error.status === 403);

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
