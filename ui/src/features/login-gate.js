// The sign-in overlay: opening it for a reason, its status box and its busy state. What a sign-in
// does afterwards is the account's (account.js).
import { t } from '../i18n/index.js';
import { $ } from '../dom.js';
import { openLayer, layerElement } from '../layers.js';

const LOGIN_INPUT_FOCUS_MS = 180;
let kavoLoginReason = 'startup';

// "device" while the add-device flow asked for the sign-in, else "startup".
export function readKavoLoginReason() {
  return kavoLoginReason;
}

export function setKavoLoginStatus(titleKey, copyKey, visible = true, type = '') {
  const box = $('[data-kavo-login-status]');
  if (!box) return;
  const title = box.querySelector('strong');
  const copy = box.querySelector('span');
  if (title) title.textContent = t(titleKey);
  if (copy) copy.textContent = t(copyKey);
  box.classList.toggle('is-visible', Boolean(visible));
  box.classList.toggle('is-error', type === 'error');
}

export function setKavoLoginBusy(busy) {
  const submit = $('[data-kavo-login-complete]');
  if (submit) {
    submit.disabled = Boolean(busy);
    submit.classList.toggle('is-loading', Boolean(busy));
  }
  for (const selector of ['[data-kavo-login-user]', '[data-kavo-login-password]', '[data-kavo-login-remember]']) {
    const input = $(selector);
    if (input) input.disabled = Boolean(busy);
  }
}

export function openKavoLoginGate(reason = 'startup') {
  if (!layerElement('login')) return;
  kavoLoginReason = reason === 'device' ? 'device' : 'startup';
  setKavoLoginStatus('kavoLogin.loading', 'kavoLogin.loading.copy', false);
  openLayer('login');
  setTimeout(() => $('[data-kavo-login-user]')?.focus({ preventScroll: true }), LOGIN_INPUT_FOCUS_MS);
}
