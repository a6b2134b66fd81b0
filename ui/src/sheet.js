// The settings sheet: a titled dialog whose body the caller builds.
import { openLayer, closeLayer } from './layers.js';

const overlay = () => document.querySelector('[data-settings-sheet-overlay]');

// `body` is a DOM node or a list of nodes built by the caller; a string is taken as markup, so
// callers must only pass markup made from the page's own table texts or escaped values.
export function openSettingsSheet(title, body) {
  const layer = overlay();
  if (!layer) return;
  const titleEl = layer.querySelector('[data-settings-sheet-title]');
  const bodyEl = layer.querySelector('[data-settings-sheet-body]');
  if (titleEl) titleEl.textContent = String(title ?? '');
  if (bodyEl) {
    if (typeof body === 'string') bodyEl.innerHTML = body;
    else if (Array.isArray(body)) bodyEl.replaceChildren(...body);
    else if (body) bodyEl.replaceChildren(body);
    else bodyEl.replaceChildren();
  }
  openLayer(layer, '.settings-sheet');
}

export function closeSettingsSheet() {
  closeLayer(overlay());
}

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(value) {
  return String(value ?? '').replace(/[&<>"']/g, (ch) => HTML_ESCAPES[ch]);
}
