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
        lang: document.body.lang,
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
      const shown = await h.page.evaluate(() => [document.body.lang, document.querySelector('[data-language-current]').textContent]);
      assert.deepEqual(shown, [lang, current], stored);
    });
  }
});

// Records every write during the start that leaves a text, a label or a state as it was. Each costs a
// style pass and, before the first paint, delays it (a class list set to the classes it has does not).
function watchSameValueWrites() {
  window.__sameWrites = [];
  const describe = (node) => {
    const el = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
    return el ? `${el.tagName.toLowerCase()}.${el.getAttribute('class') ?? ''} ${el.textContent.trim().slice(0, 40)}` : '?';
  };
  const markup = (nodes) => Array.from(nodes, (n) => (n.nodeType === Node.TEXT_NODE ? n.data : n.outerHTML)).join('');
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.attributeName === 'class') continue;
      const same = r.type === 'attributes' ? r.oldValue === r.target.getAttribute(r.attributeName)
        : r.type === 'characterData' ? r.oldValue === r.target.data
          : r.removedNodes.length > 0 && markup(r.removedNodes) === markup(r.addedNodes);
      if (same) window.__sameWrites.push({ node: r.target, what: `${r.type} ${r.attributeName ?? ''} ${describe(r.target)}` });
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true, attributeOldValue: true, characterDataOldValue: true });
}

// Parts drawn by the handbrake screen, the update and device displays and the splash, not by the
// language pass, the theme, the settings or the layers.
const DRAWN_ELSEWHERE = [
  '.velko-splash-root', '.sidebar-footer', '.app-update-row', '.device-grid', '.device-counter', '.connection-copy',
  '.zarn-axis-gauge', '.axis-live-sr', '.sensor-table', '.mode-switch-row', '.reverse-axis-row .help-dot', '.curve-block',
  '.axis-save-row',
];

test('the start writes no text, label or state the document already shows, in Turkish and in a stored language', async () => {
  const cases = [
    ['first start', {}],
    ['returning, night theme, switches changed', returningUser({
      'velko-control-theme': 'night',
      'velko-control-settings': '{"language":"tr","reduceAnimations":true,"productAnalytics":false}',
    })],
    ['returning, English', returningUser({ 'velko-control-settings': '{"language":"en"}' })],
  ];
  for (const [name, storage] of cases) {
    await withPage(browser, { storage, initScripts: [{ fn: watchSameValueWrites }] }, async (h) => {
      const writes = await h.page.evaluate((skip) => window.__sameWrites
        .filter(({ node }) => !(node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement)?.closest(skip))
        .map(({ what }) => what.trim()), DRAWN_ELSEWHERE.join(', '));
      assert.deepEqual([...new Set(writes)], [], name);
    });
  }
});
