import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared, withPage, returningUser } from '../harness/index.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

const LAYERS = {
  sheet: '[data-settings-sheet-overlay]',
  addDevice: '[data-add-device-overlay]',
  about: '[data-device-modal-overlay]',
  login: '[data-kavo-login-overlay]',
  welcome: '[data-welcome-overlay]',
  firmware: '[data-firmware-progress-overlay]',
};

// The dialogs of other features are opened the way they open them: open class and aria-hidden.
const open = (h, names) => h.page.evaluate(([layers, list]) => {
  for (const name of list) {
    const layer = document.querySelector(layers[name]);
    layer.classList.add(name === 'firmware' ? 'is-visible' : 'is-open');
    layer.setAttribute('aria-hidden', 'false');
  }
}, [LAYERS, names]);
const openOnes = (h) => h.page.evaluate((layers) => Object.entries(layers)
  .filter(([, sel]) => document.querySelector(sel).matches('.is-open, .is-visible')).map(([name]) => name), LAYERS);
const escape = (h) => h.page.evaluate(() => {
  const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
  document.activeElement.dispatchEvent(event);
  return event.defaultPrevented;
});

test('Escape closes the top layer first and never the welcome gate or the firmware dialog', async () => {
  await withPage(browser, { storage: returningUser() }, async (h) => {
    await h.page.click('[data-screen-target="settings"]');
    await h.page.click('[data-settings-tab="updates"]');
    await h.page.click('[data-settings-action="open-update-history"]');
    await open(h, ['addDevice', 'about', 'login', 'welcome', 'firmware']);
    for (let i = 0; i < 4; i += 1) assert.equal(await escape(h), true, `Escape ${i + 1} closed nothing`);
    assert.deepEqual(await openOnes(h), ['welcome', 'firmware']);
    assert.equal(await escape(h), false, 'nothing left that Escape may close');
    assert.deepEqual(await openOnes(h), ['welcome', 'firmware']);
  });
});

test('each Escape closes exactly the next layer down', async () => {
  await withPage(browser, { storage: returningUser() }, async (h) => {
    await h.page.click('[data-screen-target="settings"]');
    await h.page.click('[data-settings-tab="updates"]');
    await h.page.click('[data-settings-action="open-update-history"]');
    await open(h, ['addDevice', 'about', 'login']);
    const expected = [['addDevice', 'about', 'login'], ['about', 'login'], ['login'], []];
    for (const left of expected) {
      await escape(h);
      assert.deepEqual(await openOnes(h), left);
    }
    const hidden = await h.page.evaluate((layers) => Object.values(layers).slice(0, 4)
      .map((sel) => document.querySelector(sel).getAttribute('aria-hidden')), LAYERS);
    assert.deepEqual(hidden, ['true', 'true', 'true', 'true']);
  });
});

test('with no layer open Escape closes the language list and leaves the key alone', async () => {
  await withPage(browser, { storage: returningUser() }, async (h) => {
    await h.page.click('[data-screen-target="settings"]');
    await h.page.click('[data-language-trigger]');
    assert.equal(await h.page.getAttribute('[data-language-trigger]', 'aria-expanded'), 'true');
    assert.equal(await escape(h), false);
    assert.equal(await h.page.evaluate(() => document.querySelector('[data-language-picker]').classList.contains('is-open')), false);
    assert.equal(await h.page.getAttribute('[data-language-trigger]', 'aria-expanded'), 'false');
  });
});

test('backdrops close their own layer; the welcome and sign-in backdrops do not', async () => {
  const cases = [['sheet', true], ['addDevice', true], ['about', true], ['welcome', false], ['login', false]];
  for (const [name, closes] of cases) {
    await withPage(browser, { storage: returningUser() }, async (h) => {
      await open(h, [name]);
      // Inside the dialog nothing closes.
      await h.page.evaluate((sel) => document.querySelector(sel).querySelector('[role="dialog"]').click(), LAYERS[name]);
      assert.deepEqual(await openOnes(h), [name], `${name}: a click inside the dialog closed it`);
      await h.page.mouse.click(330, 1060);
      assert.deepEqual(await openOnes(h), closes ? [] : [name], name);
    });
  }
});

test('the sheet opens focused with its title and closes by its button', async () => {
  await withPage(browser, { storage: returningUser() }, async (h) => {
    await h.page.click('[data-screen-target="settings"]');
    await h.page.click('[data-settings-tab="updates"]');
    await h.page.click('[data-settings-action="open-update-history"]');
    const sheet = await h.page.evaluate(() => ({
      title: document.querySelector('[data-settings-sheet-title]').textContent,
      items: Array.from(document.querySelectorAll('[data-settings-sheet-body] li')).map((li) => li.innerHTML),
      focused: document.activeElement.matches('.settings-sheet'),
      hidden: document.querySelector('[data-settings-sheet-overlay]').getAttribute('aria-hidden'),
      notice: document.querySelector('[data-settings-notice]').textContent,
    }));
    assert.deepEqual(sheet, {
      title: 'Güncelleme Geçmişi',
      items: ['<strong>Velko Control v1.2.25</strong>', 'Zarn Handbrake firmware sürümü henüz okunmadı.', 'Yeni güncellemeler otomatik kontrol edilir.'],
      focused: true,
      hidden: 'false',
      notice: 'Güncelleme geçmişi açıldı.',
    });
    await h.page.click('[data-settings-sheet-close]');
    assert.deepEqual(await openOnes(h), []);
  });
});
