// Small DOM helpers for writing texts; outside text always goes in as text, never as markup.
export const $ = (selector, root = document) => root.querySelector(selector);
export const $$ = (selector, root = document) => Array.from(root.querySelectorAll(selector));

// A new element with its class (or none) and children; text children go in as text nodes.
export function element(tag, className, ...children) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  el.append(...children);
  return el;
}

export function setText(selector, text) {
  for (const el of $$(selector)) el.textContent = text;
}

export function setAttr(selector, attribute, value) {
  for (const el of $$(selector)) el.setAttribute(attribute, value);
}

export function setRow(controlSelector, title, description) {
  const control = $(controlSelector);
  const row = control?.closest('.settings-row');
  if (!row) return;
  const strong = row.querySelector('strong');
  if (strong) strong.textContent = title;
  const span = row.querySelector('div span');
  if (span) span.textContent = description;
}

export function setActionText(action, text) {
  for (const button of $$(`[data-settings-action="${action}"]`)) {
    button.textContent = text;
    button.dataset.originalLabel = text;
  }
}

export function setButtonTextPreserveIcon(selector, text, iconSelector) {
  for (const el of $$(selector)) {
    const icon = el.querySelector(iconSelector);
    el.replaceChildren(document.createTextNode(text));
    if (icon) el.append(' ', icon);
  }
}

export function setButtonTextWithLeadingIcon(selector, text, iconSelector) {
  for (const el of $$(selector)) {
    const icon = el.querySelector(iconSelector);
    el.replaceChildren();
    if (icon) el.append(icon);
    el.append(text);
  }
}

export function setLineWithDot(target, text) {
  const lines = typeof target === 'string' ? $$(target) : target ? [target] : [];
  for (const line of lines) {
    const dot = line.querySelector('.dot');
    line.replaceChildren();
    if (dot) line.append(dot, ' ');
    line.append(text);
  }
}
