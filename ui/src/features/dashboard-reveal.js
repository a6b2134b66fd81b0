// The dashboard's first reveal and the guest-profile spotlight that may follow it.
import { openLayer, closeLayer, isLayerOpen } from '../layers.js';
import { readKavoSessionMode } from './account-session.js';

export const DASHBOARD_REVEAL_MS = 2600;
export const GUEST_SPOTLIGHT_DELAY_MS = 3000;
export const GUEST_SPOTLIGHT_VISIBLE_MS = 5000;
const STARTUP_READY_POLL_MS = 50;
const STARTUP_READY_WAIT_MS = 5200;

const timers = { reveal: null, spotlightDelay: null, spotlightHide: null };
const stopTimer = (name) => {
  clearTimeout(timers[name]);
  timers[name] = null;
};

export function clearGuestSpotlight() {
  stopTimer('spotlightDelay');
  stopTimer('spotlightHide');
  closeLayer('guestSpotlight');
}

export function isGuestSpotlightActive() {
  return isLayerOpen('guestSpotlight');
}

export function showGuestSpotlight() {
  if (readKavoSessionMode() !== 'guest') return;
  stopTimer('spotlightHide');
  openLayer('guestSpotlight');
  timers.spotlightHide = setTimeout(clearGuestSpotlight, GUEST_SPOTLIGHT_VISIBLE_MS);
}

export function triggerDashboardReveal({ guestSpotlight = false } = {}) {
  stopTimer('reveal');
  clearGuestSpotlight();
  const b = document.body;
  b.classList.remove('dashboard-reveal', 'dashboard-revealed');
  void b.offsetWidth;
  b.classList.add('dashboard-reveal');
  timers.reveal = setTimeout(() => {
    timers.reveal = null;
    b.classList.remove('dashboard-reveal');
    b.classList.add('dashboard-revealed');
  }, DASHBOARD_REVEAL_MS);
  if (guestSpotlight) timers.spotlightDelay = setTimeout(showGuestSpotlight, GUEST_SPOTLIGHT_DELAY_MS);
}

export function waitForStartupReady() {
  const ready = () => document.body.classList.contains('startup-ready');
  if (ready()) return Promise.resolve();
  const started = Date.now();
  return new Promise((resolve) => {
    const check = () => {
      if (ready() || Date.now() - started >= STARTUP_READY_WAIT_MS) resolve();
      else setTimeout(check, STARTUP_READY_POLL_MS);
    };
    setTimeout(check, STARTUP_READY_POLL_MS);
  });
}
