// Which host the page runs in: the desktop program (the framework's command bridge), a host with
// only the framework's window object, or a plain browser (maybe with a small `velkoWindow` bridge).
// Every name of the framework's global lives here.
const FRAMEWORK_GLOBAL = '__SARVO__';
export const DRAG_REGION_ATTRIBUTE = 'data-sarvo-drag-region';
const START_DRAG_COMMAND = 'plugin:window|start_dragging';

function framework() {
  const value = typeof window !== 'undefined' ? window[FRAMEWORK_GLOBAL] : undefined;
  return value && typeof value === 'object' ? value : null;
}

const bridge = framework();

export const sarvoInvoke = bridge && typeof bridge.invoke === 'function'
  ? (command, args = {}) => bridge.invoke(command, args)
  : null;

export const isSarvoRuntime = Boolean(sarvoInvoke);

export function getSarvoWindow() {
  try {
    const current = bridge?.window?.getCurrent;
    return typeof current === 'function' ? current() || null : null;
  } catch {
    return null;
  }
}

export function getSarvoWindowLabel() {
  const label = bridge?.metadata?.currentWindow?.label;
  return typeof label === 'string' && label ? label : 'main';
}

export function sarvoListen(eventName, handler) {
  const listen = bridge?.event?.listen;
  if (typeof listen !== 'function') return null;
  return listen(eventName, handler);
}

export function hasSarvoEvents() {
  return typeof bridge?.event?.listen === 'function';
}

export function sarvoOpenUrl() {
  const open = bridge?.opener?.openUrl;
  return typeof open === 'function' ? (url) => open(url) : null;
}

export function sarvoStartDragCommand(label) {
  return sarvoInvoke(START_DRAG_COMMAND, { label });
}

export function getVelkoWindow() {
  const value = typeof window !== 'undefined' ? window.velkoWindow : undefined;
  return value && typeof value === 'object' ? value : null;
}
