// The language pass: writes every text of the document in the active language (only those that differ:
// at start the document's own Turkish is mostly in place already).
import {
  t, setActiveLanguage, resolveLanguagePreference, getLanguageLabel, supportedLanguages,
} from './i18n/index.js';
import {
  $, $$, writeText, writeAttr, setText, setAttr, setActionText, setButtonTextPreserveIcon, setButtonTextWithLeadingIcon,
  setLineWithDot,
} from './dom.js';
import { SETTINGS_ROW_KEYS, SETTINGS_TABS } from './settings-rows.js';
import { VELKO_CONTROL_APP_VERSION } from './config.js';
import { zarnCall, zarnValue, axisSettingsUnsaved } from './handbrake-link.js';

// Displays owned by other features refresh themselves in the new language through these.
const languageHooks = { refreshUpdateSummary: null, refreshAppUpdateDisplay: null, refreshDeviceAbout: null, reapplyContent: null };

export function setLanguageHooks(hooks) {
  Object.assign(languageHooks, hooks);
}

export function applyDataTranslations() {
  for (const el of $$('[data-i18n]')) writeText(el, t(el.dataset.i18n));
  for (const el of $$('[data-i18n-placeholder]')) writeAttr(el, 'placeholder', t(el.dataset.i18nPlaceholder));
  for (const el of $$('[data-i18n-aria-label]')) writeAttr(el, 'aria-label', t(el.dataset.i18nAriaLabel));
}

function applyAccessibleNames() {
  setAttr('.side-nav', 'aria-label', t('aria.mainMenu'));
  setAttr('.side-nav [data-screen-target="settings"]', 'aria-label', t('aria.settings'));
  setAttr('[data-window-action="minimize"]', 'aria-label', t('aria.minimize'));
  const maximize = $('[data-window-action="maximize"]');
  if (maximize) writeAttr(maximize, 'aria-label', t(maximize.classList.contains('is-maximized') ? 'aria.restore' : 'aria.maximize'));
  setAttr('[data-window-action="close"], [data-settings-sheet-close], .add-device-modal > [data-add-device-close]', 'aria-label', t('aria.close'));
  setAttr('.zarn-screen .back-control', 'aria-label', t('aria.backKavo'));
  setAttr('.kavo-add-device', 'aria-label', t('kavo.addDevice'));
}

function applyHomeTexts() {
  ['kavo', 'store', 'settings'].forEach((name) => {
    const label = $(`.side-nav [data-screen-target="${name}"] > span:last-child`);
    if (label) writeText(label, t(`nav.${name}`));
  });
  setText('.device-counter span', t('kavo.connectedDevice'));
  setText('.kavo-title', t('kavo.title'));
  setButtonTextPreserveIcon('.device-card .manage-link', t('kavo.manage'), '.gear-mini');
  setButtonTextWithLeadingIcon('.kavo-add-device', t('kavo.addDevice'), 'span');
  setText('.updates-card h2', t('kavo.updates'));
  for (const line of $$('[data-update-key]')) setLineWithDot(line, t(line.dataset.updateKey));
  languageHooks.refreshUpdateSummary?.();
  setText('.pellor-copy strong', t('pellor.title'));
  setText('.pellor-copy span', t('pellor.copy'));
  setText('.device-card .device-update mark', t('status.updateAvailable'));
  zarnCall('updateKavoDeviceCard');
}

function applyStoreTexts() {
  setText('.store-eyebrow', t('store.eyebrow'));
  setText('#storeTitle', t('store.title'));
  setText('.store-copy', t('store.copy'));
  setText('.store-status strong', t('store.status'));
}

// Action names carry a hyphen; switch keys are camel case.
function rowSelector(name) {
  return name.includes('-') ? `[data-settings-action="${name}"]` : `[data-setting-key="${name}"]`;
}

function applySettingsTexts() {
  setText('.settings-nav-panel h1', t('settings.title'));
  setAttr('.settings-tabs', 'aria-label', t('settings.title'));
  for (const tab of SETTINGS_TABS) {
    setText(`[data-settings-tab="${tab}"]`, t(`settings.tabs.${tab}`));
    setText(`[data-settings-panel="${tab}"] > h2`, t(`settings.tabs.${tab}`));
  }
  for (const [name, prefix] of Object.entries(SETTINGS_ROW_KEYS)) {
    const selector = name === 'language' ? '[data-language-picker]' : rowSelector(name);
    for (const control of $$(selector)) {
      const row = control.closest('.settings-row');
      if (!row) continue;
      const title = row.querySelector('strong');
      const description = row.querySelector('div span');
      if (title) writeText(title, name === 'check-app-update' ? `Velko Control v${VELKO_CONTROL_APP_VERSION}` : t(`${prefix}.title`));
      if (description) writeText(description, t(`${prefix}.desc`));
    }
    const actionKey = `${prefix}.action`;
    if (name === 'check-app-update') {
      for (const button of $$('.settings-row [data-settings-action="check-app-update"]')) {
        writeText(button, t(actionKey));
        writeAttr(button, 'data-original-label', t(actionKey));
      }
    } else if (name.includes('-') && t(actionKey) !== actionKey) {
      setActionText(name, t(actionKey));
    }
  }
  for (const choice of $$('[data-choice-key="language"] [data-settings-choice]')) {
    const label = choice.querySelector('[data-language-option-label]');
    writeText(label ?? choice, getLanguageLabel(choice.dataset.settingValue));
  }
  setAttr('.language-radio-list', 'aria-label', t('settings.general.language.title'));
  const active = $('[data-choice-key="language"] [data-settings-choice].active');
  setText('[data-language-current]', getLanguageLabel(active?.dataset.settingValue ?? 'system'));
  setButtonTextPreserveThemeCard('system');
  setButtonTextPreserveThemeCard('day');
  setButtonTextPreserveThemeCard('night');
  // The handbrake screen writes its own switches' words (the persistent button's stays Turkish).
  for (const toggle of $$('.toggle-switch:not(.zarn-screen .toggle-switch)')) {
    const word = toggle.querySelector('span');
    if (word && word.textContent.trim()) writeText(word, t(toggle.classList.contains('on') ? 'state.on' : 'state.off'));
  }
}

function setButtonTextPreserveThemeCard(mode) {
  setButtonTextWithLeadingIcon(`[data-theme-option="${mode}"]`, t(`settings.appearance.theme.${mode}`), '.theme-preview');
}

function applyHandbrakeTexts() {
  const live = zarnValue('zarnLive');
  const connected = Boolean(live?.connected);
  setText('[data-zarn-connection]', t(connected ? 'zarn.connected' : 'zarn.disconnected'));
  const updateLine = $('[data-zarn-update]');
  if (updateLine) {
    const hidden = !(connected && live?.updateAvailable);
    if (updateLine.hidden !== hidden) updateLine.hidden = hidden;
    const mark = updateLine.querySelector('mark');
    if (mark) writeText(mark, t('status.updateAvailable'));
  }
  const fw = $('[data-zarn-fw]');
  const paragraph = fw?.closest('p');
  const firmware = connected && live?.firmware ? live.firmware : '--';
  const label = `${t('status.currentFw')}: `;
  const nodes = paragraph?.childNodes ?? [];
  const inPlace = nodes.length === 3 && nodes[0].matches?.('.dot') && nodes[1].data === label && nodes[2] === fw
    && fw.textContent === firmware;
  if (paragraph && !inPlace) {
    const dot = paragraph.querySelector('.dot');
    const bold = document.createElement('b');
    bold.setAttribute('data-zarn-fw', '');
    bold.textContent = firmware;
    paragraph.replaceChildren();
    if (dot) paragraph.append(dot);
    paragraph.append(label, bold);
  }
  setText('[data-device-modal-open]', t('detail.aboutArrow'));

  setText('[data-metric="magnetic-field"] .sensor-label', t('sensor.magneticField'));
  setText('[data-metric="cpu"] .sensor-label', t('sensor.cpu'));
  zarnCall('updatePellorStatus');

  setText('.device-modal-support > h2', t('support.title'));
  const support = $$('.device-modal-support > button');
  ['manual', 'ticket', 'service'].forEach((name, index) => {
    const button = support[index];
    if (!button) return;
    const strong = button.querySelector('strong');
    const small = button.querySelector('small');
    if (strong) writeText(strong, t(`support.${name}`));
    if (small) writeText(small, t(`support.${name}.desc`));
  });
  languageHooks.refreshDeviceAbout?.();

  setText('.mode-head h2', t('handbrake.mode.title'));
  setText('.mode-label.analog', t('handbrake.mode.analog'));
  setText('.mode-label.button', t('handbrake.mode.button'));
  setAttr('.mode-head .tooltip-trigger', 'data-tooltip', t('handbrake.mode.tooltip'));
  setText('.trigger-range > span', t('handbrake.trigger'));
  setAttr('.trigger-range input', 'aria-label', t('handbrake.trigger'));
  setText('.persistent-row strong', t('handbrake.persistent'));
  setText('.axis-settings-card > h2', t('axis.title'));
  zarnCall('setReverseAxisLabel');
  zarnCall('setAxisSettingsDirty', axisSettingsUnsaved());
  setText('.curve-block h3', t('axis.curve'));
  setAttr('.curve-chart', 'aria-label', t('axis.chart'));
  setText('.curve-chart .chart-caption-x', t('axis.travel'));
  setText('.curve-chart .chart-caption-y', t('axis.output'));
  setText('.curve-reset', t('axis.reset'));
  const save = $('[data-axis-save]');
  if (save && !save.classList.contains('is-saving')) writeText(save, t('axis.save'));
  const revert = $('[data-axis-revert]');
  if (revert && !revert.classList.contains('is-saving')) writeText(revert, t('axis.revert'));
  setText('.profiles-block h3', t('profiles.title'));
  for (const button of $$('[data-curve-profile]')) writeText(button, t(`profiles.${button.dataset.curveProfile}`));
  setText('[data-zarn-calibration-start]', t(live?.calibrationRunning ? 'zarn.calibrating' : 'zarn.calibration'));
  zarnCall('updateZarnLiveUi');
}

export function applyLanguage(preference = 'system') {
  const code = setActiveLanguage(resolveLanguagePreference(preference));
  // On the body, which holds every text, not on the root: WebKitGTK keeps about half a MB for every
  // change of the root element's lang and never gives it back; a change of the body's is flat.
  writeAttr(document.body, 'lang', code);
  applyAccessibleNames();
  applyDataTranslations();
  applyHomeTexts();
  applyStoreTexts();
  applySettingsTexts();
  languageHooks.refreshAppUpdateDisplay?.();
  applyHandbrakeTexts();
  setAttr('[data-theme-toggle]', 'aria-label', t(document.body.classList.contains('night-mode') ? 'aria.dayMode' : 'aria.nightMode'));
  languageHooks.reapplyContent?.();
  return code;
}

export { supportedLanguages };
