// The app update: checks through the program at start, every six hours and on request, and the
// controls that show whether a release is staged.
import { isSarvoRuntime, sarvoInvoke } from '../host.js';
import { VELKO_CONTROL_APP_VERSION } from '../config.js';
import { t, activeLanguage } from '../i18n/index.js';
import { APP_UPDATE_TEXTS } from '../i18n/app-update-texts.js';
import { $, $$, setLineWithDot } from '../dom.js';
import { showSettingsNotice } from '../notice.js';
import { readSettingsState } from '../settings.js';

export const APP_UPDATE_CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
// The settings rows carry no marker attributes of their own; their title and description are the lines.
const APP_VERSION_LINES = '[data-app-version]';
const APP_UPDATE_COPY_LINES = '[data-app-update-copy]';

// `error` holds the key of the failure text, so the copy lines show it in the language of the moment.
// `answered`: the last check answered, so "up to date" may be said; false before the first answer and
// after a failed check.
export const helmdeckUpdate = { checking: false, stagedVersion: '', error: '', answered: false };
let appUpdateTimer = null;

export function appUpdateText(key, values = {}, language = activeLanguage) {
  const table = APP_UPDATE_TEXTS[language] || APP_UPDATE_TEXTS.en;
  let text = table[key] ?? APP_UPDATE_TEXTS.en[key] ?? String(key);
  for (const [name, value] of Object.entries(values || {})) text = text.split(`{${name}}`).join(String(value));
  return text;
}

// The updates card's app line.
export function updateAppStatusLine() {
  let appText;
  if (helmdeckUpdate.checking) appText = appUpdateText('checking');
  else if (helmdeckUpdate.stagedVersion) appText = appUpdateText('available', { version: helmdeckUpdate.stagedVersion });
  else if (helmdeckUpdate.answered) appText = `Velko Control v${VELKO_CONTROL_APP_VERSION} · ${appUpdateText('current')}`;
  else if (helmdeckUpdate.error) appText = `Velko Control v${VELKO_CONTROL_APP_VERSION} · ${appUpdateText(helmdeckUpdate.error)}`;
  else appText = `Velko Control v${VELKO_CONTROL_APP_VERSION}`;
  setLineWithDot('[data-kavo-app-status]', appText);
}

// App update

export function updateHelmdeckUpdateUi() {
  for (const el of $$(APP_VERSION_LINES)) el.textContent = `Velko Control v${VELKO_CONTROL_APP_VERSION}`;
  updateAppStatusLine();
  const status = $('[data-app-update-status]');
  const staged = helmdeckUpdate.stagedVersion;
  status?.classList.toggle('update-available', Boolean(staged));
  const copies = $$(APP_UPDATE_COPY_LINES);
  const buttons = $$('[data-settings-action="check-app-update"]');
  const setStatus = (text, checked) => {
    if (!status) return;
    const check = status.querySelector('.blue-check');
    status.replaceChildren();
    if (check) {
      check.hidden = !checked;
      status.append(check);
    }
    status.append(text);
  };
  let copy;
  let label;
  if (helmdeckUpdate.checking) {
    copy = appUpdateText('checking');
    label = copy;
  } else if (staged) {
    setStatus(appUpdateText('available', { version: staged }), true);
    copy = appUpdateText('stagedCopy', { version: staged });
    label = appUpdateText('stagedAction');
  } else if (helmdeckUpdate.answered) {
    setStatus(appUpdateText('current'), true);
    copy = appUpdateText('currentCopy');
    label = t('settings.general.app.action');
  } else {
    // No answer yet, or a failed check: nothing may claim the version is current.
    setStatus(helmdeckUpdate.error ? appUpdateText(helmdeckUpdate.error) : '', false);
    copy = appUpdateText(helmdeckUpdate.error || 'uncheckedCopy');
    label = t('settings.general.app.action');
  }
  for (const el of copies) el.textContent = copy;
  for (const button of buttons) {
    button.textContent = label;
    button.disabled = helmdeckUpdate.checking || Boolean(staged);
    button.classList.toggle('is-busy', helmdeckUpdate.checking);
    if (button.classList.contains('sidebar-update-action')) button.hidden = true;
  }
}

export async function checkHelmdeckUpdate({ manual = false } = {}) {
  if (!isSarvoRuntime || helmdeckUpdate.checking) return null;
  helmdeckUpdate.checking = true;
  helmdeckUpdate.error = '';
  updateHelmdeckUpdateUi();
  try {
    const answer = await sarvoInvoke('app_update_check');
    const version = answer?.updateStaged === true && typeof answer.version === 'string' ? answer.version : '';
    helmdeckUpdate.stagedVersion = version;
    helmdeckUpdate.answered = true;
    if (manual) showSettingsNotice(version ? appUpdateText('stagedCopy', { version }) : appUpdateText('currentCopy'));
    return answer;
  } catch (error) {
    helmdeckUpdate.error = 'failed';
    helmdeckUpdate.answered = false;
    console.warn('Velko Control update check failed', error);
    if (manual) showSettingsNotice(appUpdateText('failed'));
    throw error;
  } finally {
    helmdeckUpdate.checking = false;
    updateHelmdeckUpdateUi();
  }
}

export function scheduleHelmdeckUpdateCheck() {
  clearTimeout(appUpdateTimer);
  appUpdateTimer = null;
  if (readSettingsState().appAutoUpdates === false) return;
  appUpdateTimer = setTimeout(async () => {
    appUpdateTimer = null;
    try {
      await checkHelmdeckUpdate();
    } catch { /* shown in the copy lines */ }
    scheduleHelmdeckUpdateCheck();
  }, APP_UPDATE_CHECK_INTERVAL_MS);
}

export function applyAutoUpdatesSetting(on) {
  if (!on) {
    clearTimeout(appUpdateTimer);
    appUpdateTimer = null;
    return;
  }
  checkHelmdeckUpdate().catch(() => {});
  scheduleHelmdeckUpdateCheck();
}

export function runDeferredAppUpdateCheck() {
  checkHelmdeckUpdate().catch(() => {});
  scheduleHelmdeckUpdateCheck();
}
