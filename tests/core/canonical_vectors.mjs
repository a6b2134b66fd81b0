// Writes canonical_vectors.json: JSON texts and their RFC 8785 form as node computes it, from
// JSON.parse and the oracle of canonical_json.mjs.
// Run: node tests/core/canonical_vectors.mjs > tests/core/canonical_vectors.json
// `strict` marks texts without floating-point numbers and with ASCII keys only, which the strict
// writer must also accept and write the same way.

import { canonical } from '../support/canonical_json.mjs';

const strict = [
  '{"b": 1, "a": [true, null, "x"]}',
  '{"a": [true, null, "x"], "b": 1}',
  '{"B": 0, "a": 1, "ab": 2, "": 3, "A": 4}',
  '[]',
  '{}',
  '[{}, [], [[]], {"z": {}}]',
  '{"n": 0, "m": -5, "big": 9007199254740991, "neg": -9007199254740991}',
  '"line\\nfeed\\ttab\\u001f\\u007f\\u0000\\b\\f\\r"',
  '"quote \\" backslash \\\\ solidus / \\/"',
  '"\\u00e7 \\u2028 \\u2029 \\ud83d\\ude00 \\uffff"',
  '{"string": "\\u00e9", "nested": [{"y": 1, "x": [2, {"d": null, "c": false}]}]}',
  '  {"keep":"order?","alpha":"first"}  ',
  '{"artifact": {"url": "https://example.test/a.exe", "size": 1048576, "sha256": "00ff", "ok": false}, "arch": "x86_64", "expiresAt": null}',
];

const general = [
  '[1.0, -0, 0.1, 1e21, 1e20, 1e-7, 0.000001, 1.5e300, -1.25, 5e-324, 1.7976931348623157e308]',
  '[123456789012345680000, 4.35, 0.1e1, 2e-3, 100e-2, 1E+2, 33.333333333333336]',
  '{"\\u00e9": 1, "e": 2, "f": 3}',
  '{"\\ue000": 1, "\\ud83d\\ude00": 2, "\\u00ff": 3, "\\u0100": 4}',
  '{"\\u20ac": "euro", "\\r": "cr", "1": "one", "\\u0080": "c1", "\\u00f6": "o"}',
  '{"numbers": [333333333.33333329, 1E30, 4.50, 2e-3, 0.000000000000000000000000001]}',
];

const vectors = [];
for (const text of strict) vectors.push({ input: text, canonical: canonical(JSON.parse(text)), strict: true });
for (const text of general) vectors.push({ input: text, canonical: canonical(JSON.parse(text)), strict: false });
process.stdout.write(JSON.stringify(vectors, null, 2) + '\n');
