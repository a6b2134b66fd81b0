// Builds the packed page into one folder: node ui/build.mjs [--out DIR] [--host HOST]
import { build } from 'esbuild';
import { mkdir, copyFile, readFile, writeFile, rm, rename } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { drawPictures } from './tools/draw-pictures.mjs';
import * as art from './tools/art.mjs';

const uiDir = path.dirname(fileURLToPath(import.meta.url));
const repoDir = path.dirname(uiDir);

function argValue(name, fallback) {
  const index = process.argv.indexOf(name);
  return index >= 0 && process.argv[index + 1] ? process.argv[index + 1] : fallback;
}

const outDir = path.resolve(argValue('--out', path.join(uiDir, 'dist')));
const host = argValue('--host', process.env.VELKO_HOST || 'velkosimracing.com');
const fontCache = path.resolve(argValue('--cache', path.join(repoDir, 'node_modules', '.cache', 'velko-page')));

async function copyInto(from, to) {
  await mkdir(path.dirname(to), { recursive: true });
  await copyFile(from, to);
}

async function buildFont(target) {
  // The merged font depends only on the npm package and the merge script, so it is made once per
  // cache folder and script version.
  const script = path.join(uiDir, 'tools', 'merge-font.py');
  const stamp = createHash('sha256').update(await readFile(script)).digest('hex').slice(0, 16);
  const cached = path.join(fontCache, `${stamp}-Manrope-Variable.ttf`);
  if (!existsSync(cached)) {
    await mkdir(fontCache, { recursive: true });
    const files = path.join(repoDir, 'node_modules', '@fontsource-variable', 'manrope', 'files');
    // Written aside and renamed: other builds share the cache folder.
    const part = `${cached}.${process.pid}.part`;
    execFileSync('/usr/bin/python3', [
      script,
      path.join(files, 'manrope-latin-wght-normal.woff2'),
      path.join(files, 'manrope-latin-ext-wght-normal.woff2'),
      part,
    ], { stdio: 'inherit' });
    await rename(part, cached);
  }
  await copyInto(cached, target);
}

// While the handbrake screen is not in the tree the frame builds without it.
const optionalHandbrake = {
  name: 'optional-handbrake',
  setup(b) {
    b.onResolve({ filter: /\/handbrake\/index\.js$/ }, (args) => {
      const wanted = path.resolve(args.resolveDir, args.path);
      if (existsSync(wanted)) return { path: wanted };
      console.warn('ui/src/handbrake/index.js is missing: building the page without the handbrake screen');
      return { path: wanted, namespace: 'absent-handbrake' };
    });
    b.onLoad({ filter: /.*/, namespace: 'absent-handbrake' }, () => ({ contents: 'export {};', loader: 'js' }));
  },
};

export async function buildPage({ out = outDir, makerHost = host } = {}) {
  await rm(out, { recursive: true, force: true });
  await mkdir(path.join(out, 'assets', 'fonts'), { recursive: true });

  // Both bundles are minified: the window's first load waits for them to be parsed.
  await build({
    entryPoints: [path.join(uiDir, 'src', 'main.js')],
    bundle: true,
    format: 'iife',
    target: 'es2020',
    minify: true,
    legalComments: 'none',
    charset: 'utf8',
    define: { __VELKO_HOST__: JSON.stringify(makerHost) },
    outfile: path.join(out, 'renderer.js'),
    plugins: [optionalHandbrake],
    logLevel: 'warning',
  });
  await build({
    entryPoints: [path.join(uiDir, 'styles', 'main.css')],
    bundle: true,
    minify: true,
    charset: 'utf8',
    external: ['./assets/*'],
    outfile: path.join(out, 'styles.css'),
    logLevel: 'warning',
  });

  const page = await readFile(path.join(uiDir, 'index.html'), 'utf8');
  await writeFile(path.join(out, 'index.html'), page.replaceAll('__VELKO_HOST__', makerHost));
  await copyInto(path.join(uiDir, 'static', 'assets', 'startup-guard.js'), path.join(out, 'assets', 'startup-guard.js'));
  const splash = await readFile(path.join(uiDir, 'static', 'assets', 'velko-splash.js'), 'utf8');
  await writeFile(path.join(out, 'assets', 'velko-splash.js'),
    splash.replace('__VELKO_SPLASH_ART__', JSON.stringify(art.splashArt())));
  const drawings = {
    'velko-logo.svg': art.velkoLogoSvg(),
    'velko-favicon.svg': art.velkoFaviconSvg(),
    'pellor-logo.svg': art.pellorLogoSvg(),
    'pellor-mark.svg': art.pellorMarkSvg(),
    'rev-bar1.svg': art.revBarSvg(),
  };
  for (const [name, text] of Object.entries(drawings)) {
    await writeFile(path.join(out, 'assets', name), text);
  }
  await mkdir(path.join(out, 'public', 'assets'), { recursive: true });
  await writeFile(path.join(out, 'public', 'assets', 'velko-logo.svg'), drawings['velko-logo.svg']);

  await buildFont(path.join(out, 'assets', 'fonts', 'Manrope-Variable.ttf'));
  await writeFile(path.join(out, 'assets', 'fonts', 'Manrope-OFL.txt'),
    await readFile(path.join(repoDir, 'node_modules', '@fontsource-variable', 'manrope', 'LICENSE')));

  await drawPictures(path.join(out, 'assets'), path.join(fontCache, 'pictures'));
  await copyInto(path.join(out, 'assets', 'corvane-product.png'), path.join(out, 'public', 'assets', 'corvane-product.png'));
  return out;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  await buildPage();
  console.log(`page built into ${outDir}`);
}
