import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared } from '../harness/index.mjs';
import { openFeatures, PROBE } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

// The harness clock starts in 2026; the window and expiry are wide around it.
const campaign = (id, extra = {}) => ({
  id, revision: 2, enabled: true, startsAt: '2020-01-01T00:00:00Z', endsAt: '2099-01-01T00:00:00Z', rolloutPercent: 100,
  channels: ['in_app', 'kavo_banner'], category: null, minAppVersion: null, maxAppVersion: null, platforms: null,
  imageUrl: null, imageSha256: null, actionUrl: null,
  locales: { tr: { headline: `${id} başlık`, body: `${id} metin`, actionLabel: null } },
  ...extra,
});
const documentWith = (extra) => ({
  schemaVersion: 'velko-content/v1', generatedAt: '2026-01-01T00:00:00Z', expiresAt: '2099-01-01T00:00:00Z',
  kavoBanner: null, kavoSecondaryBanner: null, announcements: [], ...extra,
});
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');

async function openWithContent(options) {
  const h = await openFeatures(browser, {
    ...options,
    answers: { notification_event_record: { value: true }, app_update_check: { error: 'kapalı' }, ...options.answers },
  });
  await h.page.route('https://**/*', (route) => route.fulfill({ status: 200, contentType: 'image/png', body: PNG }));
  await h.advance(1300);
  return h;
}

const views = async (h) => (await h.calls('notification_event_record')).map((c) => c.args.request)
  .map((r) => `${r.campaignId}:${r.revision}:${r.eventType}:${r.channel}:${r.language}`);

test('a document fills the banners and the first three active announcements, all outside text as text', async () => {
  const doc = documentWith({
    kavoBanner: campaign('main-banner', {
      imageUrl: 'https://cdn.velkosimracing.com/main.png', actionUrl: 'https://velkosimracing.com/kampanya',
      locales: { tr: { headline: `Başlık${PROBE}`, body: 'metin', actionLabel: `Şimdi al${PROBE}` } },
    }),
    kavoSecondaryBanner: campaign('side-banner', { actionUrl: 'https://velkosimracing.com/pellor' }),
    announcements: [
      campaign('first', { actionUrl: 'https://velkosimracing.com/a', locales: { tr: { headline: `Duyuru${PROBE}`, body: `Gövde${PROBE}`, actionLabel: null } } }),
      campaign('hidden', { enabled: false }),
      campaign('second'),
      campaign('third', { channels: ['in_app'] }),
      campaign('fourth'),
    ],
  });
  const h = await openWithContent({ answers: { control_content_get: { value: doc } } });
  try {
    const seen = await h.page.evaluate(() => {
      const banner = document.querySelector('.kavo-banner');
      const action = document.querySelector('[data-kavo-banner-action]');
      const image = document.querySelector('[data-kavo-banner-image]');
      return {
        image: image.getAttribute('src'), alt: image.getAttribute('alt'), copyHidden: document.querySelector('[data-kavo-banner-copy]').hidden,
        banner: [banner.dataset.campaignId, banner.dataset.campaignRevision, banner.dataset.campaignChannel, banner.getAttribute('role'), banner.tabIndex],
        action: [action.hidden, action.textContent, action.dataset.externalUrl],
        secondary: [document.querySelector('.pellor-banner').dataset.campaignId, document.querySelector('[data-kavo-secondary-banner-image]').getAttribute('src'),
          document.querySelector('.pellor-copy').hidden],
        lines: Array.from(document.querySelectorAll('.updates-list > .update-line')).map((l) => [l.tagName, l.dataset.campaignId ?? '',
          l.querySelector('strong')?.textContent ?? '', l.querySelector('small')?.textContent ?? '']),
        injected: document.querySelectorAll('.kavo-banner img:not([data-kavo-banner-image]), .kavo-banner b, .updates-list img, .updates-list b').length,
      };
    });
    assert.deepEqual(seen, {
      image: 'https://cdn.velkosimracing.com/main.png', alt: `Başlık${PROBE}`, copyHidden: true,
      banner: ['main-banner', '2', 'kavo_banner', 'link', 0],
      action: [false, `Şimdi al${PROBE}`, 'https://velkosimracing.com/kampanya'],
      secondary: ['side-banner', './assets/pellor-chip-banner.png', false],
      lines: [
        ['DIV', '', '', ''], ['DIV', '', '', ''], ['DIV', '', '', ''],
        ['BUTTON', 'first', `Duyuru${PROBE}`, `Gövde${PROBE}`], ['DIV', '', 'second başlık', 'second metin'], ['DIV', '', 'third başlık', 'third metin'],
      ],
      injected: 0,
    });
    assert.equal(await h.text('[data-update-key="kavo.updateLineCare"]'), ' Velko Care servis kayıtları yenilendi');
    assert.deepEqual((await views(h)).sort(), [
      'first:2:in_app_view:in_app:tr', 'main-banner:2:in_app_view:kavo_banner:tr', 'second:2:in_app_view:in_app:tr',
      'side-banner:2:in_app_view:kavo_banner:tr', 'third:2:in_app_view:in_app:tr',
    ]);
    assert.equal(await h.probeRan(), false);
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('views are reported once per revision, across a restart', async () => {
  const doc = documentWith({ kavoBanner: campaign('main-banner', { imageUrl: 'https://velkosimracing.com/b.png' }) });
  const first = await openWithContent({ answers: { control_content_get: { value: doc } } });
  let storage;
  try {
    await first.page.evaluate(() => document.querySelector('.side-nav [data-screen-target="settings"]').click());
    await first.advance(50);
    await first.page.evaluate(() => document.querySelector('.side-nav [data-screen-target="kavo"]').click());
    await first.advance(50);
    assert.deepEqual(await views(first), ['main-banner:2:in_app_view:kavo_banner:tr']);
    storage = await first.page.evaluate(() => ({ ...localStorage }));
  } finally {
    await first.close();
  }
  const cases = [['same revision', 2, 0], ['new revision', 3, 1]];
  for (const [name, revision, reported] of cases) {
    const next = documentWith({ kavoBanner: { ...doc.kavoBanner, revision } });
    const h = await openWithContent({ storage, answers: { control_content_get: { value: next } } });
    try {
      assert.equal((await views(h)).length, reported, name);
    } finally {
      await h.close();
    }
  }
});

test('a failed fetch falls back to a valid cached document only', async () => {
  const cached = documentWith({ announcements: [campaign('cached-news')] });
  const cases = [
    ['valid cache', cached, ['cached-news başlık']],
    ['expired cache', { ...cached, expiresAt: '2020-01-01T00:00:00Z' }, []],
    ['wrong schema', { ...cached, schemaVersion: 'velko-content/v0' }, []],
  ];
  for (const [name, doc, headlines] of cases) {
    const h = await openWithContent({
      storage: { 'velko-control-content-v1': JSON.stringify(doc) },
      answers: { control_content_get: { error: 'içerik alınamadı' } },
    });
    try {
      assert.deepEqual(await h.texts('.updates-list .campaign-copy strong'), headlines, name);
      assert.equal(await h.page.locator('.updates-list > .update-line').count(), 3 + headlines.length, name);
      assert.equal(await h.page.locator('[data-kavo-banner-image]').getAttribute('src'), './assets/kavo-race-banner.png', name);
      await h.assertClean();
    } finally {
      await h.close();
    }
  }
});

test('a campaign click opens the tracked link, or the action URL, and never a host outside the maker site', async () => {
  const cases = [
    ['tracked', { value: 'https://velkosimracing.com/wp-json/velko-control/v1/click?campaignId=first' }, 'https://velkosimracing.com/a',
      ['https://velkosimracing.com/wp-json/velko-control/v1/click?campaignId=first']],
    ['click link refused', { error: 'bildirim tıklama alanları geçersiz' }, 'https://velkosimracing.com/a', ['https://velkosimracing.com/a']],
    ['tracked link outside host', { value: 'https://evil.test/click' }, 'https://velkosimracing.com/a', []],
  ];
  for (const [name, click, actionUrl, opened] of cases) {
    const doc = documentWith({ announcements: [campaign('first', { actionUrl })] });
    const h = await openWithContent({ answers: { control_content_get: { value: doc }, notification_click_url_get: click } });
    try {
      await h.page.evaluate(() => document.querySelector('.updates-list .campaign-arrow').click());
      await h.advance(20);
      const asked = (await h.calls('notification_click_url_get')).map((c) => c.args);
      assert.deepEqual(asked, [{ campaignId: 'first', revision: 2, channel: 'in_app' }], name);
      assert.deepEqual((await h.calls('opener:openUrl')).map((c) => c.args.url), opened, name);
      await h.assertClean();
    } finally {
      await h.close();
    }
  }
});

// The program's URL opener refuses these, so the page shows them as plain text, never as a click
// that does nothing.
test('a campaign whose link the program would not open is shown without a link', async () => {
  const refused = ['https://velkosimracing.com:8443/kampanya', 'https://kerem@velkosimracing.com/a',
    'https://velkosimracing.com.evil.test/a', 'http://velkosimracing.com/a'];
  for (const actionUrl of refused) {
    const withLink = (id) => campaign(id, {
      actionUrl, locales: { tr: { headline: `${id} başlık`, body: `${id} metin`, actionLabel: 'Aç' } },
    });
    const doc = documentWith({ kavoBanner: withLink('main'), kavoSecondaryBanner: withLink('side'), announcements: [withLink('first')] });
    const h = await openWithContent({ answers: { control_content_get: { value: doc }, notification_click_url_get: { value: 'https://velkosimracing.com/c' } } });
    try {
      const shown = await h.page.evaluate(() => {
        const line = document.querySelectorAll('.updates-list .update-line');
        const last = line[line.length - 1];
        return {
          line: last.tagName, arrow: Boolean(last.querySelector('.campaign-arrow')), headline: last.textContent.includes('first başlık'),
          linked: document.querySelectorAll('[data-campaign-id], .is-clickable-campaign, [role="link"]').length,
          action: document.querySelector('[data-kavo-banner-action]').hidden,
        };
      });
      assert.deepEqual(shown, { line: 'DIV', arrow: false, headline: true, linked: 0, action: true }, actionUrl);
      await h.page.evaluate(() => { document.querySelector('.kavo-banner').click(); document.querySelector('.pellor-banner').click(); });
      await h.advance(20);
      assert.deepEqual(await h.calls('notification_click_url_get'), [], actionUrl);
      assert.deepEqual(await h.calls('opener:openUrl'), [], actionUrl);
      await h.assertClean();
    } finally {
      await h.close();
    }
  }
});

test('the installation test identifier shows as text, or "Kullanılamıyor"', async () => {
  const cases = [
    ['answer', { value: '0123456789abcdef0123' }, '0123456789abcdef0123'],
    ['outside text', { value: PROBE }, PROBE],
    ['rejected', { error: 'state bozuk' }, 'Kullanılamıyor'],
  ];
  for (const [name, reply, shown] of cases) {
    const h = await openWithContent({ answers: { notification_installation_id_get: reply, control_content_get: { error: 'x' } } });
    try {
      assert.equal(await h.text('[data-installation-id]'), shown, name);
      assert.equal(await h.page.locator('[data-installation-id] img').count(), 0, name);
      assert.equal(await h.probeRan(), false, name);
      await h.assertClean();
    } finally {
      await h.close();
    }
  }
});

test('a banner image that fails to load falls back to the built-in picture', async () => {
  const doc = documentWith({
    kavoBanner: campaign('main-banner', { imageUrl: 'https://cdn.velkosimracing.com/missing.png' }),
    kavoSecondaryBanner: campaign('side-banner', { imageUrl: 'https://cdn.velkosimracing.com/missing-side.png' }),
  });
  const h = await openFeatures(browser, { answers: { control_content_get: { value: doc }, notification_event_record: { value: true } } });
  try {
    await h.page.route('https://**/*', (route) => route.fulfill({ status: 404, body: '' }));
    await h.advance(1300);
    await h.page.waitForFunction(() => document.querySelector('[data-kavo-banner-image]').getAttribute('src').startsWith('./')
      && document.querySelector('[data-kavo-secondary-banner-image]').getAttribute('src').startsWith('./'));
    const sources = await h.page.evaluate(() => [document.querySelector('[data-kavo-banner-image]').getAttribute('src'),
      document.querySelector('[data-kavo-secondary-banner-image]').getAttribute('src')]);
    assert.deepEqual(sources, ['./assets/kavo-race-banner.png', './assets/pellor-chip-banner.png']);
    await h.assertClean();
  } finally {
    await h.close();
  }
});
