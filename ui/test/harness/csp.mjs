// The production security policy of the page document, with the three script hashes.
import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import path from 'node:path';

export const SCRIPT_ORDER = ['assets/velko-splash.js', 'assets/startup-guard.js', 'renderer.js'];

// The program's command bridge is in-process, so its two origins are the packed scheme and localhost.
export const BRIDGE_ORIGINS = ['ipc:', 'http://ipc.localhost'];

export async function scriptHashes(distDir) {
  const hashes = [];
  for (const file of SCRIPT_ORDER) {
    const bytes = await readFile(path.join(distDir, file));
    hashes.push(`'sha256-${createHash('sha256').update(bytes).digest('base64')}'`);
  }
  return hashes;
}

export function contentSecurityPolicy(host, hashes) {
  const directives = [
    ['default-src', "'self'", 'customprotocol:', 'asset:'],
    ['connect-src', "'self'", ...BRIDGE_ORIGINS, `https://${host}`, `https://*.${host}`],
    ['img-src', "'self'", 'asset:', 'data:', `https://${host}`, `https://*.${host}`],
    ['style-src', "'self'", "'unsafe-inline'"],
    ['font-src', "'self'", 'data:'],
    ['script-src', "'self'", ...hashes],
    ['object-src', "'none'"],
    ['base-uri', "'none'"],
    ['form-action', "'none'"],
    ['frame-ancestors', "'none'"],
  ];
  return directives.map((parts) => parts.join(' ')).join('; ');
}
