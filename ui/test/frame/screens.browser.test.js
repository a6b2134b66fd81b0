import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser, closeShared, withPage, returningUser, showScreen, picturesFolder } from '../harness/index.mjs';

// Pictures for a person to look at; nothing compares them, so they stay out of the repository.
const SCREENS_DIR = picturesFolder();

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

const SIZES = [[1920, 1080], [1280, 720]];
const THEMES = ['day', 'night'];
const SCREENS = ['kavo', 'store', 'settings', 'zarn'];

test('all four screens in both themes fit the window with the stage scaled as a whole', async () => {
  for (const [width, height] of SIZES) {
    const scale = Math.min(width / 1920, height / 1080);
    for (const theme of THEMES) {
      await withPage(browser, { storage: returningUser({ 'velko-control-theme': theme }), viewport: { width, height } }, async (h) => {
        for (const screen of SCREENS) {
          await showScreen(h, screen);
          await h.advance(20);
          await h.page.screenshot({ path: path.join(SCREENS_DIR, `${screen}-${width}x${height}-${theme}.png`), animations: 'disabled' });
          const boxes = await h.page.evaluate(() => Object.fromEntries(['.sidebar', '.topbar', '.workspace'].map((sel) => {
            const r = document.querySelector(sel).getBoundingClientRect();
            return [sel, [r.x, r.y, r.width, r.height]];
          })));
          const expected = {
            '.sidebar': [38, 24, 242, 1032],
            '.topbar': [1920 - 38 - 226, 34, 226, 44],
            '.workspace': [318, 0, 1920 - 318 - 40, 1080],
          };
          for (const [sel, box] of Object.entries(expected)) {
            box.forEach((value, i) => {
              assert.ok(Math.abs(boxes[sel][i] - value * scale) < 1.5, `${screen} ${width}x${height} ${theme} ${sel}[${i}] ${boxes[sel][i]} vs ${value * scale}`);
            });
          }
          const active = await h.page.evaluate(() => Array.from(document.querySelectorAll('.screen.active')).map((s) => s.dataset.screen));
          assert.deepEqual(active, [screen]);
        }
        assert.equal(await h.page.evaluate(() => document.body.classList.contains('night-mode')), theme === 'night');
      });
    }
  }
});

test('the screen switch marks navigation and modes and makes the other screens inert', async () => {
  await withPage(browser, { storage: returningUser() }, async (h) => {
    const cases = [
      ['store', 'store', false, false], ['zarn', 'kavo', true, true], ['settings', 'settings', false, false], ['overview', 'kavo', true, false],
    ];
    for (const [name, nav, detail, zarn] of cases) {
      await h.page.evaluate((n) => {
        const b = document.createElement('button');
        b.dataset.screenTarget = n;
        document.querySelector('.workspace').append(b);
        b.click();
        b.remove();
      }, name);
      await h.advance(10);
      const shown = await h.page.evaluate(() => ({
        nav: document.querySelector('.side-nav .nav-item.active').dataset.screenTarget,
        detail: document.querySelector('.app-shell').classList.contains('detail-mode'),
        zarn: document.querySelector('.app-shell').classList.contains('zarn-mode'),
        inert: Array.from(document.querySelectorAll('.screen')).filter((s) => s.inert && s.getAttribute('aria-hidden') === 'true').length,
      }));
      assert.deepEqual(shown, { nav, detail, zarn, inert: name === 'overview' ? 4 : 3 }, name);
    }
  });
});
