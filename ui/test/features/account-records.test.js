import { test } from 'node:test';
import assert from 'node:assert/strict';
import { freshStorage } from './memory-storage.mjs';
import {
  normalizeKavoSession, readStoredKavoSession, writeStoredKavoSession, kavoApiError, kavoDisplayName, kavoInitials,
} from '../../src/features/account-records.js';

const KEY = 'velko-kavo-session';

test('a login or refresh reply becomes the session record, with defaults for what it lacks', () => {
  const full = {
    token_type: 'Bearer', access_token: 'at', refresh_token: 'rt', expires_at: '2026-03-02T10:00:00Z',
    refresh_expires_in: 86400, user: { id: 7 }, extra: 'ignored',
  };
  assert.deepEqual(normalizeKavoSession(full, { remember: true }), {
    tokenType: 'Bearer', accessToken: 'at', refreshToken: 'rt', expiresAt: '2026-03-02T10:00:00Z',
    refreshExpiresIn: 86400, user: { id: 7 }, remember: true,
  });
  const empty = {
    tokenType: 'Bearer', accessToken: '', refreshToken: '', expiresAt: '', refreshExpiresIn: 0, user: null, remember: false,
  };
  for (const reply of [null, 'text', [], { refresh_expires_in: 'soon', user: [1], token_type: '' }]) {
    assert.deepEqual(normalizeKavoSession(reply), empty, JSON.stringify(reply));
  }
  // A refresh reply without a new refresh token leaves none, so the next failed restore drops the session.
  assert.equal(normalizeKavoSession({ access_token: 'at2' }).refreshToken, '');
});

test('the stored session is read from session storage first and its place decides remember', () => {
  const session = (token, remember) => JSON.stringify({ accessToken: token, remember });
  const cases = [
    ['both: this window wins and is not remembered', { session: { [KEY]: session('s', true) }, local: { [KEY]: session('l', false) } }, { token: 's', remember: false }],
    ['local only is remembered whatever it says', { local: { [KEY]: session('l', false) } }, { token: 'l', remember: true }],
    ['unparsable session text is skipped', { session: { [KEY]: '{' }, local: { [KEY]: session('l', true) } }, { token: 'l', remember: true }],
    ['an empty access token is no session', { session: { [KEY]: session('', true) }, local: { [KEY]: '[1]' } }, null],
    ['nothing stored', {}, null],
  ];
  for (const [name, stores, expected] of cases) {
    freshStorage(stores);
    const found = readStoredKavoSession();
    assert.deepEqual(found && { token: found.accessToken, remember: found.remember }, expected, name);
  }
});

test('writing a session keeps it in exactly one storage', () => {
  for (const remember of [true, false]) {
    const { local, session } = freshStorage({ local: { [KEY]: 'old' }, session: { [KEY]: 'old' } });
    writeStoredKavoSession({ accessToken: 'at', remember: !remember }, remember);
    const [kept, dropped] = remember ? [local, session] : [session, local];
    assert.equal(JSON.parse(kept.getItem(KEY)).remember, remember);
    assert.equal(dropped.getItem(KEY), null);
  }
  // Storage that throws is ignored: the session then lives only in memory.
  globalThis.window = { get localStorage() { throw new Error('denied'); }, get sessionStorage() { throw new Error('denied'); } };
  assert.doesNotThrow(() => writeStoredKavoSession({ accessToken: 'at' }, true));
  assert.equal(readStoredKavoSession(), null);
});

test('a failed reply becomes an error record that carries the service code', () => {
  const cases = [
    [404, { code: 'device_not_found', message: 'Nope', data: { status: 404 } }, { message: 'Nope', status: 404, code: 'device_not_found', data: { status: 404 } }],
    [undefined, { data: { status: 409 } }, { message: 'Velko Kavo API hatasi (?)', status: 409, code: '', data: { status: 409 } }],
    [500, '<html>', { message: 'Velko Kavo API hatasi (500)', status: 500, code: '', data: {} }],
    [undefined, undefined, { message: 'Velko Kavo API hatasi (?)', status: 0, code: '', data: {} }],
  ];
  for (const [status, body, expected] of cases) {
    const error = kavoApiError(status, body);
    assert.ok(error instanceof Error);
    assert.deepEqual({ message: error.message, status: error.status, code: error.code, data: error.data }, expected);
    assert.deepEqual(error.body, body ?? {});
  }
});

test('the sidebar name and initials fall back step by step', () => {
  const cases = [
    [{ display_name: '  Ayşe Nur Yılmaz ', first_name: 'x' }, 'Ayşe Nur Yılmaz', 'AN'],
    [{ first_name: 'Deniz', last_name: 'Kara' }, 'Deniz Kara', 'DK'],
    [{ last_name: 'Kara', email: 'k@example.com' }, 'Kara', 'K'],
    [{ email: 'surucu@example.com' }, 'surucu@example.com', 'S'],
    [{}, 'Velko Kavo', 'VK'],
    [null, 'Velko Kavo', 'VK'],
  ];
  for (const [user, name, initials] of cases) {
    assert.equal(kavoDisplayName(user), name);
    assert.equal(kavoInitials(kavoDisplayName(user)), initials);
  }
  assert.equal(kavoInitials('   '), 'VK');
});
