import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PICTURES, drawPicture } from '../../tools/draw-pictures.mjs';

// A picture with see-through parts is laid on the page's own background; any shading still visible at
// its border ends there in a straight line, which the day theme shows as a pale band under the product.
test('no picture with see-through parts is cut off at its border', () => {
  for (const [name, draw, designWidth, shownWidth] of PICTURES) {
    const cv = drawPicture(draw, designWidth, shownWidth);
    const alpha = (x, y) => cv.px[(y * cv.width + x) * 4 + 3];
    let seeThrough = false;
    for (let i = 3; i < cv.px.length && !seeThrough; i += 4) seeThrough = cv.px[i] < 1;
    if (!seeThrough) continue;
    const cut = [];
    for (let x = 0; x < cv.width; x += 1) for (const y of [0, cv.height - 1]) if (alpha(x, y) * 255 >= 1) cut.push(`${x},${y}`);
    for (let y = 0; y < cv.height; y += 1) for (const x of [0, cv.width - 1]) if (alpha(x, y) * 255 >= 1) cut.push(`${x},${y}`);
    assert.deepEqual(cut.slice(0, 5), [], `${name}: ${cut.length} border pixels drawn`);
  }
});
