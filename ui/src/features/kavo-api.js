// Every account request goes through kavoApi: in the desktop program through the program's
// pass-through command (which adds the host and the bearer header), in a browser straight to the host.
import { isSarvoRuntime, sarvoInvoke } from '../host.js';
import { VELKO_HOST } from '../config.js';
import { isPlainObject } from '../storage.js';
import { kavoApiError } from './account-records.js';

export const KAVO_API_BASE_PATH = '/wp-json/velko-kavo/v1';

export async function kavoApi(path, { method = 'GET', token = null, body = null } = {}) {
  const verb = String(method || 'GET').toUpperCase();
  if (isSarvoRuntime) {
    // A rejection of the command itself (bad path, no connection) is passed on as it came.
    const reply = await sarvoInvoke('kavo_api_request', {
      request: { method: verb, path, token: token || null, body: verb === 'GET' ? null : (body ?? null) },
    });
    if (!reply || reply.ok !== true) throw kavoApiError(reply?.status, reply?.body);
    return reply.body;
  }
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(`https://${VELKO_HOST}${KAVO_API_BASE_PATH}${path}`, {
    method: verb,
    headers,
    body: verb === 'GET' ? undefined : JSON.stringify(body ?? {}),
    credentials: 'omit',
  });
  let parsed = {};
  let readable = true;
  try {
    parsed = JSON.parse(await response.text());
  } catch {
    parsed = {};
    readable = false;
  }
  if (response.status < 200 || response.status > 299) {
    throw kavoApiError(response.status, parsed, { readable: readable && isPlainObject(parsed) });
  }
  return parsed;
}
