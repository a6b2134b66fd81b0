// Opening and closing the stage's layers (dialogs and sheets).
import { writeAttr } from './dom.js';
export function openLayer(layer, dialogSelector) {
  if (!layer) return;
  layer.classList.add(layer.matches('.calibration-guide-overlay, .firmware-progress-overlay') ? 'is-visible' : 'is-open');
  layer.setAttribute('aria-hidden', 'false');
  const dialog = dialogSelector ? layer.querySelector(dialogSelector) : layer.querySelector('[role="dialog"]');
  dialog?.focus({ preventScroll: true });
}

export function closeLayer(layer) {
  if (!layer) return;
  layer.classList.remove('is-open', 'is-visible');
  writeAttr(layer, 'aria-hidden', 'true');
}

export function isLayerOpen(selector, openClass = 'is-open') {
  return Boolean(document.querySelector(selector)?.classList.contains(openClass));
}
