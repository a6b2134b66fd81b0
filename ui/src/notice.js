// The page's one notice toast and the status line of a settings row.
import { SETTINGS_NOTICE_MS } from './config.js';

let hideTimer = null;

export function showSettingsNotice(message) {
  const notice = document.querySelector('[data-settings-notice]');
  if (!notice) return;
  clearTimeout(hideTimer);
  notice.textContent = String(message ?? '');
  notice.classList.add('is-visible');
  hideTimer = setTimeout(() => {
    hideTimer = null;
    notice.classList.remove('is-visible');
  }, SETTINGS_NOTICE_MS);
}

export function updateRowStatus(control, message) {
  const span = control?.closest?.('.settings-row')?.querySelector('div span');
  if (span) span.textContent = String(message ?? '');
}
