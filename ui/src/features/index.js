// Plugs analytics, the update display and the content campaigns into the frame and the handbrake screen.
import { setSettingsHooks } from '../settings.js';
import { setEventHooks } from '../events.js';
import { setLanguageHooks } from '../language.js';
import { setScreenHooks } from '../screens.js';
import { zarnCall } from '../handbrake-link.js';
import {
  analyticsHandbrakeHooks, recordProductAnalytics, recordProductUsageSummary, scheduleProductAnalyticsSummary,
} from './analytics.js';
import {
  updateKavoUpdateSummary, updateHelmdeckUpdateUi, checkHelmdeckUpdate, applyAutoUpdatesSetting,
  runDeferredAppUpdateCheck, scheduleZarnFirmwareUpdateCheck, clearZarnFirmwareState, closeFirmwareProgress,
  onFirmwareInstallClick,
} from './updates.js';
import {
  currentControlContent, installationTestId, applyControlContent, recordVisibleControlContent, openCampaignElement,
  loadInstallationTestId, refreshControlContent, scheduleControlContentRefresh, installBannerImageFallback,
} from './content.js';

// The handbrake screen's connection display does not draw the updates card, so its changes do here.
zarnCall('setHandbrakeHooks', {
  ...analyticsHandbrakeHooks,
  deviceConnected: (state) => {
    analyticsHandbrakeHooks.deviceConnected(state);
    updateKavoUpdateSummary();
  },
  deviceDisconnected: () => {
    updateKavoUpdateSummary();
    return analyticsHandbrakeHooks.deviceDisconnected();
  },
  scheduleFirmwareCheck: scheduleZarnFirmwareUpdateCheck,
  clearFirmwareState: clearZarnFirmwareState,
});

setSettingsHooks({
  onAutoUpdatesChanged: (on) => applyAutoUpdatesSetting(on),
  onAnalyticsOff: () => { recordProductUsageSummary({ force: true }).catch(() => {}); },
  onCheckAppUpdate: () => { checkHelmdeckUpdate({ manual: true }).catch(() => {}); },
  getInstallationId: () => installationTestId || null,
  loadInstallationId: () => { loadInstallationTestId(); },
});

setEventHooks({
  onCampaignClick: (el) => openCampaignElement(el),
  onCampaignKey: (el, event) => {
    event.preventDefault();
    openCampaignElement(el);
  },
  onFirmwareProgressClose: () => closeFirmwareProgress(),
  onSupportOpened: () => { recordProductAnalytics('support_opened'); },
});

setLanguageHooks({
  refreshUpdateSummary: () => updateKavoUpdateSummary(),
  refreshAppUpdateDisplay: () => updateHelmdeckUpdateUi(),
  reapplyContent: () => { if (currentControlContent) applyControlContent(currentControlContent); },
});

setScreenHooks({ onEnterKavo: () => recordVisibleControlContent(currentControlContent) });

if (typeof document !== 'undefined') {
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest('[data-zarn-update-install]')) onFirmwareInstallClick();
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

// Run once, shortly after start.
export function runDeferredFeatureStart() {
  runDeferredAppUpdateCheck();
  refreshControlContent().catch(() => {}).finally(() => scheduleControlContentRefresh());
}
