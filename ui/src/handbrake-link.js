// The frame's calls into the handbrake screen. The names are that screen's exports; a missing one
// is skipped, so the frame runs on its own (see ui/test/frame/handbrake-contract.test.js).
import * as zarn from './handbrake/index.js';

export const ZARN_FRAME_CALLS = [
  'setHandbrakeMode', 'profileCurve', 'updateZarnLiveUi', 'startZarnStatusPolling', 'connectZarnDevice',
  'stopZarnPolling', 'startPellorScopeAnimation', 'stopPellorScopeAnimation', 'revertZarnAxisSettings',
  'closeCalibrationGuideModal', 'handleZarnClick', 'updatePellorStatus', 'updateKavoDeviceCard',
  'setReverseAxisLabel', 'setAxisSettingsDirty', 'isAxisSettingsDirty', 'refreshZarnStatusSnapshot',
  'setZarnStatusPaused', 'settleZarnLiveLoop',
];
export const ZARN_FRAME_VALUES = ['zarnLive'];

export function zarnCall(name, ...args) {
  const fn = zarn[name];
  return typeof fn === 'function' ? fn(...args) : undefined;
}

export function zarnValue(name) {
  return zarn[name];
}

export function axisSettingsUnsaved() {
  return Boolean(zarnCall('isAxisSettingsDirty'));
}
