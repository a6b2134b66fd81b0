// The page's layout rules, checked on whatever is on screen; runs inside the page (Chromium or the
// program's own WebKit window) and answers the faults as text.
// - no text is clipped: its box or an ancestor that clips cuts it off, unless that box scrolls or
//   ends the text with an ellipsis;
// - no text of a control runs over the control's knob or icon;
// - a text in a row beside buttons keeps to one line and clear of them;
// - nothing of a card is drawn outside the card;
// - with `scrollbars`, a box whose content overflows shows its scrollbar (headless Chromium hides
//   every scrollbar, so only a real window can be asked this).
export function pageLayoutFaults({ scrollbars = false } = {}) {
  const CARDS = [
    '.kavo-banner', '.pellor-banner', '.device-card', '.updates-card', '.store-coming-soon', '.settings-nav-panel',
    '.settings-content', '.handbrake-mode-panel', '.axis-settings-card', '.sidebar', '.topbar',
    '.add-device-modal', '.device-about-modal', '.settings-sheet', '.settings-notice',
  ].join(',');
  const CONTROLS = 'button, .toggle-switch, .update-line';
  const SLACK = 1;
  const faults = [];
  const style = (el) => getComputedStyle(el);
  const name = (el) => {
    const cls = typeof el.className === 'string' && el.className.trim() ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
    const marks = Array.from(el.attributes).filter((a) => a.name.startsWith('data-')).map((a) => `[${a.name}${a.value ? `=${a.value}` : ''}]`).join('');
    return `${el.tagName.toLowerCase()}${cls}${marks}`;
  };
  const shown = (el) => {
    for (let node = el; node && node !== document.documentElement; node = node.parentElement) {
      const s = style(node);
      if (s.display === 'none' || s.visibility === 'hidden' || Number(s.opacity) === 0 || node.hidden || node.inert) return false;
      // Text for screen readers only, clipped away on purpose.
      if (s.clip && s.clip !== 'auto') return false;
    }
    return el.getClientRects().length > 0;
  };
  const clips = (s) => s.overflowX !== 'visible' || s.overflowY !== 'visible';
  const scrolls = (s) => ['auto', 'scroll'].includes(s.overflowY) || ['auto', 'scroll'].includes(s.overflowX);
  const textRects = (el) => {
    const rects = [];
    for (const node of el.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE || !node.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      rects.push(...Array.from(range.getClientRects()).filter((r) => r.width > 0 && r.height > 0));
    }
    return rects;
  };
  const outside = (inner, outer) => inner.left < outer.left - SLACK || inner.right > outer.right + SLACK
    || inner.top < outer.top - SLACK || inner.bottom > outer.bottom + SLACK;
  const overlaps = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > SLACK
    && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > SLACK;

  const texts = Array.from(document.querySelectorAll('body *')).filter((el) => textRects(el).length && shown(el));
  for (const el of texts) {
    const label = `"${el.textContent.trim().slice(0, 40)}"`;
    // Clipped by the text's own box or by an ancestor that clips, unless that box scrolls or ends the
    // text with an ellipsis.
    for (let box = el; box && box !== document.body; box = box.parentElement) {
      const s = style(box);
      if (!clips(s)) continue;
      if (scrolls(s) || s.textOverflow === 'ellipsis') break;
      const r = box.getBoundingClientRect();
      if (textRects(el).some((t) => outside(t, r))) {
        faults.push(`clipped: ${label} in ${name(el)} by ${name(box)}`);
        break;
      }
    }
    // Over a knob or an icon of its control.
    const control = el.closest(CONTROLS);
    if (control) {
      const marks = Array.from(control.querySelectorAll('b, i, svg, img, .dot, .radio-mark, .campaign-arrow'))
        .filter((m) => m !== el && !m.contains(el) && !el.contains(m) && shown(m));
      for (const mark of marks) {
        const box = mark.getBoundingClientRect();
        if (textRects(el).some((t) => overlaps(t, box))) faults.push(`over its ${name(mark)}: ${label} in ${name(control)}`);
      }
    }
  }
  // A text in a row beside buttons (a status beside its actions): one line, clear of every button.
  for (const el of texts) {
    const row = el.parentElement;
    if (!row || el.closest(CONTROLS)) continue;
    const rs = style(row);
    if (!rs.display.includes('flex') || !rs.flexDirection.startsWith('row')) continue;
    const buttons = Array.from(row.children).filter((c) => c !== el && c.matches('button') && shown(c));
    if (!buttons.length) continue;
    const label = `"${el.textContent.trim().slice(0, 40)}"`;
    const lines = new Set(textRects(el).map((t) => Math.round(t.top)));
    if (lines.size > 1) faults.push(`wraps beside buttons: ${label} in ${name(row)}`);
    for (const button of buttons) {
      if (textRects(el).some((t) => overlaps(t, button.getBoundingClientRect()))) faults.push(`over ${name(button)}: ${label}`);
    }
  }
  // Cards hold everything they draw, except what scrolls inside a part of them that clips.
  for (const card of document.querySelectorAll(CARDS)) {
    // A card that scrolls holds its content by scrolling it.
    if (!shown(card) || scrolls(style(card))) continue;
    const frame = card.getBoundingClientRect();
    for (const el of card.querySelectorAll('*')) {
      if (!shown(el)) continue;
      let clipped = false;
      for (let box = el.parentElement; box && box !== card; box = box.parentElement) {
        if (clips(style(box))) { clipped = true; break; }
      }
      if (clipped) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      if (outside(r, frame)) faults.push(`outside its card ${name(card)}: ${name(el)}`);
    }
    if (clips(style(card)) && card.scrollHeight > card.clientHeight + SLACK) faults.push(`content cut off by its card: ${name(card)}`);
  }
  if (scrollbars) {
    for (const el of document.querySelectorAll('body *')) {
      if (!shown(el)) continue;
      const s = style(el);
      const bar = {
        y: el.offsetWidth - el.clientWidth - parseFloat(s.borderLeftWidth) - parseFloat(s.borderRightWidth),
        x: el.offsetHeight - el.clientHeight - parseFloat(s.borderTopWidth) - parseFloat(s.borderBottomWidth),
      };
      const over = { y: el.scrollHeight > el.clientHeight + SLACK, x: el.scrollWidth > el.clientWidth + SLACK };
      for (const axis of ['y', 'x']) {
        const overflow = axis === 'y' ? s.overflowY : s.overflowX;
        if (['auto', 'scroll'].includes(overflow) && over[axis] && bar[axis] < SLACK) {
          faults.push(`overflows with no scrollbar shown (${axis}): ${name(el)}`);
        }
      }
    }
  }
  return Array.from(new Set(faults));
}
