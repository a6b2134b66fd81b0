import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared } from '../harness/index.mjs';
import { openFeatures, PROBE } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

const SIX_HOURS = 6 * 60 * 60 * 1000;
const checksAt = async (h) => (await h.calls('app_update_check')).map((c) => c.at);

test('start-up checks follow the automatic-update setting; the six-hour timer counts from 1.2 s', async () => {
  const cases = [
    ['on, answered at once', {}, [0, 1200, 1200 + SIX_HOURS]],
    ['stored off', { 'velko-control-settings': JSON.stringify({ appAutoUpdates: false }) }, [1200]],
  ];
  for (const [name, storage, expected] of cases) {
    const h = await openFeatures(browser, { storage, answers: { app_update_check: { value: { checked: true, updateStaged: false, version: null, status: 'up-to-date' } } } });
    try {
      const start = await h.now();
      await h.advance(1200 + SIX_HOURS + 10);
      assert.deepEqual((await checksAt(h)).map((at) => at - start), expected, name);
      await h.assertClean();
    } finally {
      await h.close();
    }
  }
});

// End-to-end runs wait on this mark rather than on a clock: a late start-up must not let them read the
// outcome of the first check as that of the 1.2 s one.
test('the body is marked once the 1.2 s start has begun its check, not before', async () => {
  const h = await openFeatures(browser, { answers: { app_update_check: { error: 'bakım ajanı çalışıyor' } } });
  try {
    const start = await h.now();
    const seen = async () => ({
      marked: await h.page.evaluate(() => document.body.hasAttribute('data-deferred-start')),
      checks: (await checksAt(h)).map((at) => at - start),
    });
    await h.advance(1199);
    assert.deepEqual(await seen(), { marked: false, checks: [0] });
    await h.advance(1);
    assert.deepEqual(await seen(), { marked: true, checks: [0, 1200] });
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('the 1.2 s check does nothing while the first one still runs', async () => {
  const h = await openFeatures(browser, {
    handlers: { app_update_check: () => new Promise((r) => { setTimeout(() => r({ checked: true, updateStaged: false, version: null, status: 'up-to-date' }), 2000); }) },
  });
  try {
    const start = await h.now();
    await h.advance(1200 + SIX_HOURS + 10);
    assert.deepEqual((await checksAt(h)).map((at) => at - start), [0, 1200 + SIX_HOURS]);
  } finally {
    await h.close();
  }
});

// Every place that shows the app update: the sidebar, a settings row, its button, the card, the history.
async function appControls(h) {
  const seen = await h.page.evaluate(() => {
    const status = document.querySelector('[data-app-update-status]');
    const button = document.querySelector('.settings-action[data-settings-action="check-app-update"]');
    return {
      status: status.textContent, check: !status.querySelector('.blue-check').hidden,
      copy: document.querySelector('.app-update-row > div > span').textContent,
      button: button.textContent, disabled: button.disabled, busy: button.classList.contains('is-busy'),
      marked: status.classList.contains('update-available'),
      card: document.querySelector('[data-kavo-app-status]').textContent.trim(),
    };
  });
  await h.page.evaluate(() => document.querySelector('[data-settings-action="open-update-history"]').click());
  seen.history = await h.text('[data-settings-sheet-body] li');
  await h.page.evaluate(() => document.querySelector('[data-settings-sheet-close]')?.click());
  return seen;
}

test('the app controls show staged, current and failed states; only an answered check says up to date', async () => {
  const staged = { checked: true, updateStaged: true, version: `1.3.0${PROBE}`, status: 'staged-ready-to-apply' };
  const current = { checked: true, updateStaged: false, version: null, status: 'up-to-date' };
  const idle = { button: 'Güncellemeyi Kontrol Et', disabled: false, busy: false, marked: false };
  const cases = [
    ['staged', 'tr-TR', { answers: { app_update_check: { value: staged } } }, {
      status: `v1.3.0${PROBE} hazır`, check: true, copy: `Velko Control v1.3.0${PROBE} indirildi. Bir sonraki açılışta otomatik kurulacak.`,
      button: 'Kuruluma hazır', disabled: true, busy: false, marked: true, card: `v1.3.0${PROBE} hazır`, history: 'Velko Control v1.2.25',
    }],
    ['staged without a version', 'tr-TR', { answers: { app_update_check: { value: { ...staged, version: '' } } } }, {
      ...idle, status: 'Güncel sürüm', check: true, copy: 'En güncel sürümü kullanıyorsunuz.', card: 'Velko Control v1.2.25 · Güncel sürüm',
      history: 'Velko Control v1.2.25 güncel.',
    }],
    ['no newer release', 'en-US', { answers: { app_update_check: { value: current } } }, {
      ...idle, button: 'Check for Update', status: 'Up to date', check: true, copy: 'You are using the latest version.',
      card: 'Velko Control v1.2.25 · Up to date', history: 'Velko Control v1.2.25 is up to date.',
    }],
    ['rejected', 'tr-TR', { answers: { app_update_check: { error: `bakım ajanının başka bir örneği çalışıyor${PROBE}` } } }, {
      ...idle, status: 'Güncelleme kontrol edilemedi.', check: false, copy: 'Güncelleme kontrol edilemedi.',
      card: 'Velko Control v1.2.25 · Güncelleme kontrol edilemedi.', history: 'Velko Control v1.2.25',
    }],
    ['rejected', 'en-US', { answers: { app_update_check: { error: 'maintenance agent busy' } } }, {
      ...idle, button: 'Check for Update', status: 'Could not check for updates.', check: false, copy: 'Could not check for updates.',
      card: 'Velko Control v1.2.25 · Could not check for updates.', history: 'Velko Control v1.2.25',
    }],
    // The check has not answered yet: nothing claims the version is current.
    ['not answered yet', 'tr-TR', { handlers: { app_update_check: () => new Promise(() => {}) } }, {
      status: '', check: false, copy: 'Güncelleme kontrol ediliyor...', button: 'Güncelleme kontrol ediliyor...', disabled: true,
      busy: true, marked: false, card: 'Güncelleme kontrol ediliyor...', history: 'Velko Control v1.2.25',
    }],
    // A browser never checks.
    ['never checked', 'en-US', { mode: 'browser' }, {
      ...idle, button: 'Check for Update', status: '', check: false, copy: 'Updates have not been checked yet.', card: 'Velko Control v1.2.25', history: 'Velko Control v1.2.25',
    }],
    ['German uses the English texts', 'de-DE', { answers: { app_update_check: { value: staged } } }, {
      status: `v1.3.0${PROBE} ready`, check: true,
      copy: `Velko Control v1.3.0${PROBE} was downloaded and will install automatically next time you open the app.`,
      button: 'Ready to install', disabled: true, busy: false, marked: true, card: `v1.3.0${PROBE} ready`, history: 'Velko Control v1.2.25',
    }],
  ];
  for (const [name, locale, options, expected] of cases) {
    const h = await openFeatures(browser, { locale, ...options });
    const label = `${name} (${locale})`;
    try {
      await h.advance(1300);
      assert.deepEqual(await appControls(h), expected, label);
      assert.equal(await h.page.locator('.sidebar-update-action').isHidden(), true, label);
      assert.equal(await h.page.locator('.app-update-row img, .app-update-row b, [data-app-update-status] img').count(), 0, label);
      assert.equal(await h.probeRan(), false, label);
      await h.assertClean();
    } finally {
      await h.close();
    }
  }
});

test('a manual check shows busy buttons, then its result as a notice', async () => {
  const cases = [
    ['up to date', 'return ({ checked: true, updateStaged: false, version: null, status: "up-to-date" })', 'En güncel sürümü kullanıyorsunuz.'],
    ['staged', 'return ({ checked: true, updateStaged: true, version: "1.4.0", status: "staged-ready-to-apply" })',
      'Velko Control v1.4.0 indirildi. Bir sonraki açılışta otomatik kurulacak.'],
    ['rejected', 'throw "bakım ajanı mutex oluşturamadı"', 'Güncelleme kontrol edilemedi.'],
  ];
  for (const [name, body, notice] of cases) {
    const h = await openFeatures(browser, {
      storage: { 'velko-control-settings': JSON.stringify({ appAutoUpdates: false }) },
      // The 1.2 s check finds nothing; the click gets the case's answer 300 ms later.
      handlers: {
        app_update_check: `() => new Promise((resolve, reject) => {
          window.__checks = (window.__checks || 0) + 1;
          if (window.__checks === 1) { resolve({ checked: true, updateStaged: false, version: null, status: 'up-to-date' }); return; }
          setTimeout(() => { try { resolve((() => { ${body} })()); } catch (e) { reject(e); } }, 300);
        })`,
      },
    });
    try {
      await h.advance(1600);
      await h.page.evaluate(() => document.querySelector('[data-settings-panel="general"] [data-settings-action="check-app-update"]').click());
      await h.advance(10);
      const busy = await h.page.evaluate(() => Array.from(document.querySelectorAll('.settings-action[data-settings-action="check-app-update"]'))
        .map((b) => [b.textContent, b.disabled, b.classList.contains('is-busy')]));
      assert.deepEqual(busy, [['Güncelleme kontrol ediliyor...', true, true], ['Güncelleme kontrol ediliyor...', true, true]], name);
      await h.advance(300);
      assert.equal(await h.text('[data-settings-notice]'), notice, name);
      await h.assertClean();
    } finally {
      await h.close();
    }
  }
});

test('a later check that fails takes back "up to date" everywhere', async () => {
  const current = { checked: true, updateStaged: false, version: null, status: 'up-to-date' };
  const h = await openFeatures(browser, {
    storage: { 'velko-control-settings': JSON.stringify({ appAutoUpdates: false }) },
    answers: { app_update_check: { sequence: [{ value: current }, { error: 'bakım ajanının başka bir örneği çalışıyor' }] } },
  });
  try {
    await h.advance(1300);
    assert.equal((await appControls(h)).status, 'Güncel sürüm');
    await h.page.evaluate(() => document.querySelector('[data-settings-panel="general"] [data-settings-action="check-app-update"]').click());
    await h.advance(50);
    assert.deepEqual(await appControls(h), {
      status: 'Güncelleme kontrol edilemedi.', check: false, copy: 'Güncelleme kontrol edilemedi.', button: 'Güncellemeyi Kontrol Et',
      disabled: false, busy: false, marked: false, card: 'Velko Control v1.2.25 · Güncelleme kontrol edilemedi.', history: 'Velko Control v1.2.25',
    });
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('a failed check reads in the language chosen after it', async () => {
  const h = await openFeatures(browser, { answers: { app_update_check: { error: 'bakım ajanı çalışıyor' } } });
  try {
    await h.advance(50);
    const copy = () => h.page.evaluate(() => document.querySelector('.app-update-row > div > span').textContent);
    assert.equal(await copy(), 'Güncelleme kontrol edilemedi.');
    await h.page.evaluate(() => document.querySelector('[data-settings-choice][data-setting-value="en"]').click());
    assert.equal(await copy(), 'Could not check for updates.');
    await h.assertClean();
  } finally {
    await h.close();
  }
});
