// The stage's layers: the dialogs, the sheet and the guest spotlight. Every layer opens and closes
// here, so that while one is open the keyboard stays in it (the stage behind is covered, and a control
// reached there by Tab would act unseen), and a closing layer hands the focus back to the control that
// opened it.
import { writeAttr } from './dom.js';

const dialogLayer = (element, region, openClass = 'is-open') => ({ element, region, marks: [[element, openClass]], ariaHidden: true });

// Top down, as the style sheets stack them: the keyboard belongs to the highest open layer.
export const LAYERS = {
  calibrationGuide: dialogLayer('[data-calibration-guide-overlay]', '.calibration-guide-dialog', 'is-visible'),
  firmwareProgress: dialogLayer('[data-firmware-progress-overlay]', '.firmware-progress-dialog', 'is-visible'),
  login: dialogLayer('[data-kavo-login-overlay]', '.kavo-login-panel'),
  welcome: dialogLayer('[data-welcome-overlay]', '.welcome-panel'),
  deviceAbout: dialogLayer('[data-device-modal-overlay]', '.device-about-modal'),
  addDevice: dialogLayer('[data-add-device-overlay]', '.add-device-modal'),
  settingsSheet: dialogLayer('[data-settings-sheet-overlay]', '.settings-sheet'),
  // The guest tip dims the stage around the guest block, and only that block answers.
  guestSpotlight: {
    element: '.guest-profile',
    region: '.guest-profile',
    marks: [['body', 'guest-spotlight'], ['.app-shell', 'guest-spotlight-shell'], ['.guest-profile', 'is-highlighted']],
    ariaHidden: false,
  },
};

const TABBABLE = 'a[href], button, input:not([type="hidden"]), select, textarea, summary, [tabindex], [contenteditable]:not([contenteditable="false"])';

// The control each open layer was opened from, to go back to when it closes.
const openers = new Map();

export function layerElement(name) {
  const layer = LAYERS[name];
  return layer ? document.querySelector(layer.element) : null;
}

function regionOf(name) {
  const el = layerElement(name);
  return el?.matches(LAYERS[name].region) ? el : el?.querySelector(LAYERS[name].region) ?? null;
}

export function isLayerOpen(name) {
  const [selector, openClass] = LAYERS[name]?.marks[0] ?? [];
  return Boolean(selector && document.querySelector(selector)?.classList.contains(openClass));
}

function topOpenLayer() {
  return Object.keys(LAYERS).find(isLayerOpen) ?? null;
}

// Laid out and not hidden by visibility: what Tab itself would stop on (older web views lack checkVisibility).
const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';

function tabbable(root) {
  if (!root) return [];
  return Array.from(root.querySelectorAll(TABBABLE))
    .filter((el) => el.tabIndex >= 0 && !el.disabled && !el.closest('[inert]') && shown(el));
}

const focused = () => (document.activeElement && document.activeElement !== document.body ? document.activeElement : null);

function focusInto(name) {
  const region = regionOf(name);
  if (!region) return;
  if (region.tabIndex >= 0 || region.hasAttribute('tabindex')) region.focus({ preventScroll: true });
  else tabbable(region)[0]?.focus({ preventScroll: true });
}

// Where the focus may go back to: a control still there, shown, usable, and not under an open layer.
function usable(el, top) {
  if (!el?.isConnected || el.disabled || el.closest('[inert], [aria-hidden="true"]') || !shown(el)) return false;
  return top ? Boolean(regionOf(top)?.contains(el)) : true;
}

function firstControl() {
  return tabbable(document.querySelector('.screen.active'))[0] ?? tabbable(document.querySelector('.app-shell'))[0] ?? null;
}

// An opener disabled only for the moment (a run it started is ending) takes the focus back once it
// is usable again, unless the user has moved on from the stand-in meanwhile.
function returnWhenUsable(opener, standIn) {
  const observer = new MutationObserver(() => {
    if (document.activeElement !== standIn || topOpenLayer()) observer.disconnect();
    else if (usable(opener, null)) {
      observer.disconnect();
      opener.focus({ preventScroll: true });
    }
  });
  observer.observe(opener, { attributes: true, attributeFilter: ['disabled'] });
}

export function openLayer(name) {
  const layer = LAYERS[name];
  const el = layerElement(name);
  if (!el) return false;
  if (!isLayerOpen(name)) openers.set(name, focused());
  for (const [selector, openClass] of layer.marks) document.querySelector(selector)?.classList.add(openClass);
  if (layer.ariaHidden) writeAttr(el, 'aria-hidden', 'false');
  // A layer opened beneath a higher one leaves the keyboard where it is.
  const top = topOpenLayer();
  if (!regionOf(top)?.contains(focused())) focusInto(top);
  return true;
}

export function closeLayer(name) {
  const layer = LAYERS[name];
  const el = layerElement(name);
  if (!el) return;
  const wasOpen = isLayerOpen(name);
  const current = focused();
  const hadFocus = !current || Boolean(regionOf(name)?.contains(current));
  for (const [selector, openClass] of layer.marks) document.querySelector(selector)?.classList.remove(openClass);
  if (layer.ariaHidden) writeAttr(el, 'aria-hidden', 'true');
  const opener = openers.get(name);
  openers.delete(name);
  if (!wasOpen || !hadFocus) return;
  const top = topOpenLayer();
  if (usable(opener, top)) opener.focus({ preventScroll: true });
  else if (top) focusInto(top);
  else {
    const standIn = firstControl();
    standIn?.focus({ preventScroll: true });
    if (opener?.isConnected && opener.disabled) returnWhenUsable(opener, standIn ?? document.body);
  }
}

// Tab and Shift+Tab go round the top layer's own controls.
// The page is all the window holds: a Tab past its last control (or Shift+Tab before its first) would
// hand the keyboard to the window, where nothing takes it, and the page would lose the focus. It goes
// round to the other end instead.
function wrapStage(event) {
  const controls = tabbable(document.body);
  const edge = event.shiftKey ? controls[0] : controls[controls.length - 1];
  if (!edge || document.activeElement !== edge) return;
  event.preventDefault();
  (event.shiftKey ? controls[controls.length - 1] : controls[0]).focus();
}

function onKeydown(event) {
  if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
  const top = topOpenLayer();
  if (!top) {
    wrapStage(event);
    return;
  }
  event.preventDefault();
  const controls = tabbable(regionOf(top));
  if (!controls.length) {
    focusInto(top);
    return;
  }
  const at = controls.indexOf(document.activeElement);
  const step = event.shiftKey ? -1 : 1;
  const next = at < 0 ? (event.shiftKey ? controls.length - 1 : 0) : (at + step + controls.length) % controls.length;
  controls[next].focus();
}

// A script or a press that puts the focus behind the top layer has it taken back.
function onFocusIn(event) {
  const top = topOpenLayer();
  if (top && !regionOf(top)?.contains(event.target)) focusInto(top);
}

let installed = false;

export function installLayerKeyboard() {
  if (installed) return;
  installed = true;
  document.addEventListener('keydown', onKeydown, true);
  document.addEventListener('focusin', onFocusIn, true);
}
