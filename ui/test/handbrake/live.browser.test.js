import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser, closeShared, picturesFolder } from '../harness/index.mjs';
import { openWithHandbrake, CMD } from './support.mjs';

const press = (h, selector, key) => h.page.evaluate(([s, k]) => {
  document.querySelector(s).dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
}, [selector, key]);

const screens = picturesFolder();

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await closeShared(browser); });

test('desktop: live loop, lever sweep, unplug and reconnect', async () => {
  const h = await openWithHandbrake(browser, { device: { deadzone: 0, replyDelayMs: 2 } });
  try {
    await h.advance(300);
    await h.openHandbrakeScreen();
    const enteredAt = await h.page.evaluate(() => Date.now());
    await h.advance(2000);
    const calls = await h.calls('zarn_command', 'zarn_read_status');
    const onScreen = calls.filter((c) => c.at > enteredAt + 100);
    assert.equal(onScreen.filter((c) => c.command === 'zarn_read_status').length, 0, 'no status reads on the handbrake screen');
    const reads = onScreen.filter((c) => c.command === 'zarn_command');
    assert.ok(reads.length > 40, `live reads: ${reads.length}`);
    assert.ok(reads.every((c) => c.args.cmd === CMD.sensor && c.args.timeoutMs === 90 && c.args.payload.length === 0));
    const gaps = reads.slice(1).map((c, i) => c.at - reads[i].at);
    assert.ok(gaps.every((gap) => gap >= 33 && gap <= 40), `read gaps ${[...new Set(gaps)]}`);

    for (const [angle, percent] of [[1000, 0], [1512, 50], [2024, 100]]) {
      await h.sim((a) => { window.__zarnSim.lever = a; }, angle);
      await h.advance(100);
      assert.equal(await h.text('[data-curve-live-tooltip]'), `Ham ${percent} → Eğri ${percent}`);
      const cx = Number(await h.page.locator('[data-curve-live-point]').getAttribute('cx'));
      assert.ok(Math.abs(cx - (45 + percent * 2.47)) < 0.1, `live point x at ${percent} %: ${cx}`);
      await h.page.locator('.axis-settings-card').screenshot({ path: path.join(screens, `live-${percent}.png`), animations: 'disabled' });
    }

    await h.sim(() => { window.__zarnSim.plugged = false; });
    const lostAt = await h.page.evaluate(() => Date.now());
    await h.advance(200);
    assert.equal(await h.text('[data-zarn-connection]'), 'Bağlı değil');
    await h.sim(() => { window.__zarnSim.plugged = true; });
    await h.advance(1500);
    const after = (await h.calls('zarn_read_status', 'zarn_command')).filter((c) => c.at > lostAt + 60);
    const reconnect = after.find((c) => c.command === 'zarn_read_status' && c.at - lostAt >= 1200);
    assert.ok(reconnect && reconnect.at - lostAt < 1300, 'the reconnect reads the status 1,200 ms after the loss');
    assert.equal(await h.text('[data-zarn-connection]'), 'Bağlı');
    const resumed = after.filter((c) => c.command === 'zarn_command' && c.args.cmd === CMD.sensor);
    assert.ok(resumed.length > 5, 'the live loop resumed');
    // A status read that finds the device first brings the live loop back before the reconnect does.
    assert.ok(resumed[0].at <= reconnect.at + 40, 'the live loop is back by the reconnect at the latest');
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('browser: the live loop reads through WebHID and reconnects after an unplug', async () => {
  const h = await openWithHandbrake(browser, { mode: 'browser', device: { deadzone: 0, replyDelayMs: 2 } });
  try {
    await h.advance(1500);
    await h.openHandbrakeScreen();
    await h.advance(1000);
    const log = await h.hidLog();
    assert.ok(log.length > 20);
    assert.ok(log.every((r) => r.reportId === 2 && r.bytes.length === 64));
    await h.sim((a) => { window.__zarnSim.lever = a; }, 1512);
    await h.advance(100);
    assert.equal(await h.text('[data-curve-live-tooltip]'), 'Ham 50 → Eğri 50');
    await h.page.evaluate(() => { window.__zarnSim.plugged = false; window.__velkoHid.disconnect(0); });
    await h.advance(100);
    assert.equal(await h.text('[data-zarn-connection]'), 'Bağlı değil');
    await h.page.evaluate(() => { window.__zarnSim.plugged = true; window.__velkoHid.connect(0); });
    await h.advance(1300);
    assert.equal(await h.text('[data-zarn-connection]'), 'Bağlı');
    const before = (await h.hidLog()).length;
    await h.advance(500);
    assert.ok((await h.hidLog()).length > before + 5, 'the live loop resumed');
    await h.assertClean();
  } finally {
    await h.close();
  }
});

test('browser: report id 0 without report id 2, and a timed-out read does not stall the queue', async () => {
  const device = {
    vendorId: 0x887f, productId: 0xc600, productName: 'Zarn Handbrake',
    collections: [{ usagePage: 0xff00, usage: 0x01, inputReports: [{ reportId: 0 }], outputReports: [{ reportId: 0 }] }],
  };
  const h = await openWithHandbrake(browser, { mode: 'browser', hid: { devices: [device], granted: true } });
  try {
    await h.advance(1500);
    await h.openHandbrakeScreen();
    await h.advance(300);
    assert.ok((await h.hidLog()).every((r) => r.reportId === 0));
    // One read goes unanswered: the page marks the loss, and 1,200 ms later the queue carries the reconnect.
    await h.sim(() => { window.__zarnSim.faults.silent = new Set([0x01]); });
    await h.advance(150);
    assert.equal(await h.text('[data-zarn-connection]'), 'Bağlı değil');
    await h.sim(() => { window.__zarnSim.faults.silent = new Set(); });
    const from = (await h.hidLog()).length;
    await h.advance(1400);
    const after = (await h.hidLog()).slice(from).map((r) => r.bytes[0]);
    assert.deepEqual(after.slice(0, 5), [0x10, 0x44, 0x47, 0x49, 0x11], 'the reconnect runs its commands in order');
    assert.equal(await h.text('[data-zarn-connection]'), 'Bağlı');
    await h.assertClean();
  } finally {
    await h.close();
  }
});

// The live read-out is drawn again only when what it shows from changed; with the lever held still, a
// change of curve or dead zone must still move the live point and its tooltip.
const STILL_LEVER_CHANGES = [
  {
    name: 'a curve profile',
    run: (h) => h.page.evaluate(() => document.querySelector('[data-curve-profile="aggressive"]').click()),
    tooltip: 'Ham 50 → Eğri 81',
    point: ['157.8', '65.7'],
  },
  {
    name: 'the dead zone',
    run: (h) => press(h, '[data-deadzone-handle="start"]', 'End'),
    tooltip: 'Ham 50 → Eğri 28',
    point: ['115.6', '156.8'],
  },
];

for (const c of STILL_LEVER_CHANGES) {
  test(`desktop: with the lever still, ${c.name} moves the live point`, async () => {
    const h = await openWithHandbrake(browser, { device: { leverAngle: 1512 } });
    try {
      await h.advance(1500);
      await h.openHandbrakeScreen();
      await h.advance(200);
      const point = () => h.page.locator('[data-curve-live-point]').evaluate((el) => [el.getAttribute('cx'), el.getAttribute('cy')]);
      assert.equal(await h.text('[data-curve-live-tooltip]'), 'Ham 50 → Eğri 45');
      assert.deepEqual(await point(), ['157.8', '127.6']);
      await c.run(h);
      await h.advance(200);
      assert.equal(await h.text('[data-curve-live-tooltip]'), c.tooltip);
      assert.deepEqual(await point(), c.point);
      await h.assertClean();
    } finally {
      await h.close();
    }
  });
}

// About 28 replies a second: with the lever still, a reply must change nothing on the page, or every
// one of them has the page laid out and painted again.
for (const mode of ['desktop', 'browser']) {
  test(`${mode}: with the lever still the live loop writes nothing to the page`, async () => {
    const h = await openWithHandbrake(browser, { mode, device: { replyDelayMs: 2 } });
    try {
      await h.advance(1500);
      // Timers' runs, counted: a timer that draws the same frame again costs a wake-up and a frame.
      await h.page.evaluate(() => {
        window.__intervalRuns = 0;
        const setIntervalBefore = window.setInterval;
        window.setInterval = (fn, ms, ...args) => setIntervalBefore(() => { window.__intervalRuns += 1; fn(...args); }, ms);
      });
      const intervalRuns = () => h.page.evaluate(() => window.__intervalRuns);
      await h.openHandbrakeScreen();
      // Past the frame's own one-off changes after start (reveal, guest spotlight).
      await h.advance(9000);
      await h.watchWrites();
      const runsBefore = await intervalRuns();
      const readsBefore = (await h.sim(() => window.__zarnSim.log.length));
      await h.advance(1000);
      const reads = (await h.sim(() => window.__zarnSim.log.length)) - readsBefore;
      assert.ok(reads > 20, `live reads in a second: ${reads}`);
      const writes = await h.pageWrites();
      assert.deepEqual([...new Set(writes)], [], `${writes.length} writes`);
      assert.equal(await intervalRuns() - runsBefore, 0, 'a timer ran with nothing to draw');
      // The lever moves: the live values and the scope's wave follow; once still, the trace goes flat.
      await h.sim(() => { window.__zarnSim.lever = 1512; });
      await h.advance(100);
      const moved = await h.pageWrites();
      assert.ok(moved.some((w) => w.includes('data-curve-live-point') || w.startsWith('attributes cx')), moved.join('\n'));
      const wave = () => h.page.locator('[data-pellor-wave]').first().getAttribute('points');
      assert.notEqual(await wave(), '0,11 64,11');
      await h.advance(1500);
      assert.equal(await wave(), '0.0,11.0 2.8,11.0 5.6,11.0 8.3,11.0 11.1,11.0 13.9,11.0 16.7,11.0 19.5,11.0 22.3,11.0 25.0,11.0 27.8,11.0 30.6,11.0 33.4,11.0 36.2,11.0 39.0,11.0 41.7,11.0 44.5,11.0 47.3,11.0 50.1,11.0 52.9,11.0 55.7,11.0 58.4,11.0 61.2,11.0 64.0,11.0');
      const runsStill = await intervalRuns();
      await h.advance(1000);
      assert.equal(await intervalRuns() - runsStill, 0, 'the scope kept drawing a flat trace');
      await h.assertClean();
    } finally {
      await h.close();
    }
  });
}

// On the handbrake screen, past the frame's own one-off changes after start (reveal, guest spotlight).
const settleOnHandbrakeScreen = async (h) => {
  await h.advance(300);
  await h.openHandbrakeScreen();
  await h.advance(9000);
};

// The lever swept back and forth for `ms` of the page clock.
const moveLever = async (h, ms) => {
  await h.page.evaluate(() => {
    let step = 0;
    window.__leverSweep = setInterval(() => { window.__zarnSim.lever = 1000 + ((step += 1) % 24) * 40; }, 20);
  });
  await h.advance(ms);
  await h.page.evaluate(() => clearInterval(window.__leverSweep));
};

// Without compositing WebKit paints each rendering update's changes as one rectangle around them all, so
// a scope frame drawn in the update of a live redraw repaints the screen between the sensor panel and
// the chart. An update paints what tasks wrote since the last one and what its animation-frame
// callbacks write.
test('desktop: with the lever moving, the scope draws in animation frames of its own', async () => {
  const h = await openWithHandbrake(browser, { device: { replyDelayMs: 2 } });
  try {
    await settleOnHandbrakeScreen(h);
    await h.page.evaluate(() => {
      const log = window.__frameLog = [];
      const part = (r) => {
        const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
        return el?.closest('[data-pellor-scope]') ? 'scope' : 'live';
      };
      // An attribute written with the value it had changes nothing on the screen.
      const changes = (records) => records.filter((r) => r.type !== 'attributes' || r.oldValue !== r.target.getAttribute(r.attributeName));
      const observer = new MutationObserver((records) => { for (const r of changes(records)) log.push(['task', part(r)]); });
      observer.observe(document, { subtree: true, attributes: true, attributeOldValue: true, childList: true, characterData: true });
      // Every callback of one frame is given the frame's time, whatever order they run in.
      const raf = window.requestAnimationFrame.bind(window);
      const frame = (t) => { log.push(['frame', null, t]); raf(frame); };
      raf(frame);
      window.requestAnimationFrame = (fn) => raf((t) => {
        fn(t);
        for (const r of changes(observer.takeRecords())) log.push(['callback', part(r), t]);
      });
    });
    const from = await h.sim(() => window.__zarnSim.log.length);
    await moveLever(h, 3000);
    const log = await h.page.evaluate(() => window.__frameLog);
    // What the run could draw: each sensor reading of the moving lever is one live redraw to make and
    // about one scope frame (its timer ticks at the reading's pace).
    const readings = await h.sim((f) => window.__zarnSim.log.slice(f).filter((e) => e.cmd === 0x01).length, from);
    // Writes of tasks go to the next update, writes of its callbacks to the update that ran them.
    const updates = [];
    const byTime = new Map();
    let coming = new Set();
    const update = (t) => {
      if (!byTime.has(t)) {
        byTime.set(t, coming);
        updates.push(coming);
        coming = new Set();
      }
      return byTime.get(t);
    };
    for (const [kind, part, t] of log) {
      if (kind === 'task') coming.add(part);
      else if (kind === 'frame') update(t);
      else update(t).add(part);
    }
    const count = (part) => updates.filter((u) => u.has(part)).length;
    assert.ok(readings > 0, 'the lever was read');
    assert.ok(count('live') > 0.7 * readings, `updates with a live redraw: ${count('live')} for ${readings} readings`);
    assert.ok(count('scope') > 0.7 * readings, `updates with a scope frame: ${count('scope')} for ${readings} readings`);
    // A scope frame waits for an update without a live redraw for at most two updates; a loaded machine
    // that lands replies in three updates running draws the third with both, never an earlier one.
    const drewBothEarly = updates.filter((u, i) => u.size === 2 && !(updates[i - 1]?.has('live') && updates[i - 2]?.has('live')));
    assert.equal(drewBothEarly.length, 0, 'updates that drew both before the scope had waited two');
    await h.assertClean();
  } finally {
    await h.close();
  }
});

// For the same reason, everything the live redraw changes that the screen shows must lie in the chart:
// one changing box elsewhere, such as a visually hidden line for screen readers beside the chart,
// widens every live repaint to reach it.
test('desktop: with the lever moving, the live redraw repaints only the chart', async () => {
  const h = await openWithHandbrake(browser, { device: { replyDelayMs: 2 } });
  try {
    await settleOnHandbrakeScreen(h);
    await h.page.evaluate(() => {
      const changed = window.__changed = new Map();
      // Attributes the screen does not show, and a style that changed only custom properties, which
      // show through the properties that read them.
      const declarations = (text) => new Set(String(text ?? '').split(';').map((d) => d.trim()).filter(Boolean));
      const styleChanges = (r) => {
        const before = declarations(r.oldValue);
        const after = declarations(r.target.getAttribute('style'));
        return [...before, ...after].filter((d) => !(before.has(d) && after.has(d)));
      };
      const unpainted = (r) => r.attributeName.startsWith('aria-')
        || (r.attributeName === 'style' && styleChanges(r).every((d) => d.startsWith('--')));
      new MutationObserver((records) => {
        for (const r of records) {
          if (r.type === 'attributes' && (unpainted(r) || r.oldValue === r.target.getAttribute(r.attributeName))) continue;
          const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
          if (el && !el.closest('[data-pellor-scope]')) changed.set(el, `${r.type} ${r.attributeName ?? ''} on ${el.tagName.toLowerCase()}.${el.getAttribute('class') ?? ''}`);
        }
      }).observe(document, { subtree: true, attributes: true, attributeOldValue: true, childList: true, characterData: true });
    });
    await moveLever(h, 1500);
    const outside = await h.page.evaluate(() => {
      const chart = [document.querySelector('.curve-chart'), document.querySelector('[data-curve-live-tooltip]')]
        .map((el) => el.getBoundingClientRect());
      const left = Math.min(...chart.map((r) => r.left)) - 4;
      const top = Math.min(...chart.map((r) => r.top)) - 4;
      const right = Math.max(...chart.map((r) => r.right)) + 4;
      const bottom = Math.max(...chart.map((r) => r.bottom)) + 4;
      const shown = (r) => r.width > 0 && r.height > 0 && r.right > 0 && r.bottom > 0 && r.left < innerWidth && r.top < innerHeight;
      return [...window.__changed].filter(([el]) => [...el.getClientRects()].some((r) => shown(r)
        && (r.left < left || r.top < top || r.right > right || r.bottom > bottom))).map(([, what]) => what);
    });
    assert.ok((await h.page.evaluate(() => window.__changed.size)) > 3, 'the live redraw changed the chart');
    assert.deepEqual(outside, []);
    await h.assertClean();
  } finally {
    await h.close();
  }
});
