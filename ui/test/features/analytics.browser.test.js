import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, closeShared } from '../harness/index.mjs';
import { openFeatures, eventsOf } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

const HOUR = 60 * 60 * 1000;
const summaries = async (h) => eventsOf(await h.calls()).filter((e) => e.eventType === 'usage_summary')
  .map((e) => [e.activeSeconds, e.pullCount]);
const setPulls = (h, value) => h.page.evaluate((v) => { window.__zarnSim.usageCounters[6] = v; }, value);

test('start, connection and the hourly summaries report only what the device counters gained', async () => {
  const h = await openFeatures(browser, { device: {}, answers: { product_analytics_event_record: { value: true } } });
  try {
    await h.advance(700);
    const first = eventsOf(await h.calls());
    assert.deepEqual(first.map((e) => e.eventType), ['app_opened', 'device_connected']);
    assert.equal(first[1].deviceUid !== undefined && first[1].productCode, 'KVRD2C7');
    await h.advance(HOUR);
    // No baseline yet: the counters' whole values.
    assert.deepEqual(await summaries(h), [[360000, 5120]]);
    await setPulls(h, 5125);
    await h.advance(HOUR);
    assert.deepEqual(await summaries(h), [[360000, 5120], [0, 5]]);
    await h.advance(HOUR);
    assert.deepEqual(await summaries(h), [[360000, 5120], [0, 5]], 'nothing gained, nothing sent');
    await setPulls(h, 3);
    await h.advance(HOUR);
    assert.deepEqual((await summaries(h)).at(-1), [0, 3], 'a restarted counter reports its whole value');
    await h.page.evaluate(() => { window.__zarnSim.plugged = false; });
    await h.advance(2000);
    assert.equal(eventsOf(await h.calls()).at(-1).eventType, 'device_disconnected');
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('switching analytics off sends nothing and moves the baseline past the usage while off', async () => {
  const h = await openFeatures(browser, { device: {}, answers: { product_analytics_event_record: { value: true } } });
  try {
    await h.advance(700);
    await h.advance(HOUR);
    const before = (await h.calls('product_analytics_event_record')).length;
    await setPulls(h, 5200);
    await h.page.evaluate(() => document.querySelector('.toggle-switch[data-setting-key="productAnalytics"]').click());
    await h.advance(100);
    await h.page.evaluate(() => { window.__zarnSim.plugged = false; });
    await h.advance(2000);
    assert.equal((await h.calls('product_analytics_event_record')).length, before, 'no event while off');
    const stored = await h.page.evaluate(() => Object.values(JSON.parse(localStorage.getItem('velko-product-usage-baselines-v1'))));
    assert.deepEqual(stored.map((b) => b.pullCount), [5200]);
    // Back on: the pulls made while off are never reported; the reconnect is.
    await h.page.evaluate(() => { window.__zarnSim.plugged = true; });
    await h.page.evaluate(() => document.querySelector('.toggle-switch[data-setting-key="productAnalytics"]').click());
    await h.advance(7000 + HOUR);
    const later = eventsOf(await h.calls()).filter((e) => e.eventType === 'usage_summary').slice(1);
    assert.deepEqual(later.map((e) => [e.activeSeconds, e.pullCount, e.reconnectCount]), [[0, 0, 1]]);
    await h.assertClean();
  } finally {
    await h.close();
  }
});
