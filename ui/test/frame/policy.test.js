import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { pageServer, closeShared, MAKER_HOST } from '../harness/page.mjs';

after(() => closeShared());

const get = async (path) => {
  const response = await fetch(new URL(path, (await pageServer()).url));
  return { status: response.status, csp: response.headers.get('content-security-policy'), type: response.headers.get('content-type'), bytes: Buffer.from(await response.arrayBuffer()) };
};
const sha = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;

const FILE_TABLE = [
  '/index.html', '/renderer.js', '/styles.css', '/assets/startup-guard.js', '/assets/velko-splash.js',
  '/assets/fonts/Manrope-Variable.ttf', '/assets/fonts/Manrope-OFL.txt', '/assets/velko-logo.svg', '/public/assets/velko-logo.svg',
  '/assets/velko-favicon.svg', '/assets/pellor-logo.svg', '/assets/pellor-mark.svg', '/assets/rev-bar1.svg',
  '/assets/kavo-race-banner.png', '/assets/pellor-chip-banner.png', '/assets/zarn-handbrake-product.png',
  '/assets/corvane-product.png', '/public/assets/corvane-product.png',
];

test('every file of the packed table is built', async () => {
  const index = (await get('/index.html')).bytes;
  for (const key of FILE_TABLE) {
    const file = await get(key);
    assert.equal(file.status, 200, key);
    if (key !== '/index.html') assert.notDeepEqual(file.bytes, index, `${key} fell back to the document`);
  }
  assert.deepEqual((await get('/public/assets/velko-logo.svg')).bytes, (await get('/assets/velko-logo.svg')).bytes);
  assert.deepEqual((await get('/public/assets/corvane-product.png')).bytes, (await get('/assets/corvane-product.png')).bytes);
  assert.match((await get('/assets/fonts/Manrope-OFL.txt')).bytes.toString(), /SIL Open Font License/);
});

test('the document is sent with the policy and the hashes of the three scripts, in order', async () => {
  const doc = await get('/');
  const directives = Object.fromEntries(doc.csp.split(';').map((d) => d.trim().split(/\s+/)).map(([name, ...rest]) => [name, rest]));
  const hashes = [];
  for (const path of ['/assets/velko-splash.js', '/assets/startup-guard.js', '/renderer.js']) hashes.push(sha((await get(path)).bytes));
  assert.deepEqual(directives['script-src'], ["'self'", ...hashes]);
  for (const hash of hashes) assert.equal(hash.length, 53);
  assert.deepEqual(directives['object-src'], ["'none'"]);
  assert.deepEqual(directives['style-src'], ["'self'", "'unsafe-inline'"]);
  assert.ok(directives['connect-src'].includes(`https://*.${MAKER_HOST}`));
  for (const path of ['/styles.css', '/renderer.js']) assert.equal((await get(path)).csp, null, `${path} carries a policy`);
});

test('unknown paths fall back to the document the way the packed scheme does', async () => {
  const index = (await get('/index.html')).bytes;
  for (const path of ['/settings', '/assets/', '/nothing/here.js']) {
    const file = await get(path);
    assert.deepEqual(file.bytes, index, path);
    assert.ok(file.csp, `${path} without policy`);
  }
  assert.deepEqual((await get('/assets/fonts/Manrope%2DVariable.ttf')).bytes, (await get('/assets/fonts/Manrope-Variable.ttf')).bytes);
});
