// Small DOM helpers for writing texts; outside text always goes in as text, never as markup.
// A value already in place is not written again: every write costs a style pass and a repaint, and
// the status poll repeats most of them unchanged.
export const $ = (selector, root = document) => root.querySelector(selector);
export const $$ = (selector, root = document) => Array.from(root.querySelectorAll(selector));

// A new element with its class (or none) and children; text children go in as text nodes.
export function element(tag, className, ...children) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  el.append(...children);
  return el;
}

// A view drawn from everything it shows, given as one key, is drawn again only when the key changes:
// the status poll asks every view of the device for its drawing every 1.8 s, most often unchanged.
const drawnKeys = new Map();
export function drawWhenChanged(view, key, draw) {
  if (drawnKeys.get(view) === key) return;
  drawnKeys.set(view, key);
  draw();
}

export function writeText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

export function writeAttr(el, attribute, value) {
  if (el.getAttribute(attribute) !== String(value)) el.setAttribute(attribute, value);
}

export function setText(selector, text) {
  for (const el of $$(selector)) writeText(el, text);
}

export function setAttr(selector, attribute, value) {
  for (const el of $$(selector)) writeAttr(el, attribute, value);
}

export function setRow(controlSelector, title, description) {
  const control = $(controlSelector);
  const row = control?.closest('.settings-row');
  if (!row) return;
  const strong = row.querySelector('strong');
  if (strong) writeText(strong, title);
  const span = row.querySelector('div span');
  if (span) writeText(span, description);
}

export function setActionText(action, text) {
  for (const button of $$(`[data-settings-action="${action}"]`)) {
    writeText(button, text);
    writeAttr(button, 'data-original-label', text);
  }
}

// The joined text of an element's own text nodes.
function ownText(el) {
  let text = '';
  for (const node of el.childNodes) if (node.nodeType === Node.TEXT_NODE) text += node.data;
  return text;
}

// Whether `icon` (or nothing, when null) is the element's only child element, at child `index` (-1: the last).
function onlyElementIs(el, icon, index) {
  const elements = el.children;
  if (!icon) return elements.length === 0;
  const nodes = el.childNodes;
  return elements.length === 1 && nodes[index < 0 ? nodes.length - 1 : index] === icon;
}

export function setButtonTextPreserveIcon(selector, text, iconSelector) {
  for (const el of $$(selector)) {
    const icon = el.querySelector(iconSelector);
    if (onlyElementIs(el, icon, -1) && ownText(el) === (icon ? `${text} ` : text)) continue;
    el.replaceChildren(document.createTextNode(text));
    if (icon) el.append(' ', icon);
  }
}

export function setButtonTextWithLeadingIcon(selector, text, iconSelector) {
  for (const el of $$(selector)) {
    const icon = el.querySelector(iconSelector);
    if (onlyElementIs(el, icon, 0) && ownText(el) === text) continue;
    el.replaceChildren();
    if (icon) el.append(icon);
    el.append(text);
  }
}

export function setLineWithDot(target, text) {
  const lines = typeof target === 'string' ? $$(target) : target ? [target] : [];
  for (const line of lines) {
    const dot = line.querySelector('.dot');
    const nodes = line.childNodes;
    if (dot && nodes.length === 3 && nodes[0] === dot && nodes[1].data === ' ' && nodes[2].data === text) continue;
    line.replaceChildren();
    if (dot) line.append(dot, ' ');
    line.append(text);
  }
}
