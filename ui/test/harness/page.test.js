import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageServer, closeShared } from './page.mjs';

// Pages of one suite open at the same moment; they must share the one server closeShared ends, or
// node never exits after the tests.
test('pages asking at once share one page server, and closeShared leaves none listening', async () => {
  const urls = (await Promise.all(Array.from({ length: 5 }, () => pageServer()))).map((server) => server.url);
  await closeShared();
  for (const url of new Set(urls)) await assert.rejects(fetch(url), `${url} still answers`);
  assert.equal(new Set(urls).size, 1, `servers started: ${[...new Set(urls)].join(', ')}`);
});
