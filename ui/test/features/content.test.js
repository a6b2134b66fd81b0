import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  compareTripletVersions, contentRolloutBucket, isControlCampaignActive, localizedCampaignCopy, isValidContentDocument,
} from '../../src/features/content.js';

const NOW = Date.parse('2026-05-01T12:00:00Z');
const base = {
  id: 'spring-sale', revision: 3, enabled: true, channels: ['in_app', 'kavo_banner'],
  startsAt: '2026-04-01T00:00:00Z', endsAt: '2026-06-01T00:00:00Z', rolloutPercent: 100,
  platforms: null, minAppVersion: null, maxAppVersion: null,
};

// An independent FNV-1a over bytes of an ASCII text, to cross-check the page's UTF-16 loop.
function fnv(text) {
  let h = 0x811c9dc5n;
  for (const c of Buffer.from(text, 'latin1')) h = ((h ^ BigInt(c)) * 0x01000193n) & 0xffffffffn;
  return Number(h % 100n);
}

test('triplet versions compare by their first three numbers found anywhere', () => {
  const cases = [
    ['1.2.25', '1.2.25', 0], ['1.2.25', '1.2.26', -1], ['1.10.0', '1.9.9', 1], ['v2.0.0-beta', '2.0.0', 0],
    ['', '0.0.0', 0], ['release 1.2.3 build 9.9.9', '1.2.4', -1], ['1.2', '0.0.1', -1],
  ];
  for (const [a, b, r] of cases) assert.equal(compareTripletVersions(a, b), r, `${a} vs ${b}`);
});

test('the rollout bucket is FNV-1a of seed and id, modulo 100', () => {
  for (const [seed, id] of [['0123456789abcdef0123456789abcdef', 'spring-sale'], ['local-session', 'a'], ['ff', 'x.y_z-1']]) {
    assert.equal(contentRolloutBucket(id, seed), fnv(`${seed}:${id}`), `${seed}:${id}`);
  }
});

test('campaign activity: channel, flag, window, platform, app version and rollout', () => {
  const seed = 'abc';
  const bucket = contentRolloutBucket('spring-sale', seed);
  const cases = [
    ['active', {}, 'in_app', true],
    ['other channel', { channels: ['windows'] }, 'in_app', false],
    ['disabled', { enabled: false }, 'in_app', false],
    ['starts exactly now', { startsAt: '2026-05-01T12:00:00Z' }, 'in_app', true],
    ['ends exactly now', { endsAt: '2026-05-01T12:00:00Z' }, 'in_app', false],
    ['unparsable start', { startsAt: 'soon' }, 'in_app', false],
    ['empty platform list', { platforms: [] }, 'in_app', true],
    ['platform list without windows', { platforms: ['macos'] }, 'in_app', false],
    ['min version equal', { minAppVersion: '1.2.25' }, 'in_app', true],
    ['min version above', { minAppVersion: '1.2.26' }, 'in_app', false],
    ['max version below', { maxAppVersion: '1.2.24' }, 'in_app', false],
    ['rollout 0', { rolloutPercent: 0 }, 'in_app', false],
    ['rollout absent', { rolloutPercent: undefined }, 'in_app', true],
    ['rollout just above the bucket', { rolloutPercent: bucket + 1 }, 'in_app', true],
    ['rollout at the bucket', { rolloutPercent: bucket }, 'in_app', false],
  ];
  for (const [name, change, channel, active] of cases) {
    assert.equal(isControlCampaignActive({ ...base, ...change }, channel, NOW, seed), active, name);
  }
  assert.equal(isControlCampaignActive(null, 'in_app', NOW, seed), false);
});

test('copy follows the language, then its base, then English, then the first entry', () => {
  const copy = (h) => ({ headline: h, body: 'b', actionLabel: null });
  const cases = [
    [{ tr: copy('tr'), en: copy('en') }, 'tr', 'tr'],
    [{ de: copy('de'), en: copy('en') }, 'de-AT', 'de'],
    [{ fr: copy('fr'), en: copy('en') }, 'it', 'en'],
    [{ es: copy('es'), fr: copy('fr') }, 'it', 'es'],
  ];
  for (const [locales, language, headline] of cases) {
    assert.equal(localizedCampaignCopy({ locales }, language)?.headline, headline, language);
  }
  assert.equal(localizedCampaignCopy({ locales: {} }, 'tr'), null);
});

test('a document counts only with the schema and an expiry in the future', () => {
  const cases = [
    [{ schemaVersion: 'velko-content/v1', expiresAt: '2026-05-01T12:00:01Z' }, true],
    [{ schemaVersion: 'velko-content/v1', expiresAt: '2026-05-01T12:00:00Z' }, false],
    [{ schemaVersion: 'velko-content/v2', expiresAt: '2027-01-01T00:00:00Z' }, false],
    [{ schemaVersion: 'velko-content/v1', expiresAt: 'later' }, false],
    [null, false],
  ];
  for (const [doc, valid] of cases) assert.equal(isValidContentDocument(doc, NOW), valid, JSON.stringify(doc));
});
