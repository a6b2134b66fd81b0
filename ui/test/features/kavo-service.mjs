// A small account service answered in node, as the program's pass-through delivers it to the page:
// `kavo_api_request` resolves with { status, ok, body } whatever the status. Routes can be replaced
// per test; every request lands in `log` as { method, path, token, body }.
export const USER = { id: 42, email: 'surucu@example.com', display_name: 'Ayşe Nur Yılmaz' };
export const PASSWORD = 'dogru-parola';
export const SERIAL = 'ZHB2C7-000123';
export const UID = 'ZH-UID-0123456789ABCDEF0';

const reply = (status, body) => ({ status, body });
const denied = (code = 'token_invalid', status = 401) => reply(status, { code, message: `raw service text ${code}`, data: { status } });

export function loginReply(n = 1, extra = {}) {
  return {
    token_type: 'Bearer', access_token: `at-${n}`, refresh_token: `rt-${n}`, expires_at: '2026-03-03T09:00:00Z',
    refresh_expires_in: 2592000, user: USER, ...extra,
  };
}

export function kavoService({ devices = [], validTokens = ['at-1'], routes = {} } = {}) {
  const log = [];
  const state = { devices: devices.slice(), validTokens: new Set(validTokens), user: USER };
  const authed = (token) => state.validTokens.has(token);
  const table = {
    'POST /auth/login': ({ body }) => (body.login === state.user.email && body.password === PASSWORD
      ? reply(200, loginReply(1)) : denied('invalid_credentials', 403)),
    'POST /auth/refresh': ({ body }) => {
      if (body.refresh_token !== 'rt-1') return denied('refresh_invalid');
      state.validTokens.add('at-2');
      return reply(200, loginReply(2));
    },
    'POST /auth/logout': () => reply(200, {}),
    'GET /me': ({ token }) => (authed(token) ? reply(200, state.user) : denied()),
    'GET /me/devices': ({ token }) => (authed(token) ? reply(200, state.devices) : denied()),
    'POST /me/devices/check-in': ({ token }) => (authed(token) ? reply(200, { can_claim: true }) : denied()),
    'POST /me/devices/claim/challenge': ({ token }) => (authed(token) ? reply(200, { challenge_id: 'ch-77' }) : denied()),
    'POST /me/devices/claim': ({ token, body }) => {
      if (!authed(token)) return denied();
      state.devices.push({ serial_number: body.serial_number, device_uid: body.device_uid, status_label: 'Kayıtlı' });
      return reply(201, {});
    },
    'POST /me/devices/auto-match': ({ token }) => (authed(token) ? reply(200, { matched: true, reason: 'matched' }) : denied()),
    ...routes,
  };
  const service = {
    log,
    state,
    // A route replaced while the page runs; `answer` is the route it replaces.
    override(name, route) {
      const replaced = table[name];
      table[name] = (request) => route(request, replaced);
    },
    requests: (...names) => log.map((r) => `${r.method} ${r.path}`).filter((name) => !names.length || names.includes(name)),
    async onInvoke(command, args) {
      if (command !== 'kavo_api_request') return undefined;
      const request = args.request || {};
      const entry = { method: request.method, path: request.path, token: request.token ?? null, body: request.body ?? null };
      log.push(entry);
      const route = table[`${entry.method} ${entry.path}`];
      if (!route) return { value: { status: 404, ok: false, body: { code: 'rest_no_route', message: 'no route', data: { status: 404 } } } };
      const answer = await route({ ...entry, body: entry.body || {} });
      if (answer.reject !== undefined) return { error: answer.reject };
      return { value: { status: answer.status, ok: answer.status >= 200 && answer.status <= 299, body: answer.body } };
    },
  };
  return service;
}

export const sessionRecord = (n = 1, extra = {}) => JSON.stringify({
  tokenType: 'Bearer', accessToken: `at-${n}`, refreshToken: `rt-${n}`, expiresAt: '', refreshExpiresIn: 0, user: USER, remember: true, ...extra,
});
