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
const CAMPAIGN = '[data-campaign-id][data-campaign-revision][data-campaign-channel]';

// The controls that answer while the guest spotlight shows. Its veil (the shell's ::after) lies over
// every one of them but the guest block, so a press on the veil goes to the one beneath, if any.
const ANSWER_THROUGH_VEIL = [
  '[data-window-action]', '[data-theme-toggle]', '[data-theme-option]', '[data-onboarding-nav]',
  '[data-device-id="zarn-handbrake"]', CAMPAIGN, '.guest-profile',
].join(', ');

function eventTarget(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target?.classList.contains('guest-spotlight-shell')) return target;
  const beneath = document.elementsFromPoint(event.clientX, event.clientY).find((el) => el !== target);
  return beneath && hit(beneath, ANSWER_THROUGH_VEIL) ? beneath : target;
}

// A row of a click table: `match` finds the control the click belongs to (null: not this row), `run` acts
// on it. A row naming a `hook` is passed over while that feature has not given it. The first row that
// matches takes the click, so a row's place in its table is its precedence.
const on = (selector) => (target) => hit(target, selector);
// An overlay's own surface (a press beside its dialog) or, when named, its close button.
const overlayOr = (overlay, close) => (target) => (target.matches(overlay) ? target : null) ?? (close ? hit(target, close) : null);

// The frame's own controls and the layers over the page; they keep an open language picker open.
const LAYER_ROUTES = [
  { match: on(CAMPAIGN), hook: 'onCampaignClick',
    run: (el, event) => { event.preventDefault(); eventHooks.onCampaignClick(el); } },
  { match: on('[data-window-action]'),
    run: (el, event) => { event.preventDefault(); event.stopPropagation(); runWindowAction(el.dataset.windowAction); } },
  { match: on('[data-theme-toggle]'), run: () => setNightMode(!isNightMode(), true) },
  { match: on('[data-theme-option]'), run: (el) => setThemeMode(el.dataset.themeOption, true) },
  { match: on('[data-onboarding-nav]'), hook: 'onOnboardingNav',
    run: (el) => eventHooks.onOnboardingNav(el.dataset.onboardingNav) },
  { match: on('[data-device-id="zarn-handbrake"]'), hook: 'onDeviceCard',
    run: (el, event) => {
      // The press already acted; its click must not act a second time.
      if (cardPressActed) cardPressActed = false;
      else eventHooks.onDeviceCard(el, event);
    } },
  // While the guest spotlight shows, a click anywhere but the guest block ends it and does nothing else.
  { match: (target) => (eventHooks.guestSpotlightActive?.() && !hit(target, '.guest-profile') ? target : null),
    run: () => eventHooks.endGuestSpotlight?.() },
  { match: on('[data-welcome-action]'), run: (el) => eventHooks.onWelcomeAction?.(el.dataset.welcomeAction) },
  { match: on('[data-sidebar-login]'), run: () => eventHooks.onSidebarLogin?.() },
  { match: on('[data-kavo-login-close]'), run: () => eventHooks.onLoginClose?.() },
  { match: on('[data-kavo-login-complete]'), run: (el, event) => eventHooks.onLoginComplete?.(event) },
  { match: on('[data-add-device-open]'), run: () => eventHooks.onAddDeviceOpen?.() },
  { match: on('[data-add-device-action]'), run: (el) => eventHooks.onAddDeviceAction?.(el.dataset.addDeviceAction) },
  { match: overlayOr('[data-add-device-overlay]', '[data-add-device-close]'),
    run: () => {
      if (eventHooks.onAddDeviceClose) eventHooks.onAddDeviceClose();
      else closeLayer('addDevice');
    } },
  { match: on('[data-device-modal-open]'), hook: 'onDeviceModalOpen', run: () => eventHooks.onDeviceModalOpen() },
  { match: overlayOr('[data-device-modal-overlay]'),
    run: () => {
      if (eventHooks.onDeviceModalClose) eventHooks.onDeviceModalClose();
      else closeLayer('deviceAbout');
    } },
  { match: overlayOr('[data-settings-sheet-overlay]', '[data-settings-sheet-close]'), run: () => closeSettingsSheet() },
  { match: overlayOr('[data-firmware-progress-overlay]', '[data-firmware-progress-close]'),
    run: () => eventHooks.onFirmwareProgressClose?.() },
  { match: on('[data-kavo-account-action]'), hook: 'onAccountAction',
    run: (el) => eventHooks.onAccountAction(el.dataset.kavoAccountAction) },
];

// The page's controls, after an open language picker has closed unless the click was inside it.
const PAGE_ROUTES = [
  { match: on('[data-language-trigger]'), run: (el) => toggleLanguagePicker(el) },
  { match: on('.profile-toggle'), hook: 'onProfileToggle', run: () => eventHooks.onProfileToggle() },
  { match: on('[data-velko-path]'),
    run: (el) => {
      if (hit(el, '.device-modal-support')) eventHooks.onSupportOpened?.(el);
      openVelkoLink(el.dataset.velkoPath, EXTERNAL_LINK_FALLBACK_TITLE, EXTERNAL_LINK_FALLBACK_TEXT);
    } },
];

// After the handbrake screen has declined the click (mode, calibration, axis save and revert, curve, reverse).
const SETTINGS_ROUTES = [
  { match: on('[data-settings-tab]'), run: (el) => setSettingsTab(el.dataset.settingsTab) },
  { match: on('[data-settings-choice]'), run: (el) => setSettingsChoice(el, true, true) },
  { match: on('[data-settings-action]'), run: (el) => handleSettingsAction(el) },
  { match: on('[data-screen-target]'), run: (el) => setScreen(el.dataset.screenTarget) },
  { match: on('.toggle-switch[data-setting-key]'), run: (el) => flipToggle(el) },
];

// Runs the first row of `routes` that takes the click; answers whether one did.
function route(routes, target, event) {
  for (const { match, hook, run } of routes) {
    if (hook && !eventHooks[hook]) continue;
    const el = match(target);
    if (el) {
      run(el, event);
      return true;
    }
  }
  return false;
}

function handleClick(event) {
  const target = eventTarget(event);
  if (!target) return;
  if (route(LAYER_ROUTES, target, event)) return;
  if (!hit(target, '[data-language-picker]')) closeLanguagePickers();
  if (route(PAGE_ROUTES, target, event)) return;
  if (zarnCall('handleZarnClick', event) === true) return;
  route(SETTINGS_ROUTES, target, event);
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
