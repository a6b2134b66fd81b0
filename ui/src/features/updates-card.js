// The home screen's updates card: one line for each kind of update, and the service-records line,
// shown only after the account's records were fetched from the service itself.
import { $$ } from '../dom.js';
import { updateFirmwareStatusLine } from './firmware-update.js';
import { updateAppStatusLine } from './app-update.js';
import { kavoRecordsRefreshed, onKavoAccountChange } from './account-session.js';

export function updateKavoUpdateSummary() {
  updateFirmwareStatusLine();
  updateAppStatusLine();
  const out = !kavoRecordsRefreshed();
  for (const line of $$('[data-update-key="kavo.updateLineCare"]')) if (line.hidden !== out) line.hidden = out;
}

onKavoAccountChange(updateKavoUpdateSummary);
