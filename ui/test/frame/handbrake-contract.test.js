import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as zarn from '../../src/handbrake/index.js';
import { ZARN_FRAME_CALLS, ZARN_FRAME_VALUES } from '../../src/handbrake-link.js';

// The frame calls into the handbrake screen by name and skips a missing one, so a renamed export
// would quietly drop a start-up step; this keeps the two sides in step.
test('the handbrake screen exports every function and value the frame calls', () => {
  const missing = ZARN_FRAME_CALLS.filter((name) => typeof zarn[name] !== 'function');
  assert.deepEqual(missing, []);
  for (const name of ZARN_FRAME_VALUES) assert.equal(typeof zarn[name], 'object', name);
});
