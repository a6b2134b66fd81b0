// Plugs analytics, the update display, the content campaigns and the account into the frame and the
// handbrake screen.
import { setSettingsHooks } from '../settings.js';
import { setEventHooks } from '../events.js';
import { setLanguageHooks } from '../language.js';
import { setScreenHooks } from '../screens.js';
import { zarnCall } from '../handbrake-link.js';
import { setStartupHooks } from '../startup.js';
import { showSettingsNotice } from '../notice.js';
import { t } from '../i18n/index.js';
import {
  analyticsHandbrakeHooks, recordProductAnalytics, recordProductUsageSummary, scheduleProductAnalyticsSummary,
} from './analytics.js';
import {
  updateHelmdeckUpdateUi, checkHelmdeckUpdate, applyAutoUpdatesSetting, runDeferredAppUpdateCheck, helmdeckUpdate,
} from './app-update.js';
import {
  scheduleZarnFirmwareUpdateCheck, handleZarnDisconnected, closeFirmwareProgress, onFirmwareInstallClick,
  noteZarnFirmwareRead, lastReadZarnFirmware,
} from './firmware-update.js';
import { updateKavoUpdateSummary } from './updates-card.js';
import {
  currentControlContent, installationTestId, applyControlContent, recordVisibleControlContent, openCampaignElement,
  loadInstallationTestId, refreshControlContent, scheduleControlContentRefresh, installBannerImageFallback,
} from './content.js';
import {
  promptWelcomeAfterStartup, handleOnboardingNav, openWelcomeLogin, continueWelcomeAsGuest, closeKavoLoginFromUser,
  completeKavoLogin, openKavoAccountSheet, refreshKavoAccountSheet, logoutKavoAccount,
} from './account.js';
import { openKavoLoginGate, setKavoLoginStatus, setKavoLoginBusy } from './login-gate.js';
import { isGuestSpotlightActive, clearGuestSpotlight } from './dashboard-reveal.js';
import {
  updateDeviceAboutUi, openDeviceAboutModal, closeDeviceAboutModal, openAddDeviceModal, closeAddDeviceModal,
  startAddDeviceScan, finishAddDeviceFlow, openKavoAccountFlow, openDeviceCard,
} from './registration.js';

// The handbrake screen's connection display does not draw the updates card, so its changes do here.
zarnCall('setHandbrakeHooks', {
  ...analyticsHandbrakeHooks,
  deviceConnected: (state) => {
    analyticsHandbrakeHooks.deviceConnected(state);
    noteZarnFirmwareRead(state);
    updateKavoUpdateSummary();
    updateDeviceAboutUi();
  },
  deviceDisconnected: () => {
    handleZarnDisconnected();
    updateKavoUpdateSummary();
    updateDeviceAboutUi();
    return analyticsHandbrakeHooks.deviceDisconnected();
  },
  scheduleFirmwareCheck: scheduleZarnFirmwareUpdateCheck,
});

setSettingsHooks({
  onAutoUpdatesChanged: (on) => applyAutoUpdatesSetting(on),
  onAnalyticsOff: () => { recordProductUsageSummary({ force: true }).catch(() => {}); },
  onCheckAppUpdate: () => { checkHelmdeckUpdate({ manual: true }).catch(() => {}); },
  getInstallationId: () => installationTestId || null,
  loadInstallationId: () => { loadInstallationTestId(); },
  lastFirmwareVersion: () => lastReadZarnFirmware(),
  appUpToDate: () => helmdeckUpdate.answered && !helmdeckUpdate.stagedVersion,
});

setEventHooks({
  onCampaignClick: (el) => openCampaignElement(el),
  onCampaignKey: (el, event) => {
    event.preventDefault();
    openCampaignElement(el);
  },
  onFirmwareProgressClose: () => closeFirmwareProgress(),
  onSupportOpened: () => { recordProductAnalytics('support_opened'); },
  onOnboardingNav: (direction) => handleOnboardingNav(direction),
  onWelcomeAction: (action) => {
    if (action === 'login') openWelcomeLogin();
    else if (action === 'guest') continueWelcomeAsGuest();
  },
  onSidebarLogin: () => {
    clearGuestSpotlight();
    openKavoLoginGate('startup');
  },
  onLoginClose: () => closeKavoLoginFromUser(),
  closeLoginByUser: () => closeKavoLoginFromUser(),
  // The button is the form's submit: the click runs the sign-in and keeps the form from submitting.
  onLoginComplete: (event) => {
    event?.preventDefault();
    runKavoLogin();
  },
  onProfileToggle: () => {
    openKavoAccountSheet().catch(() => showSettingsNotice(t('notice.kavoAuthFailed')));
  },
  onAccountAction: (action) => {
    if (action === 'refresh') refreshKavoAccountSheet().catch(() => showSettingsNotice(t('notice.kavoAuthFailed')));
    else if (action === 'logout') logoutKavoAccount();
  },
  guestSpotlightActive: () => isGuestSpotlightActive(),
  endGuestSpotlight: () => clearGuestSpotlight(),
  // On the press too: no text selection or native drag may start in the frameless window.
  onDeviceCard: (card, event) => {
    event?.preventDefault();
    openDeviceCard();
  },
  onAddDeviceOpen: () => openAddDeviceModal(),
  onAddDeviceClose: () => closeAddDeviceModal(),
  onAddDeviceAction: (action) => {
    if (action === 'scan') startAddDeviceScan();
    else if (action === 'finish') finishAddDeviceFlow();
    else if (action === 'kavo-login') openKavoAccountFlow();
  },
  onDeviceModalOpen: () => openDeviceAboutModal(),
  onDeviceModalClose: () => closeDeviceAboutModal(),
});

function runKavoLogin() {
  completeKavoLogin().catch(() => {
    setKavoLoginStatus('kavoLogin.invalid', 'kavoLogin.invalid.copy', true, 'error');
    setKavoLoginBusy(false);
  });
}

setStartupHooks({ promptWelcome: () => promptWelcomeAfterStartup() });

setLanguageHooks({
  refreshUpdateSummary: () => updateKavoUpdateSummary(),
  refreshAppUpdateDisplay: () => updateHelmdeckUpdateUi(),
  reapplyContent: () => { if (currentControlContent) applyControlContent(currentControlContent); },
  refreshDeviceAbout: () => updateDeviceAboutUi(),
});

setScreenHooks({ onEnterKavo: () => recordVisibleControlContent(currentControlContent) });

if (typeof document !== 'undefined') {
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest('[data-zarn-update-install]')) onFirmwareInstallClick();
  });
  document.addEventListener('submit', (event) => {
    if (!(event.target instanceof Element) || !event.target.matches('[data-kavo-login-form]')) return;
    event.preventDefault();
    runKavoLogin();
  });
  installBannerImageFallback();
}

// Start-up steps between the settings restore and the scale (in this order).
export function runFeatureStartup() {
  recordProductAnalytics('app_opened');
  scheduleProductAnalyticsSummary();
  loadInstallationTestId();
  updateHelmdeckUpdateUi();
}

export { runAccountSessionStartup } from './account.js';

// Run once, shortly after start. The body's mark says it has run, for whatever waits on it (the
// end-to-end runs), since the start-up sequence before it may itself start late.
export function runDeferredFeatureStart() {
  runDeferredAppUpdateCheck();
  refreshControlContent().catch(() => {}).finally(() => scheduleControlContentRefresh());
  document.body.setAttribute('data-deferred-start', 'done');
}
