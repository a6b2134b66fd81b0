import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { pageDist } from '../harness/page.mjs';
import { BASE_ROWS } from '../../src/i18n/base-texts.js';
import { DE } from '../../src/i18n/de.js';
import { FR } from '../../src/i18n/fr.js';
import { ES } from '../../src/i18n/es.js';
import { IT } from '../../src/i18n/it.js';

// Letters each language needs beyond what its texts happen to use today.
const ALPHABETS = 'çğıöşüÇĞİÖŞÜ' + 'äöüßÄÖÜ' + 'àâæçéèêëîïôœùûüÿÀÂÆÇÉÈÊËÎÏÔŒÙÛÜŸ' + 'áéíñóúüÁÉÍÑÓÚÜ¿¡' + 'àèéìíîòóùúÀÈÉÌÒÙ';

test('the built font maps every letter the six languages use, with its weight axis', async () => {
  const texts = [
    ...BASE_ROWS.flatMap(([, tr, en]) => [tr, en]),
    ...[DE, FR, ES, IT].flatMap((block) => Object.values(block)),
    ALPHABETS,
  ].join('');
  const letters = [...new Set(texts.replace(/\s/g, ''))].filter((ch) => /\p{L}/u.test(ch));
  const font = path.join(await pageDist(), 'assets', 'fonts', 'Manrope-Variable.ttf');
  const script = [
    'import sys, json',
    'from fontTools.ttLib import TTFont',
    'f = TTFont(sys.argv[1]); cmap = f.getBestCmap()',
    'axes = [(a.axisTag, a.minValue, a.maxValue) for a in f["fvar"].axes]',
    'missing = [c for c in json.loads(sys.argv[2]) if ord(c) not in cmap]',
    'print(json.dumps({"missing": missing, "axes": axes, "gvar": "gvar" in f, "hvar": "HVAR" in f}))',
  ].join('\n');
  const report = JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, font, JSON.stringify(letters)]).toString());
  assert.deepEqual(report.missing, []);
  assert.deepEqual(report.axes, [['wght', 200, 800]]);
  assert.equal(report.gvar, true);
  assert.equal(report.hvar, false);
});
