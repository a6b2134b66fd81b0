import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared, withPage, returningUser, showScreen } from '../harness/index.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

const state = (h) => h.page.evaluate(() => ({
  pending: document.body.classList.contains('startup-pending'),
  ready: document.body.classList.contains('startup-ready'),
  revealed: document.body.classList.contains('dashboard-revealed'),
  splash: Boolean(document.querySelector('.velko-splash-root')),
}));

test('a first start plays the splash, then reveals the shell on schedule', async () => {
  await withPage(browser, {}, async (h) => {
    await h.advance(1000);
    assert.deepEqual(await state(h), { pending: true, ready: false, revealed: false, splash: true });
    // The splash ends at about 1,750 ms and the logo holds 600 ms more.
    await h.advance(1200);
    assert.equal((await state(h)).ready, false, 'revealed before the logo hold ended');
    await h.advance(300);
    assert.deepEqual(await state(h), { pending: true, ready: true, revealed: false, splash: true });
    assert.equal(await h.page.evaluate(() => document.querySelector('.velko-splash-root').classList.contains('is-exiting')), true);
    await h.advance(1100);
    assert.deepEqual(await state(h), { pending: false, ready: true, revealed: false, splash: false });
  });
});

// Intro pose: each piece scaled 0.56 about its own centre, the pair centred at (489.45, 150), from
// the bounding boxes the page itself gives for the two outlines.
test('the splash places its bolt pieces from their own bounding boxes', async () => {
  await withPage(browser, {}, async (h) => {
    const pieces = await h.page.evaluate(() => [...document.querySelectorAll('.velko-splash-bolt path')].map((path) => {
      const box = path.getBBox();
      return { box: { x: box.x, y: box.y, width: box.width, height: box.height }, transform: path.getAttribute('transform') };
    }));
    assert.equal(pieces.length, 2);
    const centre = (b) => ({ x: b.x + b.width / 2, y: b.y + b.height / 2 });
    const [a, b] = pieces.map((piece) => piece.box);
    const both = {
      x: (Math.min(a.x, b.x) + Math.max(a.x + a.width, b.x + b.width)) / 2,
      y: (Math.min(a.y, b.y) + Math.max(a.y + a.height, b.y + b.height)) / 2,
    };
    for (const piece of pieces) {
      const c = centre(piece.box);
      const expected = [489.45 + 0.56 * (c.x - both.x), 150 + 0.56 * (c.y - both.y), 0, 0.56, 0.56, -c.x, -c.y];
      const got = piece.transform.match(/-?[\d.]+(?:e-?\d+)?/g).map(Number);
      assert.equal(got.length, expected.length, piece.transform);
      got.forEach((value, i) => assert.ok(Math.abs(value - expected[i]) < 1e-6, `${piece.transform}: ${i} is ${value}, not ${expected[i]}`));
    }
  });
});

test('with reduced motion the splash completes at once and the shell shows 600 ms later', async () => {
  await withPage(browser, { reducedMotion: 'reduce' }, async (h) => {
    await h.advance(550);
    assert.equal((await state(h)).ready, false);
    await h.advance(100);
    assert.equal((await state(h)).ready, true);
  });
});

test('a returning user sees no splash and the shell at once', async () => {
  const cases = [
    ['onboarding flag', { storage: returningUser() }],
    ['remembered session', { storage: { 'velko-kavo-session': '{"accessToken":"x"}' } }],
    ['session of this run', { sessionStorage: { 'velko-kavo-session': '{"accessToken":"x"}' } }],
  ];
  for (const [name, options] of cases) {
    await withPage(browser, options, async (h) => {
      // The account step at the end of start-up may replay the dashboard's entrance right away.
      const shown = await state(h);
      const revealing = (await h.bodyClasses()).includes('dashboard-reveal');
      assert.deepEqual({ ...shown, revealed: shown.revealed || revealing }, { pending: false, ready: true, revealed: true, splash: false }, name);
    });
  }
});

// A first start's first frame is the splash, which covers the shell; a returning user's is the shell
// itself, so it must already be in the stored language and theme then.
test('a returning user\'s first frame shows the stored language and theme', async () => {
  const recordFirstFrame = () => requestAnimationFrame(() => {
    window.__firstFrame = { lang: document.body.lang, night: document.body.classList.contains('night-mode') };
  });
  const storage = returningUser({ 'velko-control-settings': '{"language":"fr"}', 'velko-control-theme': 'night' });
  await withPage(browser, { storage, initScripts: [{ fn: recordFirstFrame }] }, async (h) => {
    await h.advance(20);
    assert.deepEqual(await h.page.evaluate(() => window.__firstFrame), { lang: 'fr', night: true });
  });
});

test('an unusable onboarding flag or session still counts as a first start', async () => {
  const cases = [
    { 'velko-control-onboarding-complete-v1': 'yes' },
    { 'velko-kavo-session': 'not json' },
    { 'velko-kavo-session': '[1,2]' },
    { 'velko-kavo-session': '{"accessToken":""}' },
  ];
  for (const storage of cases) {
    await withPage(browser, { storage }, async (h) => {
      assert.equal((await state(h)).splash, true, JSON.stringify(storage));
    });
  }
});

test('without the page script the guard reveals the shell after 4,500 ms', async () => {
  await withPage(browser, {}, async (h) => {
    await h.page.route('**/renderer.js', (route) => route.abort());
    await h.page.reload({ waitUntil: 'load' });
    await h.advance(4400);
    assert.equal((await state(h)).pending, true);
    await h.advance(200);
    assert.deepEqual(await state(h), { pending: false, ready: true, revealed: false, splash: false });
  });
});

test('the shell is laid out once its typeface is in, in the fallback when the typeface fails, and at the guard\'s fallback when it hangs', async () => {
  for (const outcome of ['arrives', 'fails', 'hangs']) {
    await withPage(browser, { storage: returningUser() }, async (h) => {
      let release;
      const held = new Promise((resolve) => { release = resolve; });
      await h.page.route('**/Manrope-Variable.ttf', async (route) => {
        await held;
        if (outcome === 'fails') await route.abort();
        else await route.continue();
      });
      await h.page.reload({ waitUntil: 'domcontentloaded' });
      const shell = () => h.page.evaluate(() => ({
        ready: document.body.classList.contains('startup-ready'),
        titleLaidOut: document.querySelector('.kavo-title').getClientRects().length > 0,
        typeface: Array.from(document.fonts).map((face) => face.status).join(),
      }));
      assert.deepEqual(await shell(), { ready: true, titleLaidOut: false, typeface: 'loading' }, outcome);
      if (outcome === 'hangs') {
        // A font request that never ends must not keep the window blank: the guard's fallback lays
        // the shell out with the others.
        await h.advance(4600);
        assert.equal((await shell()).titleLaidOut, true, outcome);
        release();
        return;
      }
      release();
      const deadline = Date.now() + 20_000;
      while (!(await shell()).titleLaidOut && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
      assert.deepEqual(await shell(), { ready: true, titleLaidOut: true, typeface: outcome === 'fails' ? 'error' : 'loaded' }, outcome);
    });
  }
});

test('an error during start shows its message in the guard box and reveals the shell', async () => {
  const cases = [
    ['thrown error', () => { document.addEventListener('DOMContentLoaded', () => { throw new Error('kaput'); }); }, 'Arayüz hatası: kaput'],
    ['rejection with an error', () => { document.addEventListener('DOMContentLoaded', () => { Promise.reject(new Error('geçersiz')); }); }, 'Arayüz hatası: geçersiz'],
    ['rejection with a text', () => { document.addEventListener('DOMContentLoaded', () => { Promise.reject('düz metin'); }); }, 'Arayüz hatası: düz metin'],
    ['rejection with nothing', () => { document.addEventListener('DOMContentLoaded', () => { Promise.reject(); }); }, 'Arayüz hatası: Bilinmeyen hata'],
  ];
  for (const [name, fn, text] of cases) {
    await withPage(browser, { initScripts: [{ fn }] }, async (h) => {
      await h.advance(50);
      const { errorBoxes, violations } = await h.problems();
      assert.deepEqual(errorBoxes, [text], name);
      assert.deepEqual(violations, []);
      const shown = await state(h);
      assert.equal(shown.ready && !shown.pending, true, `${name}: shell not revealed`);
      const box = await h.page.evaluate(() => {
        const el = document.querySelector('.startup-error-box');
        const style = getComputedStyle(el);
        return { position: style.position, zIndex: style.zIndex, bottom: style.bottom, color: style.color };
      });
      assert.deepEqual(box, { position: 'fixed', zIndex: '999999', bottom: '24px', color: 'rgb(31, 168, 225)' });
    }, { clean: false });
  }
});

test('an error message enters the guard box as text, never as markup', async () => {
  const probe = '<img src=x onerror="window.__probeRan=1"><b>bold</b>';
  await withPage(browser, {
    initScripts: [{ fn: (text) => { document.addEventListener('DOMContentLoaded', () => { throw new Error(text); }); }, arg: probe }],
  }, async (h) => {
    await h.advance(50);
    const result = await h.page.evaluate(() => ({
      text: document.querySelector('.startup-error-box').textContent,
      children: document.querySelector('.startup-error-box').children.length,
      ran: Boolean(window.__probeRan),
    }));
    assert.deepEqual(result, { text: `Arayüz hatası: ${probe}`, children: 0, ran: false });
  }, { clean: false });
});

// The keyframes of the animations running (or holding their end) inside the matched element.
const animationsIn = (h, selector) => h.page.evaluate((within) => [...new Set(document.getAnimations()
  .filter((animation) => animation.effect?.target?.closest?.(within))
  .map((animation) => animation.animationName))].sort(), selector);

test('the home screen runs no entrance behind the first start; a screen animates when it is shown', async () => {
  await withPage(browser, {}, async (h) => {
    await h.advance(1000);
    assert.deepEqual(await animationsIn(h, '.kavo-screen'), [], 'animations behind the splash');
  });
  await withPage(browser, { storage: returningUser() }, async (h) => {
    await h.advance(4000);  // past the dashboard reveal the account step may replay
    assert.deepEqual(await animationsIn(h, '.store-screen'), [], 'a hidden screen animates');
    await showScreen(h, 'store');
    assert.deepEqual(await animationsIn(h, '.store-screen'), ['velko-pop']);
    await showScreen(h, 'kavo');
    assert.deepEqual(await animationsIn(h, '.kavo-screen'), []);
  });
});
