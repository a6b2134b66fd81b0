import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared, withPage, returningUser } from '../harness/index.mjs';
import { openWithHandbrake } from '../handbrake/support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

const stored = (h, key) => h.page.evaluate((k) => localStorage.getItem(k), key);
const look = (h) => h.page.evaluate(() => ({
  night: document.body.classList.contains('night-mode'),
  card: document.querySelector('[data-theme-option].active')?.dataset.themeOption,
  toggleLabel: document.querySelector('[data-theme-toggle]').getAttribute('aria-label'),
}));

test('the theme follows the stored mode, or the system while none is stored', async () => {
  const cases = [
    [{}, 'light', { night: false, card: 'system', toggleLabel: 'Gece modu' }],
    [{}, 'dark', { night: true, card: 'system', toggleLabel: 'Gündüz modu' }],
    [{ 'velko-control-theme': 'night' }, 'light', { night: true, card: 'night', toggleLabel: 'Gündüz modu' }],
    [{ 'velko-control-theme': 'day' }, 'dark', { night: false, card: 'day', toggleLabel: 'Gece modu' }],
    [{ 'velko-control-theme': 'sepia' }, 'dark', { night: true, card: 'system', toggleLabel: 'Gündüz modu' }],
  ];
  for (const [storage, colorScheme, expected] of cases) {
    await withPage(browser, { storage: returningUser(storage), colorScheme }, async (h) => {
      assert.deepEqual(await look(h), expected, `${JSON.stringify(storage)} on ${colorScheme}`);
    });
  }
});

test('the title-bar switch leaves the follow-system mode for an explicit one', async () => {
  await withPage(browser, { storage: returningUser() }, async (h) => {
    await h.page.click('[data-theme-toggle]');
    assert.deepEqual(await look(h), { night: true, card: 'night', toggleLabel: 'Gündüz modu' });
    assert.equal(await stored(h, 'velko-control-theme'), 'night');
    await h.page.click('.side-nav [data-screen-target="settings"]');
    await h.page.click('[data-settings-tab="appearance"]');
    await h.page.click('[data-theme-option="system"]');
    assert.deepEqual(await look(h), { night: false, card: 'system', toggleLabel: 'Gece modu' });
    assert.equal(await stored(h, 'velko-control-theme'), 'system');
  });
});

test('stored settings start the page; broken ones read as the defaults', async () => {
  const cases = [
    ['{"reduceAnimations":true,"language":"en"}', { reduce: true, lang: 'en', device: true, beta: false }],
    ['{"deviceNotifications":false,"betaFirmware":true}', { reduce: false, lang: 'tr', device: false, beta: true }],
    ['[true]', { reduce: false, lang: 'tr', device: true, beta: false }],
    ['42', { reduce: false, lang: 'tr', device: true, beta: false }],
    ['{broken', { reduce: false, lang: 'tr', device: true, beta: false }],
  ];
  for (const [map, expected] of cases) {
    await withPage(browser, { storage: returningUser({ 'velko-control-settings': map }) }, async (h) => {
      const shown = await h.page.evaluate(() => ({
        reduce: document.body.classList.contains('reduce-motion'),
        lang: document.body.lang,
        device: document.querySelector('[data-setting-key="deviceNotifications"]').classList.contains('on'),
        beta: document.querySelector('[data-setting-key="betaFirmware"]').classList.contains('on'),
      }));
      assert.deepEqual(shown, expected, map);
    });
  }
});

test('flipping a notification switch stores it, tells the user and sends the whole snapshot', async () => {
  await withPage(browser, { storage: returningUser() }, async (h) => {
    await h.page.click('.side-nav [data-screen-target="settings"]');
    await h.page.click('[data-settings-tab="notifications"]');
    await h.page.click('[data-setting-key="deviceNotifications"]');
    await h.advance(10);
    // The program's start-at-log-on state is stored at every start.
    assert.deepEqual(JSON.parse(await stored(h, 'velko-control-settings')), { startAtLogin: true, deviceNotifications: false });
    assert.equal(await h.page.textContent('[data-settings-notice]'), 'Cihaz bağlantıları kapandı.');
    assert.equal(await h.page.textContent('[data-setting-key="deviceNotifications"] span'), 'Kapalı');
    const sent = await h.calls('maintenance_preferences_set');
    assert.deepEqual(sent.at(-1).args, {
      preferences: {
        schemaVersion: 'velko-maintenance-preferences/v1', language: 'tr', deviceNotifications: false, updateNotifications: true,
        errorNotifications: true, campaignNotifications: true, surveyNotifications: true, productAnalytics: true,
      },
    });
    assert.equal(sent.length, 2, 'one copy at start, one for the change');
    await h.advance(2200);
    assert.equal(await h.page.evaluate(() => document.querySelector('[data-settings-notice]').classList.contains('is-visible')), false);
  });
});

test('the system language goes into the snapshot as its code', async () => {
  await withPage(browser, { storage: returningUser(), locale: 'de-DE' }, async (h) => {
    await h.advance(10);
    const [first] = await h.calls('maintenance_preferences_set');
    assert.equal(first.args.preferences.language, 'de');
  });
});

test('start at log-on shows what the program confirms, also when setting it fails', async () => {
  const cases = [
    ['set works', { startup_launch_get: { value: true }, startup_launch_set: { value: false } }, false, 'Sistem başlangıcında açma kapatıldı.'],
    ['set fails, program says off', { startup_launch_get: { sequence: [{ value: true }, { value: false }] }, startup_launch_set: { error: 'kayıt defteri' } }, false, 'Sistem başlangıcında açma kapatıldı.'],
    ['set fails, program says on', { startup_launch_get: { value: true }, startup_launch_set: { error: 'kayıt defteri' } }, true, 'Velko Control sistem başlangıcında açılacak.'],
  ];
  for (const [name, answers, on, status] of cases) {
    await withPage(browser, { storage: returningUser(), answers }, async (h) => {
      await h.page.click('.side-nav [data-screen-target="settings"]');
      await h.page.click('[data-settings-tab="connection"]');
      await h.page.click('[data-setting-key="startAtLogin"]');
      await h.advance(10);
      const shown = await h.page.evaluate(() => {
        const toggle = document.querySelector('[data-setting-key="startAtLogin"]');
        return [toggle.classList.contains('on'), toggle.closest('.settings-row').querySelector('div span').textContent];
      });
      assert.deepEqual(shown, [on, status], name);
      assert.equal(JSON.parse(await stored(h, 'velko-control-settings')).startAtLogin, on, name);
    });
  }
});

test('reset brings every setting back and keeps only the confirmed start at log-on', async () => {
  const storage = returningUser({
    'velko-control-settings': '{"reduceAnimations":true,"language":"fr","betaFirmware":true}',
    'velko-control-theme': 'night',
    'velko-product-usage-baselines-v1': '{}',
  });
  await withPage(browser, { storage }, async (h) => {
    await h.page.click('.side-nav [data-screen-target="settings"]');
    await h.page.click('[data-settings-tab="privacy"]');
    await h.page.click('[data-settings-action="reset-local-settings"]');
    await h.advance(10);
    const after = await h.page.evaluate(() => ({
      settings: localStorage.getItem('velko-control-settings'),
      theme: localStorage.getItem('velko-control-theme'),
      other: localStorage.getItem('velko-product-usage-baselines-v1'),
      reduce: document.body.classList.contains('reduce-motion'),
      night: document.body.classList.contains('night-mode'),
      lang: document.body.lang,
      beta: document.querySelector('[data-setting-key="betaFirmware"]').classList.contains('on'),
      languageRow: document.querySelector('[data-language-picker]').closest('.settings-row').querySelector('div span').textContent,
      status: document.querySelector('[data-settings-action="reset-local-settings"]').closest('.settings-row').querySelector('div span').textContent,
      notice: document.querySelector('[data-settings-notice]').textContent,
    }));
    assert.deepEqual(after, {
      settings: '{"startAtLogin":true}', theme: 'system', other: '{}', reduce: false, night: false, lang: 'tr', beta: false,
      languageRow: 'Seçili dil: Sistem.', status: 'Yerel tercihler varsayılan değerlere döndü.', notice: 'Yerel ayarlar sıfırlandı.',
    });
    assert.deepEqual((await h.calls('startup_launch_set')).map((c) => c.args), [{ enabled: true }]);
  });
});

const refreshButton = (h) => h.page.evaluate(() => {
  const b = document.querySelector('[data-settings-action="refresh-devices"]');
  return [b.textContent, b.disabled, b.classList.contains('is-busy'), b.closest('.settings-row').querySelector('div span').textContent];
});
const historyItems = (h) => h.page.evaluate(() => Array.from(document.querySelectorAll('[data-settings-sheet-body] li')).map((li) => li.textContent));

async function openSettingsTab(h, tab) {
  await h.page.click('.side-nav [data-screen-target="settings"]');
  await h.page.click(`[data-settings-tab="${tab}"]`);
}

test('refreshing the device list reads the device status again and tells what it found', async () => {
  await withPage(browser, { storage: returningUser(), clockTime: new Date('2026-03-02T09:00:00') }, async (h) => {
    await openSettingsTab(h, 'connection');
    const reads = (await h.calls('zarn_read_status')).length;
    await h.page.click('[data-settings-action="refresh-devices"]');
    assert.deepEqual(await refreshButton(h), ['Taranıyor', true, true, 'Bağlı cihazları yeniden kontrol et.']);
    await h.advance(460);
    assert.equal((await h.calls('zarn_read_status')).length, reads + 1);
    assert.deepEqual(await refreshButton(h), ['Yenile', false, false, 'Son tarama: 09:00. Velko cihazı bulunamadı.']);
    assert.equal(await h.page.textContent('[data-settings-notice]'), 'Cihaz listesi yenilendi.');
  });
});

test('the device list and the update history state the handbrake as last read, and the real program version', async () => {
  const h = await openWithHandbrake(browser, { clock: true });
  try {
    await h.advance(700);
    await openSettingsTab(h, 'connection');
    await h.page.click('[data-settings-action="refresh-devices"]');
    await h.advance(460);
    assert.match((await refreshButton(h))[3], /^Son tarama: \d\d:\d\d\. 1 Velko cihazı bulundu\.$/);
    await h.page.click('[data-settings-tab="updates"]');
    await h.page.click('[data-settings-action="open-update-history"]');
    assert.deepEqual(await historyItems(h), [
      // No update check answered here, so the version is not called current.
      'Velko Control v1.2.25', 'Zarn Handbrake firmware v1.4.2 aktif.', 'Yeni güncellemeler otomatik kontrol edilir.',
    ]);
    await h.page.click('[data-settings-sheet-close]');
    // Unplugged: the list finds nothing now, the history keeps the version last read.
    await h.sim(() => { window.__zarnSim.plugged = false; });
    await h.advance(2000);
    await h.page.click('[data-settings-tab="connection"]');
    await h.page.click('[data-settings-action="refresh-devices"]');
    await h.advance(460);
    assert.match((await refreshButton(h))[3], /Velko cihazı bulunamadı\.$/);
    await h.page.click('[data-settings-tab="general"]');
    await h.page.click('[data-language-trigger]');
    await h.page.click('[data-settings-choice][data-setting-value="en"]');
    await h.page.click('[data-settings-tab="updates"]');
    await h.page.click('[data-settings-action="open-update-history"]');
    assert.deepEqual(await historyItems(h), [
      'Velko Control v1.2.25', 'Zarn Handbrake firmware v1.4.2 is active.', 'New updates are checked automatically.',
    ]);
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('the diagnostics export is named by the UTC date and holds only settings', async () => {
  await withPage(browser, { storage: returningUser(), clockTime: new Date('2026-03-02T09:00:00Z') }, async (h) => {
    await h.page.click('.side-nav [data-screen-target="settings"]');
    await h.page.click('[data-settings-tab="privacy"]');
    const [download] = await Promise.all([h.page.waitForEvent('download'), h.page.click('[data-settings-action="export-diagnostics"]')]);
    assert.match(download.suggestedFilename(), /^velko-diagnostics-2026-03-02\.json$/);
    const record = JSON.parse(await (await import('node:fs/promises')).readFile(await download.path(), 'utf8'));
    assert.deepEqual(Object.keys(record), ['generatedAt', 'appVersion', 'connectedDevice', 'firmwareVersion', 'toggles', 'choices']);
    assert.equal(record.appVersion, '1.2.25');
    assert.equal(record.connectedDevice, null);
    assert.equal(Object.keys(record.toggles).length, 15);
    assert.deepEqual(record.choices, { language: 'system' });
  });
});

test('the active theme card keeps its 2 px blue frame in both themes', async () => {
  for (const theme of ['day', 'night']) {
    await withPage(browser, { storage: returningUser({ 'velko-control-theme': theme }) }, async (h) => {
      const frame = await h.page.evaluate(() => {
        const card = getComputedStyle(document.querySelector('.theme-card.active'));
        const blue = getComputedStyle(document.body).getPropertyValue('--blue').trim();
        const probe = document.createElement('i');
        probe.style.color = blue;
        document.body.append(probe);
        const wanted = getComputedStyle(probe).color;
        probe.remove();
        return [card.borderTopWidth, card.borderTopColor === wanted];
      });
      assert.deepEqual(frame, ['2px', true], theme);
    });
  }
});
