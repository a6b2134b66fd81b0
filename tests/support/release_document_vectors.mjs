// Writes release_document_vectors.json: test keys from fixed seeds and signed release documents as
// node computes them, so the document factory's canonical form and signatures are checked against
// an implementation that shares no code with ours. The canonical form is node's (canonical_json.mjs).
// Run: node tests/support/release_document_vectors.mjs > tests/support/release_document_vectors.json
import crypto from 'node:crypto';

import { canonical } from './canonical_json.mjs';

// Ed25519 private key from a 32-byte seed: PKCS#8 prefix for the curve, then the seed.
function keyFromSeedByte(seedByte) {
  const seed = Buffer.alloc(32, seedByte);
  const der = Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), seed]);
  const privateKey = crypto.createPrivateKey({ key: der, format: 'der', type: 'pkcs8' });
  const spki = crypto.createPublicKey(privateKey).export({ format: 'der', type: 'spki' });
  return { privateKey, publicKey: spki.subarray(spki.length - 32) };
}

const payload = {
  releaseId: 'helmdeck-1.3.0-stable',
  channel: 'stable',
  version: '1.3.0',
  publishedAt: '2026-03-01T12:00:00Z',
  expiresAt: '2026-04-01T12:00:00Z',
  target: 'windows',
  arch: 'x86_64',
  minAgentVersion: '1.2.0',
  rolloutPercent: 100,
  installPolicy: 'stage-and-apply-before-next-gui-launch',
  releaseNotes: 'Kalibrasyon iyileştirmeleri',
  artifact: {
    url: 'https://downloads.example.test/helmdeck/1.3.0/setup.exe',
    size: 1048576,
    sha256: 'a'.repeat(64),
    sarvoSignature: 'c2lnbmF0dXJl',
    authenticodeRequired: false,
  },
};

const documents = [
  { name: 'app release, active key', seed: 1, keyId: 'app-release-production-1', payload },
  {
    name: 'app release, optional members null, successor key',
    seed: 2,
    keyId: 'app-release-production-2',
    payload: { ...payload, expiresAt: null, minAgentVersion: null, rolloutPercent: null, releaseNotes: null },
  },
  {
    name: 'escapes and non-ASCII text',
    seed: 1,
    keyId: 'app-release-production-1',
    payload: {
      ...payload,
      releaseNotes: 'satır\nsekme\t"tırnak" \\ / \u001f \u007f ç ğ ı İ ş \u2028 😀',
      artifact: { ...payload.artifact, size: 9007199254740991 },
    },
  },
  {
    name: 'nested objects and arrays in any member order',
    seed: 3,
    keyId: 'firmware-release-production-1',
    payload: { z: [3, { b: true, a: null }], B: 'upper', a: { ab: 1, a: -5, '': [] }, empty: {} },
  },
];

const out = {
  keys: [1, 2, 3, 4].map((seed) => ({ seed, publicKey: keyFromSeedByte(seed).publicKey.toString('base64') })),
  documents: documents.map((d) => {
    const message = canonical(d.payload);
    const signature = crypto.sign(null, Buffer.from(message, 'utf8'), keyFromSeedByte(d.seed).privateKey);
    const envelope = {
      schemaVersion: 'velko-app-release/v1',
      payload: d.payload,
      signature: { algorithm: 'ed25519', keyId: d.keyId, canonicalization: 'RFC8785', value: signature.toString('base64') },
    };
    return { name: d.name, seed: d.seed, document: JSON.stringify(envelope, null, 2), canonicalPayload: message };
  }),
};
process.stdout.write(JSON.stringify(out, null, 2) + '\n');
