import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared } from '../harness/index.mjs';
import { openWithHandbrake } from '../handbrake/support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

// Width each shown PNG is drawn at on the 1920 x 1080 stage (object-fit applied), and its own width.
const shownPictures = (h) => h.page.evaluate(() => [...document.querySelectorAll('img')]
  .filter((img) => img.currentSrc.endsWith('.png') && img.offsetWidth > 0)
  .map((img) => {
    const fit = getComputedStyle(img).objectFit;
    const ratios = [img.offsetWidth / img.naturalWidth, img.offsetHeight / img.naturalHeight];
    const scale = fit === 'cover' ? Math.max(...ratios) : fit === 'contain' ? Math.min(...ratios) : ratios[0];
    return { src: img.getAttribute('src'), natural: img.naturalWidth, shown: img.naturalWidth * scale };
  }));

test('every picture is decoded at no more than 1.5 times its widest shown size, and never below it', async () => {
  const h = await openWithHandbrake(browser);
  try {
    await h.advance(3000);
    const seen = await shownPictures(h);
    await h.openHandbrakeScreen();
    seen.push(...await shownPictures(h));
    const widest = new Map();
    for (const p of seen) widest.set(p.src, { natural: p.natural, shown: Math.max(p.shown, widest.get(p.src)?.shown ?? 0) });
    assert.deepEqual([...widest.keys()].sort(),
      ['./assets/kavo-race-banner.png', './assets/pellor-chip-banner.png', './assets/zarn-handbrake-product.png']);
    for (const [src, { natural, shown }] of widest) {
      const ratio = natural / shown;
      assert.ok(ratio >= 1 && ratio <= 1.51, `${src}: ${natural} px wide for ${shown.toFixed(0)} shown (${ratio.toFixed(2)}x)`);
    }
    await h.assertClean();
  } finally {
    await h.close();
  }
});
