// The unsaved mark of the axis settings: the flag, the Save and Revert buttons and the status line.
import { t } from './frame.js';
import { axisState, zarnLive } from './state.js';
import { runningOperation } from './writes.js';

const q = (selector) => (typeof document === 'undefined' ? null : document.querySelector(selector));

export function isAxisSettingsDirty() {
  return axisState.dirty;
}

// Beside Revert and Save there is room for a short line only: a message of two parts ("Live preview
// — Save makes it permanent") shows them as two lines of their own rather than wrapping anywhere;
// the text stays the same.
function writeStatusLine(text) {
  const parts = String(text).split(/(?<= — )/).map((part) => {
    const line = document.createElement('span');
    line.textContent = part;
    return line;
  });
  q('[data-axis-save-status]')?.replaceChildren(document.createElement('i'), ' ', ...parts);
}

export function setAxisSettingsDirty(dirty, message = '') {
  axisState.dirty = Boolean(dirty);
  q('.axis-settings-card')?.classList.toggle('has-unsaved-changes', axisState.dirty);
  const busy = Boolean(runningOperation());
  const save = q('[data-axis-save]');
  if (save) save.disabled = !axisState.dirty || busy;
  const revert = q('[data-axis-revert]');
  if (revert) revert.disabled = !axisState.dirty || !axisState.savedSnapshot || busy;
  // Without the handbrake no settings are current: what the page shows is on no device.
  const idle = message || t(zarnLive.connected ? 'axis.current' : 'zarn.disconnected');
  if (q('[data-axis-save-status]')) writeStatusLine(axisState.dirty ? t('axis.unsaved') : idle);
}

// The look of a save or revert on its way.
export function showAxisSettingsApplying(button) {
  writeStatusLine(t('axis.applying'));
  const save = q('[data-axis-save]');
  const revert = q('[data-axis-revert]');
  if (save) save.disabled = true;
  if (revert) revert.disabled = true;
  if (button === 'save' && save) {
    save.classList.add('is-saving');
    save.textContent = t('axis.saving');
  }
  if (button === 'revert') revert?.classList.add('is-saving');
}

export function endAxisSettingsApplying() {
  const save = q('[data-axis-save]');
  if (save?.classList.contains('is-saving')) {
    save.classList.remove('is-saving');
    save.textContent = t('axis.save');
  }
  q('[data-axis-revert]')?.classList.remove('is-saving');
}
