// Everything the handbrake screen takes from the rest of the page, in one place.
export { t, activeLanguage } from '../i18n/index.js';
export { calibrationGuideCopyByLanguage } from '../i18n/calibration-texts.js';
export { showSettingsNotice } from '../notice.js';
export { openLayer, closeLayer, isLayerOpen } from '../layers.js';
export { sleep, clamp } from '../util.js';
export { sarvoInvoke, isSarvoRuntime } from '../host.js';
import * as i18n from '../i18n/index.js';

// The active language changes at run time; read it through the live binding.
export function currentLanguage() {
  return i18n.activeLanguage;
}
