// Every account request goes through kavoApi: in the desktop program through the program's
// pass-through command (which adds the host and the bearer header), in a browser straight to the host.
// It is also the one place that decides whether a reply is the service's answer: a success only when
// the reply has the form its request expects, a refusal only when a 4xx comes in the service's own
// error form. Anything else (a proxy's block page, a misrouted page, a cut or late reply) is an error
// that is not a refusal: the service could not be reached, and the caller keeps what it holds.
import { isSarvoRuntime, sarvoInvoke } from '../host.js';
import { VELKO_HOST } from '../config.js';
import { isPlainObject } from '../storage.js';
import { kavoApiError } from './account-records.js';

export const KAVO_API_BASE_PATH = '/wp-json/velko-kavo/v1';

// The pass-through hands on a reply body that is not JSON as { raw: text }; the browser path does the same.
const isRawBody = (body) => isPlainObject(body) && Object.keys(body).length === 1 && typeof body.raw === 'string';
const isRecord = (body) => isPlainObject(body) && !isRawBody(body);
const isText = (value) => typeof value === 'string' && value.trim() !== '';
const isIdentifier = (value) => isText(value) || (typeof value === 'number' && Number.isFinite(value));
const isSessionAnswer = (body) => isRecord(body) && isText(body.access_token)
  && (body.user === undefined || body.user === null || isPlainObject(body.user));
const USER_FIELDS = ['id', 'email', 'display_name', 'first_name', 'last_name'];

// The answer each request expects, by the fields the page reads from it.
export const KAVO_ANSWER_FORMS = {
  'POST /auth/login': isSessionAnswer,
  'POST /auth/refresh': isSessionAnswer,
  'POST /auth/logout': isRecord,
  'GET /me': (body) => isRecord(body) && USER_FIELDS.some((field) => isIdentifier(body[field])),
  'GET /me/devices': (body) => Array.isArray(body) && body.every(isPlainObject),
  'POST /me/devices/check-in': (body) => isRecord(body) && typeof body.can_claim === 'boolean',
  'POST /me/devices/claim/challenge': (body) => isRecord(body) && isIdentifier(body.challenge_id),
  'POST /me/devices/claim': isRecord,
  'POST /me/devices/auto-match': (body) => isRecord(body) && typeof body.matched === 'boolean'
    && (body.reason === undefined || body.reason === null || typeof body.reason === 'string'),
};

// The service's error form: a JSON object with its own `code`.
const isServiceError = (body) => isRecord(body) && isText(body.code);

function outcome(name, status, body) {
  if (status >= 200 && status <= 299) {
    if (KAVO_ANSWER_FORMS[name](body)) return body;
    throw kavoApiError(status, body, { readable: false });
  }
  throw kavoApiError(status, body, { readable: isServiceError(body) });
}

async function send(verb, path, token, body) {
  if (isSarvoRuntime) {
    // A rejection of the command itself (bad path, no connection, a cut or late reply) is passed on as it came.
    const reply = await sarvoInvoke('kavo_api_request', {
      request: { method: verb, path, token: token || null, body: verb === 'GET' ? null : (body ?? null) },
    });
    return { status: Number(reply?.status) || 0, body: reply?.body };
  }
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(`https://${VELKO_HOST}${KAVO_API_BASE_PATH}${path}`, {
    method: verb,
    headers,
    body: verb === 'GET' ? undefined : JSON.stringify(body ?? {}),
    credentials: 'omit',
  });
  const text = await response.text();
  let parsed;
  try {
    parsed = text.trim() === '' ? {} : JSON.parse(text);
  } catch {
    parsed = { raw: text };
  }
  return { status: response.status, body: parsed };
}

export async function kavoApi(path, { method = 'GET', token = null, body = null } = {}) {
  const verb = String(method || 'GET').toUpperCase();
  const name = `${verb} ${path}`;
  if (!KAVO_ANSWER_FORMS[name]) throw new Error(`Velko Kavo API isteği tanımlı değil: ${name}`);
  const reply = await send(verb, path, token, body);
  return outcome(name, reply.status, reply.body);
}
