// The document-wide listeners that route clicks, keys and presses to the page's features.
import { runWindowAction, syncMaximizeControl } from './window-controls.js';
import { setScreen } from './screens.js';
import { isNightMode, setNightMode, setThemeMode } from './theme.js';
import {
  closeLanguagePickers, toggleLanguagePicker, setSettingsTab, setSettingsChoice, handleSettingsAction, flipToggle,
} from './settings.js';
import { closeSettingsSheet } from './sheet.js';
import { closeLayer, isLayerOpen, installLayerKeyboard } from './layers.js';
import { openVelkoLink } from './links.js';
import { EXTERNAL_LINK_FALLBACK_TITLE, EXTERNAL_LINK_FALLBACK_TEXT } from './config.js';
import { shouldStartWindowDrag, startWindowDrag } from './drag.js';
import { updateAppScale } from './scale.js';
import { zarnCall } from './handbrake-link.js';

// Features built elsewhere take their rows of the click table through these.
const eventHooks = {
  onCampaignClick: null, onOnboardingNav: null, onDeviceCard: null, guestSpotlightActive: null, endGuestSpotlight: null,
  onWelcomeAction: null, onSidebarLogin: null, onLoginClose: null, onLoginComplete: null, onAddDeviceOpen: null,
  onAddDeviceAction: null, onAddDeviceClose: null, onDeviceModalOpen: null, onDeviceModalClose: null,
  onFirmwareProgressClose: null, onAccountAction: null, onProfileToggle: null, onSupportOpened: null,
  closeLoginByUser: null, onCampaignKey: null,
};

export function setEventHooks(hooks) {
  Object.assign(eventHooks, hooks);
}

const hit = (target, selector) => target.closest?.(selector) ?? null;

// The controls that answer while the guest spotlight shows. Its veil (the shell's ::after) lies over
// every one of them but the guest block, so a press on the veil goes to the one beneath, if any.
const ANSWER_THROUGH_VEIL = [
  '[data-window-action]', '[data-theme-toggle]', '[data-theme-option]', '[data-onboarding-nav]',
  '[data-device-id="zarn-handbrake"]', '[data-campaign-id][data-campaign-revision][data-campaign-channel]', '.guest-profile',
].join(', ');

function eventTarget(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target?.classList.contains('guest-spotlight-shell')) return target;
  const beneath = document.elementsFromPoint(event.clientX, event.clientY).find((el) => el !== target);
  return beneath && hit(beneath, ANSWER_THROUGH_VEIL) ? beneath : target;
}

function handleClick(event) {
  const target = eventTarget(event);
  if (!target) return;
  let el;
  if ((el = hit(target, '[data-campaign-id][data-campaign-revision][data-campaign-channel]')) && eventHooks.onCampaignClick) {
    event.preventDefault();
    eventHooks.onCampaignClick(el);
    return;
  }
  if ((el = hit(target, '[data-window-action]'))) {
    event.preventDefault();
    event.stopPropagation();
    runWindowAction(el.dataset.windowAction);
    return;
  }
  if (hit(target, '[data-theme-toggle]')) {
    setNightMode(!isNightMode(), true);
    return;
  }
  if ((el = hit(target, '[data-theme-option]'))) {
    setThemeMode(el.dataset.themeOption, true);
    return;
  }
  if ((el = hit(target, '[data-onboarding-nav]')) && eventHooks.onOnboardingNav) {
    eventHooks.onOnboardingNav(el.dataset.onboardingNav);
    return;
  }
  if ((el = hit(target, '[data-device-id="zarn-handbrake"]')) && eventHooks.onDeviceCard) {
    // The press already acted; its click must not act a second time.
    if (cardPressActed) cardPressActed = false;
    else eventHooks.onDeviceCard(el, event);
    return;
  }
  if (eventHooks.guestSpotlightActive?.() && !hit(target, '.guest-profile')) {
    eventHooks.endGuestSpotlight?.();
    return;
  }
  const routed = [
    ['[data-welcome-action]', (e) => eventHooks.onWelcomeAction?.(e.dataset.welcomeAction)],
    ['[data-sidebar-login]', () => eventHooks.onSidebarLogin?.()],
    ['[data-kavo-login-close]', () => eventHooks.onLoginClose?.()],
    ['[data-kavo-login-complete]', () => eventHooks.onLoginComplete?.(event)],
    ['[data-add-device-open]', () => eventHooks.onAddDeviceOpen?.()],
    ['[data-add-device-action]', (e) => eventHooks.onAddDeviceAction?.(e.dataset.addDeviceAction)],
  ];
  for (const [selector, run] of routed) {
    if ((el = hit(target, selector))) {
      run(el);
      return;
    }
  }
  if (target.matches('[data-add-device-overlay]') || hit(target, '[data-add-device-close]')) {
    if (eventHooks.onAddDeviceClose) eventHooks.onAddDeviceClose();
    else closeLayer('addDevice');
    return;
  }
  if (hit(target, '[data-device-modal-open]') && eventHooks.onDeviceModalOpen) {
    eventHooks.onDeviceModalOpen();
    return;
  }
  if (target.matches('[data-device-modal-overlay]')) {
    if (eventHooks.onDeviceModalClose) eventHooks.onDeviceModalClose();
    else closeLayer('deviceAbout');
    return;
  }
  if (target.matches('[data-settings-sheet-overlay]') || hit(target, '[data-settings-sheet-close]')) {
    closeSettingsSheet();
    return;
  }
  if (target.matches('[data-firmware-progress-overlay]') || hit(target, '[data-firmware-progress-close]')) {
    eventHooks.onFirmwareProgressClose?.();
    return;
  }
  if ((el = hit(target, '[data-kavo-account-action]')) && eventHooks.onAccountAction) {
    eventHooks.onAccountAction(el.dataset.kavoAccountAction);
    return;
  }
  if (!hit(target, '[data-language-picker]')) closeLanguagePickers();
  if ((el = hit(target, '[data-language-trigger]'))) {
    toggleLanguagePicker(el);
    return;
  }
  if (hit(target, '.profile-toggle') && eventHooks.onProfileToggle) {
    eventHooks.onProfileToggle();
    return;
  }
  if ((el = hit(target, '[data-velko-path]'))) {
    if (hit(el, '.device-modal-support')) eventHooks.onSupportOpened?.(el);
    openVelkoLink(el.dataset.velkoPath, EXTERNAL_LINK_FALLBACK_TITLE, EXTERNAL_LINK_FALLBACK_TEXT);
    return;
  }
  // Handbrake-mode, calibration, axis save and revert, curve and the reverse switch.
  if (zarnCall('handleZarnClick', event) === true) return;
  if ((el = hit(target, '[data-settings-tab]'))) {
    setSettingsTab(el.dataset.settingsTab);
    return;
  }
  if ((el = hit(target, '[data-settings-choice]'))) {
    setSettingsChoice(el, true, true);
    return;
  }
  if ((el = hit(target, '[data-settings-action]'))) {
    handleSettingsAction(el);
    return;
  }
  if ((el = hit(target, '[data-screen-target]'))) {
    setScreen(el.dataset.screenTarget);
    return;
  }
  if ((el = hit(target, '.toggle-switch[data-setting-key]'))) {
    flipToggle(el);
  }
}

// Escape closes the top open layer; the welcome gate and the firmware dialog stay.
export function closeTopLayer() {
  if (isLayerOpen('calibrationGuide')) {
    return Boolean(zarnCall('closeCalibrationGuideModal'));
  }
  if (isLayerOpen('settingsSheet')) {
    closeSettingsSheet();
    return true;
  }
  if (isLayerOpen('addDevice')) {
    if (eventHooks.onAddDeviceClose) eventHooks.onAddDeviceClose(); else closeLayer('addDevice');
    return true;
  }
  if (isLayerOpen('deviceAbout')) {
    if (eventHooks.onDeviceModalClose) eventHooks.onDeviceModalClose(); else closeLayer('deviceAbout');
    return true;
  }
  if (isLayerOpen('login')) {
    if (eventHooks.closeLoginByUser) eventHooks.closeLoginByUser(); else closeLayer('login');
    return true;
  }
  closeLanguagePickers();
  return false;
}

function handleKeydown(event) {
  if ((event.key === 'Enter' || event.key === ' ') && eventHooks.onCampaignKey) {
    const campaign = event.target instanceof Element
      ? event.target.closest('.is-clickable-campaign[data-campaign-id][data-campaign-revision][data-campaign-channel]') : null;
    if (campaign) {
      eventHooks.onCampaignKey(campaign, event);
      return;
    }
  }
  if (event.key === 'Escape' && closeTopLayer()) event.preventDefault();
}

// The web view may swallow a click in the frameless window, so the device card acts on the press.
let cardPressActed = false;

function handlePointerDown(event) {
  const target = eventTarget(event);
  cardPressActed = false;
  const card = target?.closest('[data-device-id="zarn-handbrake"]');
  if (card && eventHooks.onDeviceCard) {
    if (event.button !== 0) return;
    cardPressActed = true;
    eventHooks.onDeviceCard(card, event);
    return;
  }
  if (shouldStartWindowDrag(event)) {
    event.preventDefault();
    startWindowDrag();
  }
}

function restoreDefaultPicture(selector, fallback) {
  const img = document.querySelector(selector);
  img?.addEventListener('error', () => {
    if (!img.getAttribute('src')?.endsWith(fallback.slice(1))) img.setAttribute('src', fallback);
  });
}

export function installEventWiring() {
  installLayerKeyboard();
  document.addEventListener('click', handleClick);
  document.addEventListener('keydown', handleKeydown);
  document.addEventListener('pointerdown', handlePointerDown);
  window.addEventListener('resize', () => {
    updateAppScale();
    syncMaximizeControl();
  });
  restoreDefaultPicture('[data-kavo-banner-image]', './assets/kavo-race-banner.png');
  restoreDefaultPicture('[data-kavo-secondary-banner-image]', './assets/pellor-chip-banner.png');
}
