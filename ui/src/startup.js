// First start shows the splash, then reveals the shell; a returning user gets the shell at once.
import {
  ONBOARDING_KEY, SPLASH_FALLBACK_MS, SPLASH_LOGO_HOLD_MS, STARTUP_PENDING_CLEAR_MS,
} from './config.js';
import { readStoredText, writeStoredText } from './storage.js';
import { readStoredKavoSession } from './features/account-records.js';
import {
  restoreKavoSession, setKavoSessionMode, readKavoSessionMode, promptWelcomeAfterStartup, triggerDashboardReveal,
} from './features/account.js';
import { runPostAuthDeviceDiscovery } from './features/registration.js';

const startupHooks = { promptWelcome: null };

// The welcome gate belongs to the account screens; they register here when present.
export function setStartupHooks(hooks) {
  Object.assign(startupHooks, hooks);
}

export function hasCompletedOnboarding() {
  return readStoredText(ONBOARDING_KEY) === '1' || readStoredKavoSession() !== null;
}

export function markOnboardingComplete() {
  writeStoredText(ONBOARDING_KEY, '1');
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

export function startStartupSplash() {
  const body = document.body;
  if (!body.classList.contains('startup-pending')) return;
  if (hasCompletedOnboarding()) {
    splash()?.destroy?.();
    body.classList.add('startup-ready', 'dashboard-revealed');
    body.classList.remove('startup-pending');
    return;
  }
  const api = splash();
  if (!api) {
    revealStartupShell();
    return;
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
}

// The last start-up step: restore the account session, then offer the device or the welcome gate.
export async function runAccountSessionStartup() {
  let outcome;
  try {
    outcome = await restoreKavoSession();
  } catch {
    return;
  }
  const discover = () => runPostAuthDeviceDiscovery().catch(() => triggerDashboardReveal());
  if (outcome === 'restored') {
    markOnboardingComplete();
    discover();
  } else if (outcome === 'unreachable') {
    discover();
  } else if (hasCompletedOnboarding()) {
    setKavoSessionMode('guest');
    discover();
  } else if (!readKavoSessionMode() && document.body.classList.contains('startup-ready')) {
    promptWelcomeAfterStartup();
  }
}
