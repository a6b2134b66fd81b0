// The settings sheet: a titled dialog whose body the caller builds.
import { openLayer, closeLayer, layerElement } from './layers.js';

// `body` is a DOM node or a list of nodes (text goes in as text) built by the caller.
export function openSettingsSheet(title, body) {
  const layer = layerElement('settingsSheet');
  if (!layer) return;
  const titleEl = layer.querySelector('[data-settings-sheet-title]');
  const bodyEl = layer.querySelector('[data-settings-sheet-body]');
  if (titleEl) titleEl.textContent = String(title ?? '');
  if (bodyEl) {
    if (Array.isArray(body)) bodyEl.replaceChildren(...body);
    else if (body) bodyEl.replaceChildren(body);
    else bodyEl.replaceChildren();
  }
  openLayer('settingsSheet');
}

export function closeSettingsSheet() {
  closeLayer('settingsSheet');
}
