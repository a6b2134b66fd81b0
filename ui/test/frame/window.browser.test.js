import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared, withPage, returningUser } from '../harness/index.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

const returning = { storage: returningUser() };
// The window's own calls; device polling and the start-up copies run beside them.
const commands = async (h) => (await h.calls()).map((call) => call.command)
  .filter((name) => ['toggle_aspect_maximize', 'quit_app'].includes(name) || name.startsWith('window:'));
const maximizeLook = (h) => h.page.evaluate(() => {
  const button = document.querySelector('[data-window-action="maximize"]');
  return [button.classList.contains('is-maximized'), button.getAttribute('aria-label')];
});

test('desktop window buttons go through the program commands', async () => {
  await withPage(browser, returning, async (h) => {
    await h.page.click('[data-window-action="maximize"]');
    await h.advance(10);
    assert.deepEqual(await maximizeLook(h), [true, 'Önceki boyuta dön']);
    await h.page.click('[data-window-action="maximize"]');
    await h.advance(10);
    assert.deepEqual(await maximizeLook(h), [false, 'Büyüt']);
    await h.page.click('[data-window-action="minimize"]');
    await h.page.click('[data-window-action="close"]');
    await h.advance(10);
    assert.deepEqual(await commands(h), ['toggle_aspect_maximize', 'toggle_aspect_maximize', 'window:minimize', 'quit_app']);
  });
});

test('the maximize button follows the program state at start and after a resize', async () => {
  await withPage(browser, { ...returning, answers: { aspect_maximize_state: { sequence: [{ value: true }, { value: false }] } } }, async (h) => {
    await h.advance(10);
    assert.deepEqual(await maximizeLook(h), [true, 'Önceki boyuta dön']);
    await h.page.setViewportSize({ width: 1280, height: 720 });
    // With the clock paused headless Chromium produces no frame, so the resize is delivered by hand.
    await h.page.evaluate(() => window.dispatchEvent(new Event('resize')));
    await h.advance(10);
    assert.deepEqual(await maximizeLook(h), [false, 'Büyüt']);
    const scale = await h.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--app-scale').trim());
    assert.equal(scale, '0.6667');
  });
});

test('a failing quit falls back to closing the window; a failing maximize changes nothing', async () => {
  await withPage(browser, { ...returning, answers: { quit_app: { error: 'no' }, toggle_aspect_maximize: { error: 'no' } } }, async (h) => {
    await h.page.click('[data-window-action="maximize"]');
    await h.page.click('[data-window-action="close"]');
    await h.advance(10);
    assert.deepEqual(await commands(h), ['toggle_aspect_maximize', 'quit_app', 'window:close']);
    assert.deepEqual(await maximizeLook(h), [false, 'Büyüt']);
  });
});

test('without the command bridge the framework window object does the work', async () => {
  await withPage(browser, { ...returning, mode: 'window-only' }, async (h) => {
    for (const action of ['maximize', 'maximize', 'minimize', 'close']) await h.page.click(`[data-window-action="${action}"]`);
    await h.advance(10);
    assert.deepEqual(await commands(h), ['window:maximize', 'window:unmaximize', 'window:minimize', 'window:close']);
  });
});

test('in a plain browser the small window bridge is used and the look flips at once', async () => {
  const bridge = () => {
    window.__bridgeCalls = [];
    window.velkoWindow = {
      minimize: () => window.__bridgeCalls.push('minimize'),
      toggleMaximize: () => window.__bridgeCalls.push('toggleMaximize'),
      close: () => window.__bridgeCalls.push('close'),
    };
  };
  await withPage(browser, { ...returning, mode: 'browser', initScripts: [{ fn: bridge }] }, async (h) => {
    for (const action of ['minimize', 'maximize', 'close']) await h.page.click(`[data-window-action="${action}"]`);
    assert.deepEqual(await h.page.evaluate(() => window.__bridgeCalls), ['minimize', 'toggleMaximize', 'close']);
    assert.deepEqual(await maximizeLook(h), [true, 'Önceki boyuta dön']);
    const planes = await h.page.evaluate(() => document.querySelectorAll('[data-sarvo-drag-region]').length);
    assert.equal(planes, 0, 'drag planes belong to the desktop host only');
  });
});

test('two close requests in quick succession quit once', async () => {
  await withPage(browser, returning, async (h) => {
    const listeners = await h.page.evaluate(() => [
      window.__velkoTest.emit('axis-safe-close-requested', null),
      window.__velkoTest.emit('axis-safe-close-requested', null),
    ]);
    assert.deepEqual(listeners, [1, 1]);
    await h.advance(10);
    assert.deepEqual(await commands(h), ['quit_app']);
    await h.emit('axis-safe-close-requested');
    await h.advance(10);
    assert.deepEqual(await commands(h), ['quit_app', 'quit_app'], 'a later request is handled again');
  });
});

test('the drag planes are in place and only empty layout starts a window drag', async () => {
  await withPage(browser, returning, async (h) => {
    const planes = await h.page.evaluate(() => ({
      shell: document.querySelector('.app-shell').firstElementChild.className,
      topbar: document.querySelector('.topbar').firstElementChild.className,
      screens: Array.from(document.querySelectorAll('.screen')).map((s) => s.firstElementChild.className),
      marked: Array.from(document.querySelectorAll('[data-sarvo-drag-region]')).every((el) => el.matches('.topbar-brand') || el.getAttribute('aria-hidden') === 'true'),
      brand: document.querySelector('.topbar-brand').hasAttribute('data-sarvo-drag-region'),
    }));
    assert.deepEqual(planes, {
      shell: 'app-shell-drag-plane', topbar: 'topbar-drag-region',
      screens: ['screen-drag-plane', 'screen-drag-plane', 'screen-drag-plane', 'screen-drag-plane'], marked: true, brand: true,
    });
    const press = (selector) => h.page.evaluate((sel) => {
      const target = document.querySelector(sel);
      target.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, button: 0 }));
    }, selector);
    const cases = [
      ['.kavo-heading-row', 1], ['.kavo-title', 1], ['.kavo-add-device', 0], ['.updates-card', 0],
      ['.sidebar', 0], ['.screen-drag-plane', 0],
    ];
    for (const [selector, drags] of cases) {
      const before = (await commands(h)).length;
      await press(selector);
      await h.advance(5);
      assert.equal((await commands(h)).length - before, drags, selector);
    }
    assert.deepEqual([...new Set(await commands(h))], ['window:startDragging']);
  });
});
