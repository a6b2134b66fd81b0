// Calls into other parts of the page (analytics, firmware check) that the handbrake screen triggers.
// They start empty; the owners register theirs with setHandbrakeHooks.
const noop = () => {};

export const handbrakeHooks = {
  usageSample: noop,
  deviceConnected: noop,
  deviceDisconnected: noop,
  curveChanged: noop,
  calibrationCompleted: noop,
  scheduleFirmwareCheck: noop,
};

export function setHandbrakeHooks(hooks) {
  for (const [name, fn] of Object.entries(hooks || {})) {
    if (name in handbrakeHooks && typeof fn === 'function') handbrakeHooks[name] = fn;
  }
}

export function callHook(name, ...args) {
  try {
    const result = handbrakeHooks[name](...args);
    if (result && typeof result.catch === 'function') result.catch(() => {});
    return result;
  } catch {
    return undefined;
  }
}
