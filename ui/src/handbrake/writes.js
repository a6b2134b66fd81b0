// The one record of what the page is writing to the handbrake and why: the timed writes waiting to go,
// the output-mode writes on their way, and the save or revert that runs. The live loop asks it before a
// sensor reply may change a setting on the page; the connection's settings read tells it when the
// device's own settings are known.
const record = {
  // Until the device's settings have been read at this connection nothing is written, so that the
  // page's start-up values never replace them; a change asked for before then is not kept.
  settingsKnown: false,
  timers: { curve: null, deadzone: null, outputMode: null, outputModeSave: null },
  outputModeWrites: 0,
  operation: null,
};

export function deviceSettingsKnown() {
  return record.settingsKnown;
}

export function deviceSettingsRead() {
  record.settingsKnown = true;
}

// The device went away: nothing it was due to receive is sent to the next one.
export function deviceSettingsLost() {
  record.settingsKnown = false;
  for (const name of Object.keys(record.timers)) cancelWrite(name);
}

export function scheduleWrite(name, ms, write) {
  cancelWrite(name);
  if (!record.settingsKnown) return;
  record.timers[name] = setTimeout(() => {
    record.timers[name] = null;
    write();
  }, ms);
}

export function cancelWrite(name) {
  clearTimeout(record.timers[name]);
  record.timers[name] = null;
}

export async function trackOutputModeWrite(write) {
  record.outputModeWrites += 1;
  try {
    return await write();
  } finally {
    record.outputModeWrites -= 1;
  }
}

// The page's own output-mode change is waiting or on its way: a reply read before it reached the device
// still carries the old mode.
export function outputModeChangePending() {
  return record.timers.outputMode !== null || record.outputModeWrites > 0;
}

// Inside an output-mode write: a later change is waiting or on its way, so this write's reply is already
// out of date and must not be shown.
export function laterOutputModeChangePending() {
  return record.timers.outputMode !== null || record.outputModeWrites > 1;
}

// A save or a revert; answers the function that ends it with its result.
export function beginOperation(kind) {
  let resolve;
  const operation = { kind, result: new Promise((r) => { resolve = r; }) };
  record.operation = operation;
  return (ok) => {
    if (record.operation === operation) record.operation = null;
    resolve(Boolean(ok));
  };
}

export function runningOperation() {
  return record.operation;
}

// A save writes what the page showed when it started and a revert the snapshot; while either runs, or
// while an output-mode change is on its way, a sensor reply must not change the page's settings.
export function sensorRepliesMaySetSettings() {
  return !record.operation && !outputModeChangePending();
}
