// The frame's calls into the handbrake screen. The names are that screen's exports; a missing one
// is skipped, so the frame runs on its own. Write each name out at the call:
// ui/test/frame/handbrake-contract.test.js checks them against the exports.
import * as zarn from './handbrake/index.js';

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
