import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared } from '../harness/index.mjs';
import { openFeatures } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

// Every status poll reports the device again; when nothing changed, the page must not be rewritten
// (each write costs a style pass and a repaint, several times a minute, all day).
test('status polls that change nothing write nothing to the updates card, the sidebar or the device dialog', async () => {
  const h = await openFeatures(browser, { device: {} });
  try {
    await h.advance(5000);
    await h.page.evaluate(() => {
      window.__writes = [];
      const watched = ['.updates-card', '.sidebar', '[data-device-modal-overlay]'];
      new MutationObserver((records) => {
        for (const record of records) {
          const node = record.target.nodeType === Node.ELEMENT_NODE ? record.target : record.target.parentElement;
          const where = watched.find((selector) => node?.closest(selector));
          if (where) window.__writes.push(`${where} ${node.tagName.toLowerCase()}.${node.className} ${record.type} ${record.attributeName ?? ''}`.trim());
        }
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await h.advance(5400);  // three polls
    assert.ok((await h.calls('zarn_read_status')).length >= 3, 'the status was not polled');
    assert.deepEqual([...new Set(await h.page.evaluate(() => window.__writes))], []);
  } finally {
    await h.close();
  }
});
