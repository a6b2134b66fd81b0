// Scripts put into the page before any of its own: the program's bridge and a WebHID stand-in.
// Both run inside the browser, so they only use what they are given as plain data.

// The desktop program's global: command bridge, events, current window and URL opener.
// Every call lands in window.__velkoTest.calls as { seq, at, command, args } (at = page clock ms).
export function installBridgeMock(config) {
  const calls = [];
  const listeners = new Map();
  const handlers = {};
  const answers = { ...(config.answers || {}) };
  let maximized = Boolean(config.maximized);
  let seq = 0;

  function log(command, args) {
    calls.push({ seq: (seq += 1), at: Date.now(), command, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
  }

  const defaults = {
    aspect_maximize_state: () => maximized,
    toggle_aspect_maximize: () => { maximized = !maximized; return maximized; },
    quit_app: () => null,
    start_window_drag: () => null,
    startup_launch_get: () => true,
    startup_launch_set: (args) => Boolean(args.enabled),
    maintenance_preferences_set: (args) => args.preferences,
    'plugin:window|start_dragging': () => null,
  };

  async function answer(command, args) {
    if (typeof handlers[command] === 'function') return handlers[command](args);
    if (typeof window.__velkoTestNodeInvoke === 'function') {
      const reply = await window.__velkoTestNodeInvoke(command, args);
      if (!reply || reply.unhandled !== true) {
        if (reply && reply.error !== undefined) throw reply.error;
        return reply ? reply.value : undefined;
      }
    }
    if (Object.prototype.hasOwnProperty.call(answers, command)) {
      const scripted = answers[command];
      const next = Array.isArray(scripted.sequence) ? (scripted.sequence.length > 1 ? scripted.sequence.shift() : scripted.sequence[0]) : scripted;
      if (next.error !== undefined) throw next.error;
      return next.value;
    }
    if (defaults[command]) return defaults[command](args || {});
    throw `unknown command ${command}`;
  }

  const currentWindow = {
    label: config.windowLabel || 'main',
    startDragging: async () => log('window:startDragging'),
    minimize: async () => log('window:minimize'),
    maximize: async () => { log('window:maximize'); maximized = true; },
    unmaximize: async () => { log('window:unmaximize'); maximized = false; },
    isMaximized: async () => maximized,
    close: async () => log('window:close'),
  };

  const bridge = {
    invoke(command, args) {
      log(command, args);
      return Promise.resolve().then(() => answer(command, args || {}));
    },
    event: {
      listen(name, handler) {
        log('event:listen', { name });
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(handler);
        return Promise.resolve(() => listeners.get(name).delete(handler));
      },
    },
    window: { getCurrent: () => currentWindow },
    opener: { openUrl: (url) => { log('opener:openUrl', { url }); return answer('opener:openUrl', { url }).catch((e) => { if (String(e).startsWith('unknown command')) return null; throw e; }); } },
    metadata: { currentWindow: { label: config.windowLabel || 'main' } },
  };
  if (!config.withoutWindowObject) Object.defineProperty(window, '__SARVO__', { value: bridge, configurable: true });

  window.__velkoTest = Object.assign(window.__velkoTest || {}, {
    calls,
    handlers,
    answers,
    setAnswer(command, value) { answers[command] = value; },
    emit(name, payload) {
      for (const handler of listeners.get(name) || []) handler({ event: name, payload });
      return (listeners.get(name) || new Set()).size;
    },
    setMaximized(value) { maximized = Boolean(value); },
  });
}

// navigator.hid with scripted devices. Each output report lands in window.__velkoHid.log; replies
// come from window.__velkoHid.responder(reportId, bytes, device) (page side) or the node responder.
export function installWebHidMock(config) {
  const log = [];
  const hidListeners = new Map();
  const granted = [];
  let seq = 0;

  function makeDevice(spec) {
    const deviceListeners = new Map();
    const device = {
      vendorId: spec.vendorId,
      productId: spec.productId,
      productName: spec.productName || 'HID device',
      collections: spec.collections || [],
      opened: false,
      async open() { if (spec.openError) throw new DOMException(spec.openError, 'InvalidStateError'); device.opened = true; },
      async close() { device.opened = false; },
      async forget() { device.opened = false; },
      addEventListener(type, fn) { if (!deviceListeners.has(type)) deviceListeners.set(type, new Set()); deviceListeners.get(type).add(fn); },
      removeEventListener(type, fn) { deviceListeners.get(type)?.delete(fn); },
      set oninputreport(fn) { device._oninputreport = fn; },
      get oninputreport() { return device._oninputreport || null; },
      async sendReport(reportId, data) {
        if (!device.opened) throw new DOMException('device not open', 'InvalidStateError');
        const bytes = Array.from(new Uint8Array(data.buffer ? data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength) : data));
        log.push({ seq: (seq += 1), at: Date.now(), reportId, bytes });
        let reply = null;
        if (typeof window.__velkoHid.responder === 'function') reply = await window.__velkoHid.responder(reportId, bytes, device);
        else if (typeof window.__velkoTestNodeHid === 'function') reply = await window.__velkoTestNodeHid(reportId, bytes);
        if (reply) {
          const deliver = () => window.__velkoHid.input(device, reply.reportId ?? reportId, reply.bytes ?? reply);
          if (config.replyDelayMs > 0) setTimeout(deliver, config.replyDelayMs); else queueMicrotask(deliver);
        }
      },
      _dispatch(event) {
        if (typeof device._oninputreport === 'function') device._oninputreport(event);
        for (const fn of deviceListeners.get(event.type) || []) fn(event);
      },
    };
    return device;
  }

  const devices = (config.devices || []).map(makeDevice);
  for (const device of devices) if (config.granted) granted.push(device);

  function dispatchHid(type, device) {
    const event = new Event(type);
    event.device = device;
    for (const fn of hidListeners.get(type) || []) fn(event);
  }

  const hid = {
    async getDevices() { return granted.slice(); },
    async requestDevice() {
      const chosen = devices.filter((d) => !granted.includes(d));
      granted.push(...chosen);
      return devices.slice();
    },
    addEventListener(type, fn) { if (!hidListeners.has(type)) hidListeners.set(type, new Set()); hidListeners.get(type).add(fn); },
    removeEventListener(type, fn) { hidListeners.get(type)?.delete(fn); },
  };
  Object.defineProperty(Navigator.prototype, 'hid', { get: () => hid, configurable: true });

  window.__velkoHid = {
    log,
    devices,
    responder: null,
    input(device, reportId, bytes) {
      const event = new Event('inputreport');
      event.device = device;
      event.reportId = reportId;
      event.data = new DataView(Uint8Array.from(bytes).buffer);
      device._dispatch(event);
    },
    disconnect(index = 0) {
      const device = devices[index];
      device.opened = false;
      const at = granted.indexOf(device);
      if (at >= 0) granted.splice(at, 1);
      dispatchHid('disconnect', device);
    },
    connect(index = 0) {
      const device = devices[index];
      if (!granted.includes(device)) granted.push(device);
      dispatchHid('connect', device);
    },
  };
}

// Collects policy violations and the guard's error boxes for the clean-page check.
export function installPageWatch() {
  window.__velkoWatch = { violations: [] };
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__velkoWatch.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
}
