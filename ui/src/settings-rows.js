// Which table keys label each settings row, by the row's switch key or action name.
export const SETTINGS_ROW_KEYS = {
  'check-app-update': 'settings.general.app',
  appAutoUpdates: 'settings.general.auto',
  language: 'settings.general.language',
  reduceAnimations: 'settings.appearance.reduce',
  autoScanUsb: 'settings.connection.scan',
  'refresh-devices': 'settings.connection.refresh',
  velkoService: 'settings.connection.service',
  startAtLogin: 'settings.connection.login',
  firmwareUpdates: 'settings.updates.firmware',
  betaFirmware: 'settings.updates.beta',
  'open-update-history': 'settings.updates.history',
  'request-notification-permission': 'settings.notifications.permission',
  deviceNotifications: 'settings.notifications.device',
  updateNotifications: 'settings.notifications.updates',
  errorNotifications: 'settings.notifications.errors',
  campaignNotifications: 'settings.notifications.campaigns',
  surveyNotifications: 'settings.notifications.surveys',
  'open-survey': 'settings.feedback.survey',
  'open-feedback': 'settings.feedback.form',
  feedbackCalls: 'settings.feedback.calls',
  'copy-installation-id': 'settings.privacy.installId',
  productAnalytics: 'settings.privacy.analytics',
  diagnosticLogs: 'settings.privacy.logs',
  'export-diagnostics': 'settings.privacy.export',
  'reset-local-settings': 'settings.privacy.reset',
};

export const SETTINGS_TABS = ['general', 'appearance', 'connection', 'updates', 'notifications', 'feedback', 'privacy'];

export const MAINTENANCE_PREFERENCE_KEYS = [
  'deviceNotifications', 'updateNotifications', 'errorNotifications',
  'campaignNotifications', 'surveyNotifications', 'productAnalytics',
];

export const PREFERENCES_SCHEMA = 'velko-maintenance-preferences/v1';

export function preferencesSnapshot(language, switchState) {
  const snapshot = { schemaVersion: PREFERENCES_SCHEMA, language };
  for (const key of MAINTENANCE_PREFERENCE_KEYS) snapshot[key] = Boolean(switchState[key]);
  return snapshot;
}

export const THEME_MODES = ['system', 'day', 'night'];

export function normaliseThemeMode(mode) {
  return THEME_MODES.includes(mode) ? mode : 'system';
}

// Dark or not: "system" follows the colour-scheme preference (light when it is unknown).
export function resolveThemeMode(mode, systemPrefersDark) {
  const normalised = normaliseThemeMode(mode);
  if (normalised === 'day') return false;
  if (normalised === 'night') return true;
  return Boolean(systemPrefersDark);
}

export function diagnosticsFileName(date) {
  return `velko-diagnostics-${date.toISOString().slice(0, 10)}.json`;
}
