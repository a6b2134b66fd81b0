import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared, withPage, returningUser, showScreen } from '../harness/index.mjs';
import { i18n, languageLabels } from '../../src/i18n/index.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

// Texts that other features rewrite in the active language when they draw their own displays.
const OWNED_ELSEWHERE = ['kavo.firmwareDisconnected', 'status.excellent', 'zarn.sensorWaiting', 'zarn.liveAxis', 'axis.current'];

// Every visible text node, accessible name, placeholder and tooltip of the shown screen and frame.
function visibleTexts() {
  const out = new Set();
  const visible = (el) => el.checkVisibility({ visibilityProperty: true, opacityProperty: false });
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    if (text && node.parentElement && visible(node.parentElement)) out.add(text);
  }
  for (const el of document.querySelectorAll('[aria-label], [placeholder], [data-tooltip]')) {
    if (!visible(el)) continue;
    for (const name of ['aria-label', 'placeholder', 'data-tooltip']) if (el.hasAttribute(name)) out.add(el.getAttribute(name).trim());
  }
  return Array.from(out);
}

async function showEverything(h) {
  const seen = new Set();
  const collect = async () => { for (const text of await h.page.evaluate(visibleTexts)) seen.add(text); };
  for (const screen of ['kavo', 'store', 'zarn']) {
    // The handbrake screen is reached from the device card, hidden while no handbrake is connected.
    await showScreen(h, screen);
    await h.advance(20);
    await collect();
  }
  await h.page.click('.side-nav [data-screen-target="settings"]');
  for (const tab of ['general', 'appearance', 'connection', 'updates', 'notifications', 'feedback', 'privacy']) {
    await h.page.click(`[data-settings-tab="${tab}"]`);
    await collect();
  }
  await h.page.click('[data-settings-tab="general"]');
  await h.page.click('[data-language-trigger]');
  await collect();
  await h.page.click('.settings-nav-panel h1');
  return seen;
}

async function chooseLanguage(h, code) {
  await h.page.click('.side-nav [data-screen-target="settings"]');
  await h.page.click('[data-settings-tab="general"]');
  await h.page.click('[data-language-trigger]');
  await h.page.click(`[data-settings-choice][data-setting-value="${code}"]`);
}

test('the language picker switches every visible text', async () => {
  await withPage(browser, { storage: returningUser() }, async (h) => {
    for (const code of ['en', 'de', 'fr', 'es', 'it', 'tr']) {
      await chooseLanguage(h, code);
      const label = languageLabels[code][code];
      const shown = await h.page.evaluate(() => ({
        lang: document.documentElement.lang,
        notice: document.querySelector('[data-settings-notice]').textContent,
        current: document.querySelector('[data-language-current]').textContent,
        row: document.querySelector('[data-language-picker]').closest('.settings-row').querySelector('div span').textContent,
        title: document.querySelector('.settings-nav-panel h1').textContent,
      }));
      const table = i18n[code];
      assert.deepEqual(shown, {
        lang: code,
        notice: table['notice.language'].replace('{language}', label),
        current: label,
        row: table['settings.general.language.selected'].replace('{language}', label),
        title: table['settings.title'],
      });
      const seen = await showEverything(h);
      for (const [key, other] of Object.entries(i18n.tr)) {
        if (code === 'tr' || OWNED_ELSEWHERE.includes(key) || other === table[key]) continue;
        assert.equal(seen.has(other), false, `${code}: "${other}" (${key}) is still shown in Turkish`);
      }
      if (code !== 'tr') {
        for (const key of ['nav.settings', 'kavo.title', 'store.copy', 'axis.title', 'handbrake.mode.title', 'profiles.linear', 'settings.privacy.reset.title']) {
          assert.equal(seen.has(table[key]), true, `${code}: ${key} "${table[key]}" not shown`);
        }
      }
    }
  });
});

test('a stored language starts the page in it, and an unknown one falls back to the system choice', async () => {
  const cases = [
    ['{"language":"fr"}', 'tr-TR', 'fr', 'Français'],
    ['{"language":"ru"}', 'de-DE', 'de', 'System'],
    ['{"language":"system"}', 'es-ES', 'es', 'Sistema'],
    ['not json', 'it-IT', 'it', 'Sistema'],
  ];
  for (const [stored, locale, lang, current] of cases) {
    await withPage(browser, { storage: returningUser({ 'velko-control-settings': stored }), locale }, async (h) => {
      const shown = await h.page.evaluate(() => [document.documentElement.lang, document.querySelector('[data-language-current]').textContent]);
      assert.deepEqual(shown, [lang, current], stored);
    });
  }
});
