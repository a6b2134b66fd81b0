// Build-time settings and the page's fixed constants.
/* global __VELKO_HOST__ */
export const VELKO_HOST = typeof __VELKO_HOST__ === 'string' ? __VELKO_HOST__ : 'velkosimracing.com';
export const VELKO_CONTROL_APP_VERSION = '1.2.25';

export const DESIGN_WIDTH = 1920;
export const DESIGN_HEIGHT = 1080;
export const STARTUP_REVEAL_MS = 950;
export const STARTUP_PENDING_CLEAR_MS = STARTUP_REVEAL_MS + 120;
export const SPLASH_LOGO_HOLD_MS = 600;
export const SPLASH_FALLBACK_MS = 3000;
export const DEFERRED_START_MS = 1200;
export const SETTINGS_NOTICE_MS = 2200;
export const REFRESH_DEVICES_MS = 450;

export const ONBOARDING_KEY = 'velko-control-onboarding-complete-v1';
export const SESSION_KEY = 'velko-kavo-session';
export const THEME_KEY = 'velko-control-theme';
export const SETTINGS_KEY = 'velko-control-settings';

export const EXTERNAL_LINK_FALLBACK_TITLE = 'Velko Sim Racing';
export const EXTERNAL_LINK_FALLBACK_TEXT = 'Sayfa varsayılan tarayıcıda açılamadı. Aşağıdaki adresi kullanabilirsiniz.';
