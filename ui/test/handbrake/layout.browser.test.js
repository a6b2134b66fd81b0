// The handbrake screen as it looks: the axis card in button mode, and the help bubbles in every language.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser, closeShared, picturesFolder } from '../harness/index.mjs';
import { openWithHandbrake } from './support.mjs';
import { pageLayoutFaults } from '../frame/layout-check.mjs';

const screens = picturesFolder();

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

const LANGUAGES = ['tr', 'en', 'de', 'fr', 'es', 'it'];
// Style transitions run on the real clock, not the page's controlled one: the screenshot waits for the
// bubble's fade to end, and asserted end states are waited for as conditions.

async function onHandbrakeScreen(options = {}) {
  const h = await openWithHandbrake(browser, options);
  await h.advance(1500);
  await h.openHandbrakeScreen();
  await h.advance(200);
  // The panels slide in from the right; measure where they come to rest.
  await h.page.waitForFunction(() => ['.handbrake-mode-panel', '.axis-settings-card']
    .every((s) => document.querySelector(s).getAnimations().every((a) => a.playState === 'finished')), null, { timeout: 15000 });
  return h;
}

// Where each help bubble of the screen is drawn, and the boxes that would cut it: the stage and every
// ancestor that clips its overflow.
function bubbles() {
  const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  const stage = box(document.querySelector('.app-shell').getBoundingClientRect());
  return Array.from(document.querySelectorAll('.zarn-screen .tooltip-trigger')).map((el) => {
    const cs = getComputedStyle(el, '::after');
    const r = el.getBoundingClientRect();
    const px = (v) => parseFloat(v) || 0;
    const m = new DOMMatrixReadOnly(cs.transform === 'none' ? undefined : cs.transform);
    const left = r.left + px(cs.left) + m.e;
    const top = r.top + px(cs.top) + m.f;
    const width = px(cs.width) + px(cs.paddingLeft) + px(cs.paddingRight);
    const height = px(cs.height) + px(cs.paddingTop) + px(cs.paddingBottom);
    const clips = [];
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX !== 'visible' || s.overflowY !== 'visible') clips.push({ name: a.className, ...box(a.getBoundingClientRect()) });
    }
    return { name: el.getAttribute('aria-label'), bubble: { left, top, right: left + width, bottom: top + height }, stage, clips };
  });
}

const inside = (inner, outer) => inner.left >= outer.left - 0.5 && inner.top >= outer.top - 0.5
  && inner.right <= outer.right + 0.5 && inner.bottom <= outer.bottom + 0.5;

// Switches the page's language through the settings' language menu, as a user does.
const chooseLanguage = (h, code) => h.page.evaluate((language) => {
  document.querySelector('[data-language-trigger]').click();
  document.querySelector(`[data-settings-choice][data-setting-value="${language}"]`).click();
}, code);

test('every help bubble of the handbrake screen is drawn whole inside the stage, in every language', async () => {
  const h = await onHandbrakeScreen();
  try {
    for (const language of LANGUAGES) {
      await chooseLanguage(h, language);
      await h.advance(100);
      const found = await h.page.evaluate(bubbles);
      assert.equal(found.length, 2, 'the mode help and the reverse help');
      for (const { name, bubble, stage, clips } of found) {
        assert.ok(inside(bubble, stage), `${language}: "${name}" runs out of the stage: ${JSON.stringify(bubble)}`);
        for (const clip of clips) assert.ok(inside(bubble, clip), `${language}: "${name}" is cut by .${clip.name}`);
      }
    }
    await h.page.locator('.handbrake-mode-panel .tooltip-trigger').hover();
    await h.animationsEnded();
    await h.page.screenshot({ path: path.join(screens, 'zarn-mode-help.png') });
    await h.assertClean();
  } finally {
    await h.close();
  }
});

for (const mode of ['desktop', 'browser']) {
  test(`${mode}: button mode takes the axis card away and analog mode brings it back`, async () => {
    const h = await onHandbrakeScreen({ mode });
    try {
      const look = () => h.page.evaluate(() => {
        const card = document.querySelector('.axis-settings-card');
        const range = document.querySelector('.trigger-range').getBoundingClientRect();
        const r = card.getBoundingClientRect();
        const atCard = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        const atRange = range.width ? document.elementFromPoint(range.left + range.width / 2, range.top + range.height / 2) : null;
        return {
          cardVisible: getComputedStyle(card).visibility === 'visible',
          cardOnTop: card.contains(atCard),
          thresholdReachable: Boolean(atRange && atRange.closest('.trigger-range')),
        };
      });
      assert.deepEqual(await look(), { cardVisible: true, cardOnTop: true, thresholdReachable: false });
      for (const [label, want] of [
        ['button', { cardVisible: false, cardOnTop: false, thresholdReachable: true }],
        ['analog', { cardVisible: true, cardOnTop: true, thresholdReachable: false }],
        ['button', { cardVisible: false, cardOnTop: false, thresholdReachable: true }],
      ]) {
        await h.page.evaluate((l) => document.querySelector(`.mode-label.${l}`).click(), label);
        await h.advance(50);
        let seen = await look();
        for (let waited = 0; waited < 15000 && JSON.stringify(seen) !== JSON.stringify(want); waited += 100) {
          await h.page.waitForTimeout(100);
          seen = await look();
        }
        assert.deepEqual(seen, want, `${label} mode`);
        if (mode === 'desktop') await h.page.screenshot({ path: path.join(screens, `zarn-${label}-mode.png`) });
      }
      await h.assertClean();
    } finally {
      await h.close();
    }
  });
}

// The live tooltip follows the live point up to the chart's ends, at rest (where a real handbrake sits,
// raw 0 to 6), in between and at full pull, with the curve's reset shown: its widest text must sit
// whole inside the axis card and cover none of the texts around the chart (the axis labels and
// captions, the curve's title and reset, the deadzone's title and value), whatever the language does.
test('the live tooltip stays inside the axis card and off every label, from rest to full pull, in every language', async () => {
  const h = await onHandbrakeScreen();
  try {
    const place = () => h.page.evaluate(() => {
      const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
      const labels = ['.curve-chart text', '.curve-head h3', '.curve-reset', '.deadzone-head span', '.deadzone-head output',
        '.axis-response-track'].flatMap((s) => Array.from(document.querySelectorAll(s)))
        .map((el) => ({ name: el.textContent.trim() || el.className.baseVal || el.className, ...box(el.getBoundingClientRect()) }));
      return {
        text: document.querySelector('[data-curve-live-tooltip]').textContent,
        tooltip: box(document.querySelector('[data-curve-live-tooltip]').getBoundingClientRect()),
        card: box(document.querySelector('.axis-settings-card').getBoundingClientRect()),
        labels,
      };
    });
    const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    // The reset shows once the curve differs from the default; its place is then taken too.
    await h.page.evaluate(() => { document.querySelector('.curve-reset').hidden = false; });
    for (const language of LANGUAGES) {
      await chooseLanguage(h, language);
      for (const [angle, text] of [[1000, 'Ham 0 → Eğri 0'], [1061, 'Ham 6 → Eğri 0'], [1512, 'Ham 50 → Eğri 45'],
        [2024, 'Ham 100 → Eğri 100']]) {
        await h.sim((a) => { window.__zarnSim.lever = a; }, angle);
        await h.advance(200);
        const { text: shown, tooltip, card, labels } = await place();
        assert.equal(shown, text);
        assert.ok(inside(tooltip, card), `${language}, "${text}": ${JSON.stringify(tooltip)} outside the card ${JSON.stringify(card)}`);
        const covered = labels.filter((label) => overlap(tooltip, label)).map((label) => label.name);
        assert.deepEqual(covered, [], `${language}, "${text}": the tooltip ${JSON.stringify(tooltip)} covers ${covered.join(', ')}`);
      }
    }
    await h.page.locator('.axis-settings-card').screenshot({ path: path.join(screens, 'zarn-live-tooltip-full.png'), animations: 'disabled' });
    await h.assertClean();
  } finally {
    await h.close();
  }
});

// The save row's status sits beside Revert and Save: settled and with a live change not yet saved,
// in every language and both themes, it keeps to one line clear of them (the page's layout rules).
test('the handbrake screen keeps the page layout rules with a change unsaved, in every language and both themes', async () => {
  const faults = [];
  for (const theme of ['day', 'night']) {
    const h = await onHandbrakeScreen({ storage: { 'velko-control-theme': theme } });
    try {
      for (const language of LANGUAGES) {
        await chooseLanguage(h, language);
        await h.advance(100);
        for (const fault of await h.page.evaluate(pageLayoutFaults)) faults.push(`${language}/${theme} settled: ${fault}`);
        await h.page.evaluate(() => document.querySelector('[data-curve-profile="linear"]').click());
        await h.advance(300);
        await h.page.waitForFunction(() => document.querySelector('.axis-settings-card').classList.contains('has-unsaved-changes'));
        for (const fault of await h.page.evaluate(pageLayoutFaults)) faults.push(`${language}/${theme} unsaved: ${fault}`);
        if (language === 'fr') {
          await h.page.locator('.axis-settings-card').screenshot({ path: path.join(screens, `zarn-unsaved-fr-${theme}.png`), animations: 'disabled' });
        }
        await h.page.evaluate(() => document.querySelector('[data-axis-revert]').click());
        await h.advance(300);
        await h.page.waitForFunction(() => !document.querySelector('.axis-settings-card').classList.contains('has-unsaved-changes'));
      }
      await h.assertClean();
    } finally {
      await h.close();
    }
  }
  assert.deepEqual(faults, []);
});
