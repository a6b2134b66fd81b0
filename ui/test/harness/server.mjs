// A static server on 127.0.0.1 for the built page, sending the production policy with HTML documents
// and answering unknown paths the way the packed-asset scheme does (fall back to index.html).
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { contentSecurityPolicy, scriptHashes } from './csp.mjs';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.ttf': 'font/ttf', '.txt': 'text/plain; charset=utf-8',
  '.json': 'application/json',
};

async function tryRead(root, key) {
  const file = path.join(root, key);
  if (!file.startsWith(root + path.sep)) return null;
  try {
    return { key, bytes: await readFile(file) };
  } catch {
    return null;
  }
}

export async function startPageServer({ root, host }) {
  const distRoot = path.resolve(root);
  const policy = contentSecurityPolicy(host, await scriptHashes(distRoot));
  const requests = [];
  const server = http.createServer(async (req, res) => {
    let wanted = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    requests.push(wanted);
    if (wanted.endsWith('/')) wanted = wanted.slice(0, -1);
    wanted = wanted.replace(/^\//, '') || 'index.html';
    const found = await tryRead(distRoot, wanted)
      ?? await tryRead(distRoot, `${wanted}.html`)
      ?? await tryRead(distRoot, `${wanted}/index.html`)
      ?? await tryRead(distRoot, 'index.html');
    if (!found) {
      res.writeHead(404).end();
      return;
    }
    const headers = { 'Content-Type': TYPES[path.extname(found.key)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' };
    if (found.key.endsWith('.html')) headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers).end(found.bytes);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    policy,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
