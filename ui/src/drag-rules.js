// Which presses move the window. DOM-free apart from `closest` on the pressed element.
export const NO_DRAG_SELECTOR = [
  'button', 'input', 'textarea', 'select', 'a', 'label', '[role="button"]', '[data-point-index]',
  '.curve-chart', '.side-card', '.device-card', '.updates-card', '.pellor-banner', '.pellor-status',
  '.support-card', '.handbrake-mode-panel', '.axis-settings-card', '.zarn-axis-gauge', '.settings-nav-panel',
  '.settings-content', '.store-coming-soon', '.sidebar', '.topbar-tools', '.welcome-overlay',
  '.kavo-login-overlay', '.add-device-overlay', '.device-about-overlay', '.settings-sheet-overlay',
].join(',');

export const DRAG_AREA_SELECTOR = '.app-shell, .workspace, .screen, .topbar, .product-stage, .product-title-block';

export function shouldStartWindowDragFor({ desktop, button, target, markerSelector }) {
  if (!desktop || button !== 0) return false;
  if (!target || typeof target.closest !== 'function') return false;
  if (target.closest(markerSelector)) return false;
  if (target.closest(NO_DRAG_SELECTOR)) return false;
  return Boolean(target.closest(DRAG_AREA_SELECTOR));
}
