import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared, withPage, returningUser } from '../harness/index.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

const PROBE = '/x"><img src=x onerror="window.__probeRan=1"><b>b</b>';

test('the link fallback sheet shows the address as text', async () => {
  const cases = [
    ['plain browser without an opener', { mode: 'browser' }],
    ['desktop host whose opener fails', { answers: { 'opener:openUrl': { error: 'denied' } } }],
  ];
  for (const [name, options] of cases) {
    await withPage(browser, { ...options, storage: returningUser() }, async (h) => {
      await h.page.evaluate((path) => {
        const button = document.querySelector('.device-modal-support [data-velko-path]');
        button.dataset.velkoPath = path;
        button.click();
      }, PROBE);
      await h.advance(10);
      const sheet = await h.page.evaluate(() => {
        const body = document.querySelector('[data-settings-sheet-body]');
        return {
          open: document.querySelector('[data-settings-sheet-overlay]').classList.contains('is-open'),
          title: document.querySelector('[data-settings-sheet-title]').textContent,
          paragraphs: Array.from(body.children).map((p) => p.tagName),
          address: body.querySelector('strong').textContent,
          injected: body.querySelectorAll('img, b').length,
          ran: Boolean(window.__probeRan),
        };
      });
      assert.deepEqual(sheet, {
        open: true,
        title: 'Velko Sim Racing',
        paragraphs: ['P', 'P'],
        address: `https://velkosimracing.com${PROBE}`,
        injected: 0,
        ran: false,
      }, name);
    });
  }
});

test('a link on the maker site opens through the framework opener without the sheet', async () => {
  await withPage(browser, { storage: returningUser() }, async (h) => {
    await h.page.evaluate(() => document.querySelector('.device-modal-support [data-velko-path="/indirmeler/"]').click());
    await h.advance(10);
    assert.deepEqual((await h.calls('opener:openUrl')).map((c) => c.args.url), ['https://velkosimracing.com/indirmeler/']);
    assert.equal(await h.page.evaluate(() => document.querySelector('[data-settings-sheet-overlay]').classList.contains('is-open')), false);
  });
});

test('the harness catches a policy violation', async () => {
  await withPage(browser, { storage: returningUser() }, async (h) => {
    await h.page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = 1';
      document.body.append(script);
    });
    await h.advance(10);
    assert.equal(await h.page.evaluate(() => Boolean(window.__inlineRan)), false);
    await assert.rejects(h.assertClean(), /script-src/);
  }, { clean: false });
});
