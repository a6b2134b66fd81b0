// The settings screen: switches, the language choice, tabs, actions, reset and the preferences copy.
import { SETTINGS_KEY, THEME_KEY, VELKO_CONTROL_APP_VERSION, REFRESH_DEVICES_MS } from './config.js';
import { readStoredJson, writeStoredJson, removeStored, isPlainObject } from './storage.js';
import { isSarvoRuntime, sarvoInvoke, getVelkoWindow } from './host.js';
import { t, getLanguageLabel, formatTime, activeLanguage } from './i18n/index.js';
import { showSettingsNotice, updateRowStatus } from './notice.js';
import { setActionBusy, clearActionBusy } from './busy.js';
import { openSettingsSheet } from './sheet.js';
import { openVelkoLink } from './links.js';
import { setThemeMode } from './theme.js';
import { applyLanguage } from './language.js';
import { SETTINGS_ROW_KEYS, MAINTENANCE_PREFERENCE_KEYS, preferencesSnapshot, diagnosticsFileName } from './settings-rows.js';
import { zarnCall, zarnValue } from './handbrake-link.js';
import { writeText, writeAttr } from './dom.js';

// Features that are not part of the settings screen itself plug in here.
const settingsHooks = {
  onAutoUpdatesChanged: null, // (enabled) app-update schedule
  onAnalyticsOff: null, // forced usage summary
  onCheckAppUpdate: null, // (button) manual app-update check
  getInstallationId: null, // () => id or null
  loadInstallationId: null, // () => starts loading
  lastFirmwareVersion: null, // () => the handbrake's firmware as last read, or ''
  appUpToDate: null, // () => the last app-update check answered that nothing newer exists
};

export function setSettingsHooks(hooks) {
  Object.assign(settingsHooks, hooks);
}

export function readSettingsState() {
  return readStoredJson(SETTINGS_KEY, {}, isPlainObject);
}

export function writeSettingsState(map) {
  writeStoredJson(SETTINGS_KEY, map);
}

export function saveSetting(key, value) {
  if (!key) return;
  const map = readSettingsState();
  map[key] = value;
  writeSettingsState(map);
}

const switches = () => Array.from(document.querySelectorAll('.settings-screen .toggle-switch[data-setting-key]'));
const switchFor = (key) => document.querySelector(`.toggle-switch[data-setting-key="${key}"]`);
const isOn = (el) => Boolean(el?.classList.contains('on'));

function showSwitch(toggle, enabled) {
  toggle.classList.toggle('on', enabled);
  writeAttr(toggle, 'aria-pressed', String(enabled));
  const word = toggle.querySelector('span');
  if (word && word.textContent.trim()) writeText(word, t(enabled ? 'state.on' : 'state.off'));
}

export function setToggleState(toggle, enabled, persist = true) {
  if (!toggle) return;
  const on = Boolean(enabled);
  showSwitch(toggle, on);
  const key = toggle.dataset.settingKey;
  if (key === 'reduceAnimations') document.body.classList.toggle('reduce-motion', on);
  if (persist && key === 'startAtLogin') {
    setStartupLaunchPreference(toggle, on);
    return;
  }
  if (persist && key) saveSetting(key, on);
  if (persist && MAINTENANCE_PREFERENCE_KEYS.includes(key)) syncMaintenancePreferences();
  if (persist && key === 'productAnalytics' && !on) settingsHooks.onAnalyticsOff?.();
  if (key === 'appAutoUpdates') settingsHooks.onAutoUpdatesChanged?.(on);
}

// A user's click on a switch: flip, store, tell.
export function flipToggle(toggle) {
  const on = !isOn(toggle);
  setToggleState(toggle, on, true);
  if (!toggle.dataset.settingKey) return on;
  const title = toggle.closest('.settings-row')?.querySelector('strong')?.textContent.trim() || t('aria.settings');
  showSettingsNotice(`${title} ${t(on ? 'state.enabled' : 'state.disabled')}.`);
  return on;
}

export function closeLanguagePickers() {
  for (const picker of document.querySelectorAll('[data-language-picker]')) {
    picker.classList.remove('is-open');
    const trigger = picker.querySelector('[data-language-trigger]');
    if (trigger) writeAttr(trigger, 'aria-expanded', 'false');
  }
}

export function toggleLanguagePicker(trigger) {
  const picker = trigger?.closest('[data-language-picker]');
  if (!picker) return;
  const open = !picker.classList.contains('is-open');
  closeLanguagePickers();
  picker.classList.toggle('is-open', open);
  trigger.setAttribute('aria-expanded', String(open));
}

export function setSettingsChoice(button, persist = true, notify = true) {
  const group = button?.closest('[data-choice-key]');
  if (!group) return;
  for (const choice of group.querySelectorAll('[data-settings-choice]')) {
    const active = choice === button;
    choice.classList.toggle('active', active);
    writeAttr(choice, 'aria-checked', String(active));
  }
  const value = button.dataset.settingValue ?? button.textContent.trim();
  const key = group.dataset.choiceKey;
  if (key === 'language') {
    applyLanguage(value);
    const label = getLanguageLabel(value);
    const current = group.querySelector('[data-language-current]');
    if (current) writeText(current, label);
    closeLanguagePickers();
    updateRowStatus(group, t('settings.general.language.selected', { language: label }));
    if (notify) showSettingsNotice(t('notice.language', { language: label }));
  }
  if (persist) {
    saveSetting(key, value);
    if (key === 'language') syncMaintenancePreferences();
  }
}

export function setSettingsTab(name) {
  for (const tab of document.querySelectorAll('[data-settings-tab]')) tab.classList.toggle('active', tab.dataset.settingsTab === name);
  for (const panel of document.querySelectorAll('[data-settings-panel]')) panel.classList.toggle('active', panel.dataset.settingsPanel === name);
}

export function maintenancePreferencesSnapshot() {
  const state = {};
  for (const key of MAINTENANCE_PREFERENCE_KEYS) state[key] = isOn(switchFor(key));
  return preferencesSnapshot(activeLanguage, state);
}

export async function syncMaintenancePreferences() {
  if (!isSarvoRuntime) return undefined;
  try {
    return await sarvoInvoke('maintenance_preferences_set', { preferences: maintenancePreferencesSnapshot() });
  } catch (error) {
    console.warn('Velko background notification preferences could not be synchronized', error);
    return undefined;
  }
}

function showLoginState(toggle, enabled) {
  setToggleState(toggle, enabled, false);
  saveSetting('startAtLogin', enabled);
  updateRowStatus(toggle, t(enabled ? 'status.loginOn' : 'status.loginOff'));
}

export async function setStartupLaunchPreference(toggle, enabled) {
  const stored = readSettingsState();
  const previous = typeof stored.startAtLogin === 'boolean' ? stored.startAtLogin : true;
  try {
    let confirmed;
    const bridge = getVelkoWindow();
    if (isSarvoRuntime) confirmed = Boolean(await sarvoInvoke('startup_launch_set', { enabled: Boolean(enabled) }));
    else if (typeof bridge?.setLoginItem === 'function') confirmed = Boolean(await bridge.setLoginItem(Boolean(enabled)));
    else throw new Error('Windows startup bridge is unavailable');
    showLoginState(toggle, confirmed);
    return confirmed;
  } catch (error) {
    let state = previous;
    if (isSarvoRuntime) {
      try { state = Boolean(await sarvoInvoke('startup_launch_get')); } catch { /* keep the stored state */ }
    }
    showLoginState(toggle, state);
    console.warn('Velko startup preference could not be changed', error);
    return state;
  }
}

export async function syncStartupLaunchPreference() {
  const toggle = switchFor('startAtLogin');
  if (!isSarvoRuntime || !toggle) return;
  try {
    const state = Boolean(await sarvoInvoke('startup_launch_get'));
    setToggleState(toggle, state, false);
    saveSetting('startAtLogin', state);
  } catch (error) {
    console.warn('Velko startup preference could not be synchronized', error);
  }
}

export function collectSettingsState() {
  const live = zarnValue('zarnLive');
  const connected = Boolean(live?.connected);
  const toggles = {};
  for (const toggle of switches()) toggles[toggle.dataset.settingKey] = isOn(toggle);
  const language = document.querySelector('[data-choice-key="language"] [data-settings-choice].active');
  return {
    generatedAt: new Date().toISOString(),
    appVersion: VELKO_CONTROL_APP_VERSION,
    connectedDevice: connected ? 'Zarn Handbrake' : null,
    firmwareVersion: connected && live.firmware && live.firmware !== '--' ? live.firmware : null,
    toggles,
    choices: { language: language?.dataset.settingValue ?? '' },
  };
}

export function exportDiagnostics(button) {
  const record = collectSettingsState();
  const blob = new Blob([JSON.stringify(record, null, 2)], { type: 'application/json' });
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = diagnosticsFileName(new Date());
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 0);
  updateRowStatus(button, t('status.diagnosticsReady', { time: formatTime() }));
  showSettingsNotice(t('notice.diagnosticsExported'));
}

export async function requestNotificationPermission(button) {
  if (typeof Notification === 'undefined') {
    updateRowStatus(button, t('notice.notificationsUnavailable'));
    showSettingsNotice(t('notice.notificationsUnavailable'));
    return;
  }
  let permission = Notification.permission;
  try {
    if (permission === 'default') permission = await Notification.requestPermission();
  } catch {
    permission = 'default';
  }
  const message = t(permission === 'granted' ? 'notice.notificationsReady'
    : permission === 'denied' ? 'notice.notificationsDenied' : 'notice.notificationsPending');
  updateRowStatus(button, message);
  if (permission === 'granted') {
    try { new Notification('Velko Control', { body: t('notification.body') }); } catch { /* shown nowhere */ }
  }
  showSettingsNotice(message);
}

function updateHistoryList() {
  const firmware = settingsHooks.lastFirmwareVersion?.() || '';
  const lines = [
    settingsHooks.appUpToDate?.()
      ? t('sheet.updateHistory.item1', { version: VELKO_CONTROL_APP_VERSION })
      : `Velko Control v${VELKO_CONTROL_APP_VERSION}`,
    firmware ? t('sheet.updateHistory.item2', { version: firmware }) : t('sheet.updateHistory.noFirmware'),
    t('sheet.updateHistory.item3'),
  ];
  const list = document.createElement('ul');
  lines.forEach((text, index) => {
    const item = document.createElement('li');
    if (index === 0) {
      const bold = document.createElement('strong');
      bold.textContent = text;
      item.append(bold);
    } else {
      item.textContent = text;
    }
    list.append(item);
  });
  return list;
}

// A real read of the device status, held for the button's busy time at least.
async function refreshDeviceList(button) {
  setActionBusy(button, t('action.scanning'));
  const read = Promise.resolve()
    .then(() => zarnCall('refreshZarnStatusSnapshot'))
    .then(() => Boolean(zarnValue('zarnLive')?.connected), () => false);
  const [found] = await Promise.all([read, new Promise((resolve) => { setTimeout(resolve, REFRESH_DEVICES_MS); })]);
  updateRowStatus(button, t(found ? 'status.devicesChecked' : 'status.devicesNone', { time: formatTime() }));
  clearActionBusy(button);
  showSettingsNotice(t('notice.devicesRefreshed'));
}

function defaultChoice(group) {
  const choices = Array.from(group.querySelectorAll('[data-settings-choice]'));
  return choices.find((choice) => choice.hasAttribute('data-default-choice')) ?? choices[0];
}

export function resetLocalSettings(button) {
  removeStored(SETTINGS_KEY);
  removeStored(THEME_KEY);
  for (const toggle of switches()) {
    if (toggle.dataset.settingKey !== 'startAtLogin') setToggleState(toggle, toggle.dataset.defaultOn === 'true', false);
  }
  const login = switchFor('startAtLogin');
  if (login) setStartupLaunchPreference(login, true);
  for (const group of document.querySelectorAll('[data-choice-key]')) setSettingsChoice(defaultChoice(group), false, false);
  setThemeMode('system', true);
  syncMaintenancePreferences();
  updateRowStatus(button, t('status.reset'));
  showSettingsNotice(t('notice.reset'));
}

async function copyInstallationId(button) {
  const id = settingsHooks.getInstallationId?.();
  if (!id) {
    settingsHooks.loadInstallationId?.();
    return;
  }
  try {
    await navigator.clipboard.writeText(id);
  } catch {
    return;
  }
  updateRowStatus(button, t('status.installationIdCopied'));
  showSettingsNotice(t('notice.installationIdCopied'));
}

export function handleSettingsAction(button) {
  const action = button?.dataset.settingsAction;
  switch (action) {
    case 'check-app-update':
      settingsHooks.onCheckAppUpdate?.(button);
      break;
    case 'refresh-devices':
      refreshDeviceList(button);
      break;
    case 'open-update-history':
      openSettingsSheet(t('sheet.updateHistory.title'), updateHistoryList());
      showSettingsNotice(t('notice.historyOpened'));
      break;
    case 'request-notification-permission':
      requestNotificationPermission(button);
      break;
    case 'open-survey':
      openVelkoLink('/survey', t('sheet.survey.title'), t('sheet.survey.copy'));
      updateRowStatus(button, t('sheet.survey.copy'));
      showSettingsNotice(t('notice.surveyOpened'));
      break;
    case 'open-feedback':
      openVelkoLink('/feedback', t('sheet.feedback.title'), t('sheet.feedback.copy'));
      updateRowStatus(button, t('sheet.feedback.copy'));
      showSettingsNotice(t('notice.feedbackOpened'));
      break;
    case 'export-diagnostics':
      exportDiagnostics(button);
      break;
    case 'copy-installation-id':
      copyInstallationId(button);
      break;
    case 'reset-local-settings':
      resetLocalSettings(button);
      break;
    default:
      break;
  }
}

export function initSettingsControls() {
  // The document's own state is each control's default; remember it before the stored state lands.
  for (const toggle of switches()) toggle.dataset.defaultOn = String(isOn(toggle));
  for (const group of document.querySelectorAll('[data-choice-key]')) {
    const marked = group.querySelector('[data-settings-choice].active');
    marked?.setAttribute('data-default-choice', '');
  }
  const map = readSettingsState();
  for (const toggle of switches()) {
    const key = toggle.dataset.settingKey;
    setToggleState(toggle, typeof map[key] === 'boolean' ? map[key] : toggle.dataset.defaultOn === 'true', false);
  }
  for (const group of document.querySelectorAll('[data-choice-key]')) {
    const key = group.dataset.choiceKey;
    const choices = Array.from(group.querySelectorAll('[data-settings-choice]'));
    const wanted = Object.prototype.hasOwnProperty.call(map, key) ? map[key] : defaultChoice(group)?.dataset.settingValue;
    const match = choices.find((choice) => choice.dataset.settingValue === wanted) ?? choices[0];
    setSettingsChoice(match, false, false);
  }
  syncMaintenancePreferences();
  syncStartupLaunchPreference();
}

export { SETTINGS_ROW_KEYS };
