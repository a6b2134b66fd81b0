// Frameless window dragging: marked planes let the host drag natively; other empty areas ask for it.
import { isSarvoRuntime, DRAG_REGION_ATTRIBUTE, getSarvoWindow, sarvoInvoke, getSarvoWindowLabel, sarvoStartDragCommand } from './host.js';
import { shouldStartWindowDragFor } from './drag-rules.js';

export function markNativeDragRegion(element) {
  if (!element) return;
  element.setAttribute(DRAG_REGION_ATTRIBUTE, '');
}

function ensureFirstChild(parent, className) {
  let plane = Array.from(parent.children).find((child) => child.classList.contains(className));
  if (!plane) {
    plane = document.createElement('div');
    plane.className = className;
  }
  plane.setAttribute('aria-hidden', 'true');
  if (parent.firstElementChild !== plane) parent.prepend(plane);
  markNativeDragRegion(plane);
  return plane;
}

export function installNativeDragRegions() {
  if (!isSarvoRuntime) return;
  const shell = document.querySelector('.app-shell');
  if (shell) ensureFirstChild(shell, 'app-shell-drag-plane');
  const topbar = document.querySelector('.topbar');
  if (topbar) ensureFirstChild(topbar, 'topbar-drag-region');
  markNativeDragRegion(document.querySelector('.topbar-brand'));
  for (const screen of document.querySelectorAll('.screen')) ensureFirstChild(screen, 'screen-drag-plane');
}

export function shouldStartWindowDrag(event) {
  return shouldStartWindowDragFor({
    desktop: isSarvoRuntime,
    button: event.button,
    target: event.target instanceof Element ? event.target : null,
    markerSelector: `[${DRAG_REGION_ATTRIBUTE}]`,
  });
}

export async function startWindowDrag() {
  try {
    const win = getSarvoWindow();
    if (win && typeof win.startDragging === 'function') {
      await win.startDragging();
    } else if (sarvoInvoke) {
      await sarvoStartDragCommand(getSarvoWindowLabel());
    }
  } catch {
    // A drag that cannot start leaves the window where it is.
  }
}
