// The home screen's updates card: one line for each kind of update.
import { updateFirmwareStatusLine } from './firmware-update.js';
import { updateAppStatusLine } from './app-update.js';

export function updateKavoUpdateSummary() {
  updateFirmwareStatusLine();
  updateAppStatusLine();
}
