// Paints one probe per behaviour: green when it holds, red when it does not.
const paint = (id, ok) => { document.getElementById(id).style.background = ok ? '#00ff00' : '#ff0000'; };
const bridge = window.__SARVO__;
paint('inline', window.__inlineRan !== true && window.__guard === true && window.__splash === true);

let starts = Number(localStorage.getItem('velko-e2e-starts') || '0') + 1;
localStorage.setItem('velko-e2e-starts', String(starts));
// The first start leaves the probe grey; every later one sees the earlier start's value.
if (starts > 1) paint('storage', true);

(async () => {
  if (!bridge || typeof bridge.invoke !== 'function') return paint('bridge', false);
  try {
    const maximized = await bridge.invoke('aspect_maximize_state');
    let refused = false;
    try { await bridge.invoke('plugin:window|set_title', { title: 'x' }); } catch { refused = true; }
    let unknown = false;
    try { await bridge.invoke('Aspect_maximize_state'); } catch { unknown = true; }
    paint('bridge', maximized === false && refused && unknown);
  } catch {
    paint('bridge', false);
  }
  // "m" toggles the aspect-maximize, as the page's maximize button does; "q" quits, as the page
  // does once it has handled a close request; "c" calls a command back to back for two seconds and
  // paints the longest answer's time as the colour #NNMMMM: NN the count of such runs, MMMM the
  // milliseconds (red when a call failed). The script judges it against a run of its own beside it.
  let runs = 0;
  document.addEventListener('keydown', (event) => {
    if (event.key === 'c') {
      runs += 1;
      (async () => {
        let longest = 0;
        for (const end = performance.now() + 2000; performance.now() < end; ) {
          const start = performance.now();
          await bridge.invoke('aspect_maximize_state');
          longest = Math.max(longest, performance.now() - start);
        }
        const hex = (value, digits) => Math.min(Math.round(value), 16 ** digits - 1).toString(16).padStart(digits, '0');
        document.getElementById('command').style.background = `#${hex(runs, 2)}${hex(longest, 4)}`;
      })().catch(() => paint('command', false));
    }
    if (event.key === 'm') bridge.invoke('toggle_aspect_maximize').catch(() => {});
    if (event.key === 'q') bridge.invoke('quit_app').catch(() => {});
  });
  // A page-drawn drag area: it asks for the move itself, as the page's title bar does.
  document.getElementById('drag-called').addEventListener('mousedown', () => {
    bridge.invoke('start_window_drag').catch(() => {});
  });
  let events = 0;
  await bridge.event.listen('axis-safe-close-requested', () => {
    events += 1;
    paint('close', events === 1);
  });
})();
