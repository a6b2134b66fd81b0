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
  // Advance variations: every glyph needs an HVAR entry (else the text engines vary whole outlines
  // to learn an advance), and it must agree with the advance its glyph variations give.
  const script = [
    'import sys, json',
    'from fontTools.ttLib import TTFont',
    'f = TTFont(sys.argv[1]); cmap = f.getBestCmap()',
    'axes = [(a.axisTag, a.minValue, a.maxValue) for a in f["fvar"].axes]',
    'missing = [c for c in json.loads(sys.argv[2]) if ord(c) not in cmap]',
    'hvar = f["HVAR"].table if "HVAR" in f else None',
    'advances = []',
    'for name in f.getGlyphOrder():',
    '    from_gvar = sum((v.coordinates[-3] or (0, 0))[0] - (v.coordinates[-4] or (0, 0))[0] for v in f["gvar"].variations.get(name, []))',
    '    index = hvar.AdvWidthMap.mapping.get(name) if hvar else None',
    '    if index is None: advances.append([name, None, from_gvar]); continue',
    '    data = hvar.VarStore.VarData[index >> 16]',
    '    from_hvar = sum(data.Item[index & 0xFFFF])',
    '    if from_hvar != from_gvar: advances.append([name, from_hvar, from_gvar])',
    'print(json.dumps({"missing": missing, "axes": axes, "gvar": "gvar" in f, "advances": advances,',
    '                  "glyphs": len(f.getGlyphOrder())}))',
  ].join('\n');
  const font = path.join(await pageDist(), 'assets', 'fonts', 'Manrope-Variable.ttf');
  const report = JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, font, JSON.stringify(letters)]).toString());
  assert.deepEqual(report.missing, []);
  assert.deepEqual(report.axes, [['wght', 200, 800]]);
  assert.equal(report.gvar, true);
  assert.ok(report.glyphs > 400, `${report.glyphs} glyphs: the latin-ext ones were not added`);
  assert.deepEqual(report.advances, [], 'glyphs whose HVAR advance is missing or disagrees with gvar');
});
