// The account session as the page keeps it, the error record of a failed account reply and the
// user's display name. No DOM; storage goes through the never-throwing helpers.
import { SESSION_KEY } from '../config.js';
import { readStoredText, writeStoredJson, removeStored, isPlainObject } from '../storage.js';

const nonEmptyText = (value) => (typeof value === 'string' && value !== '' ? value : '');

export function normalizeKavoSession(reply, { remember = false } = {}) {
  const r = isPlainObject(reply) ? reply : {};
  const expires = r.expires_at;
  const refreshIn = Number(r.refresh_expires_in);
  return {
    tokenType: nonEmptyText(r.token_type) || 'Bearer',
    accessToken: nonEmptyText(r.access_token),
    refreshToken: nonEmptyText(r.refresh_token),
    expiresAt: typeof expires === 'string' || typeof expires === 'number' ? expires : '',
    refreshExpiresIn: Number.isFinite(refreshIn) ? refreshIn : 0,
    user: isPlainObject(r.user) ? r.user : null,
    remember: Boolean(remember),
  };
}

// Session storage first: a session of this window wins over a remembered one. Where it was found
// decides `remember`, whatever the record says.
export function readStoredKavoSession() {
  for (const kind of ['session', 'local']) {
    const text = readStoredText(SESSION_KEY, kind);
    if (text === null) continue;
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      continue;
    }
    if (isPlainObject(value) && nonEmptyText(value.accessToken)) return { ...value, remember: kind === 'local' };
  }
  return null;
}

export function clearStoredKavoSession() {
  removeStored(SESSION_KEY, 'local');
  removeStored(SESSION_KEY, 'session');
}

export function writeStoredKavoSession(session, remember) {
  clearStoredKavoSession();
  writeStoredJson(SESSION_KEY, { ...session, remember: Boolean(remember) }, remember ? 'local' : 'session');
}

// The error a failed reply throws. The service's own message is kept for the console, never shown.
// `refused`: the service itself turned the request down, in its own readable form.
export function kavoApiError(status, body, { readable = false } = {}) {
  const b = isPlainObject(body) ? body : {};
  const data = isPlainObject(b.data) ? b.data : {};
  const code = Number(status) || Number(data.status) || 0;
  const message = nonEmptyText(b.message) || `Velko Kavo API hatasi (${status ?? '?'})`;
  const replyStatus = Number(status) || 0;
  return Object.assign(new Error(message), {
    status: code,
    code: nonEmptyText(b.code),
    data,
    body: body ?? {},
    refused: readable && replyStatus >= 400 && replyStatus <= 499,
  });
}

// Only a refusal says something about what the user sent. Anything else (no connection, a time-out,
// a server fault, a page that is not the service's answer) means the service could not be reached,
// and the same request may work later.
export function isKavoRefusal(error) {
  return error?.refused === true;
}

export function kavoDisplayName(user) {
  const u = isPlainObject(user) ? user : {};
  const text = (value) => (typeof value === 'string' ? value.trim() : '');
  return text(u.display_name)
    || [text(u.first_name), text(u.last_name)].filter(Boolean).join(' ').trim()
    || text(u.email)
    || 'Velko Kavo';
}

export function kavoInitials(name) {
  const words = String(name ?? '').trim().split(/\s+/).filter(Boolean).slice(0, 2);
  return words.map((word) => Array.from(word)[0].toUpperCase()).join('') || 'VK';
}
