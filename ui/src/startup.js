// First start shows the splash, then reveals the shell; a returning user gets the shell at once.
import { SPLASH_FALLBACK_MS, SPLASH_LOGO_HOLD_MS, STARTUP_PENDING_CLEAR_MS } from './config.js';
import { hasCompletedOnboarding } from './features/onboarding.js';

const startupHooks = { promptWelcome: null };

// The welcome gate belongs to the account screens; they register here when present.
export function setStartupHooks(hooks) {
  Object.assign(startupHooks, hooks);
}

function splash() {
  const api = window.VelkoSplash;
  return api && typeof api.play === 'function' ? api : null;
}

export function revealStartupShell() {
  const body = document.body;
  if (!hasCompletedOnboarding()) startupHooks.promptWelcome?.();
  body.classList.add('startup-ready');
  setTimeout(() => {
    body.classList.remove('startup-pending');
    if (!hasCompletedOnboarding()) startupHooks.promptWelcome?.();
  }, STARTUP_PENDING_CLEAR_MS);
}

// Answers whether the splash is playing.
export function startStartupSplash() {
  const body = document.body;
  if (!body.classList.contains('startup-pending')) return false;
  if (hasCompletedOnboarding()) {
    splash()?.destroy?.();
    body.classList.add('startup-ready', 'dashboard-revealed');
    body.classList.remove('startup-pending');
    return false;
  }
  const api = splash();
  if (!api) {
    revealStartupShell();
    return false;
  }
  let completed = false;
  const completeStartup = () => {
    if (completed) return;
    completed = true;
    api.destroy?.();
    revealStartupShell();
  };
  const fallback = setTimeout(completeStartup, SPLASH_FALLBACK_MS);
  api.play({
    autoRemove: false,
    fadeInMs: 520,
    holdMs: 450,
    moveMs: 780,
    exitMs: 260,
    onComplete: () => {
      setTimeout(() => {
        clearTimeout(fallback);
        completeStartup();
      }, SPLASH_LOGO_HOLD_MS);
    },
  });
  return true;
}
