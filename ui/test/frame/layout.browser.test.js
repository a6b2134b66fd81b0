import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared, openPage, returningUser } from '../harness/index.mjs';
import { pageLayoutFaults } from './layout-check.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

const LANGUAGES = ['tr', 'en', 'de', 'fr', 'es', 'it'];
const TABS = ['general', 'appearance', 'connection', 'updates', 'notifications', 'feedback', 'privacy'];
const announcement = (n) => ({
  id: `news-${n}`, revision: 1, enabled: true, startsAt: '2020-01-01T00:00:00Z', endsAt: '2099-01-01T00:00:00Z',
  rolloutPercent: 100, channels: ['in_app'], category: null, minAppVersion: null, maxAppVersion: null, platforms: null,
  imageUrl: null, imageSha256: null, actionUrl: n === 1 ? 'https://velkosimracing.com/duyuru' : null,
  locales: { tr: { headline: `Duyuru ${n}`, body: 'Yeni sezon takvimi ve Zarn Handbrake ipuçları yayında.', actionLabel: null } },
});
const CONTENT = {
  schemaVersion: 'velko-content/v1', generatedAt: '2026-01-01T00:00:00Z', expiresAt: '2099-01-01T00:00:00Z',
  kavoBanner: null, kavoSecondaryBanner: null, announcements: [1, 2, 3].map(announcement),
};

// Each screen (every settings tab, the dialogs that show device facts), six languages, both themes.
async function screenFaults(h, tabLists) {
  const faults = [];
  const look = async (where) => {
    for (const fault of await h.page.evaluate(pageLayoutFaults)) faults.push(`${where}: ${fault}`);
  };
  // Reduced animations end every transition within a millisecond of real time.
  const go = async (fn, arg) => {
    await h.page.evaluate(fn, arg);
    await h.advance(50);
    await h.animationsEnded();
  };
  await look('kavo');
  await go(() => document.querySelector('.side-nav [data-screen-target="store"]').click());
  await look('store');
  await go(() => document.querySelector('.side-nav [data-screen-target="settings"]').click());
  tabLists.push(await h.page.evaluate(() => {
    const title = document.querySelector('.settings-nav-panel h1').getBoundingClientRect();
    const tabs = document.querySelector('.settings-tabs').getBoundingClientRect();
    return { tabsTop: Math.round(tabs.top), titleClear: title.bottom <= tabs.top };
  }));
  for (const tab of TABS) {
    await go((t) => document.querySelector(`[data-settings-tab="${t}"]`).click(), tab);
    await look(`settings/${tab}`);
  }
  await go(() => document.querySelector('[data-settings-action="open-update-history"]').click());
  await look('update history');
  await go(() => document.querySelector('[data-settings-sheet-close]').click());
  await go(() => document.querySelector('[data-add-device-open]').click());
  await look('add device');
  await go(() => document.querySelector('[data-add-device-overlay]').click());
  await go(() => document.querySelector('.manage-link').click());
  await look('zarn');
  await go(() => document.querySelector('[data-device-modal-open]').click());
  await look('device about');
  return faults;
}

test('every screen fits in every language and both themes: no clipped text, no label over a knob, nothing outside its card', async () => {
  const faults = [];
  // The settings tab list stays where it is whatever the length of the title above it.
  const tabLists = [];
  for (const language of LANGUAGES) {
    for (const theme of ['day', 'night']) {
      const h = await openPage(browser, {
        storage: returningUser({
          'velko-control-settings': JSON.stringify({ language, reduceAnimations: true }), 'velko-control-theme': theme,
        }),
        answers: { control_content_get: { value: CONTENT }, notification_event_record: { value: true } },
        reducedMotion: 'reduce',
      });
      try {
        await h.advance(1500);
        await h.page.waitForFunction(() => document.querySelectorAll('.updates-list .update-line').length === 6);
        for (const fault of await screenFaults(h, tabLists)) faults.push(`${language}/${theme} ${fault}`);
      } finally {
        await h.close();
      }
    }
  }
  assert.equal(faults.length, 0, `layout faults:\n${faults.join('\n')}`);
  assert.deepEqual(tabLists, tabLists.map(() => ({ ...tabLists[0], titleClear: true })), 'the settings tab list moves with the language');
});
