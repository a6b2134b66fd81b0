/*
 * Carries a page call to the program and back through two scripts that share only the document.
 * The page script's invoke numbers the call, keeps its resolve and reject in `pending`, and
 * dispatches the request as JSON text in a DOM event. The relay posts that text to the message
 * channel and dispatches the answer text back, where the page script settles the call with the
 * same id. Program events go one way, from __velkoEmit to the handlers added with listen.
 */
#pragma once
// The scripts this layer injects at document start, top frame only, into the packed page's origin.
// The page's world gets the one global `__SARVO__`; the program's message channel exists only in an
// isolated world, which relays requests and replies over DOM events of the top document, so a frame
// of another origin can neither see the channel nor reach the relay.
namespace velko::webview {

// The relay must be injected into the same world the channel is registered in; in another world it
// finds no channel and returns before it listens for requests.
inline constexpr const char* kBridgeWorld = "velko-bridge";
// The relay spells this name out as messageHandlers.velko and bridge.cpp as the signal detail
// "::velko", so all three must change together.
inline constexpr const char* kBridgeChannel = "velko";

// When postMessage fails, the relay answers in the program's place, so the page's promise is
// rejected instead of staying pending. Its id is read back from the request text; unreadable text
// gives 0, which matches no call because the page counts from 1.
inline constexpr const char* kRelayScript = R"JS((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velko;
  if (!channel) return;
  const reply = (text) => document.dispatchEvent(new CustomEvent('velko-bridge-reply', { detail: text }));
  // The request text goes to the program as it is; the program reads it and answers every one.
  const idOf = (text) => { try { return JSON.parse(text).id; } catch { return 0; } };
  document.addEventListener('velko-bridge-request', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    channel.postMessage(text)
      .then((answer) => reply(String(answer)))
      .catch((error) => reply(JSON.stringify({ id: idOf(text), error: String(error && error.message || error) })));
  });
  window.__velkoEmit = (text) => document.dispatchEvent(new CustomEvent('velko-bridge-event', { detail: text }));
})();)JS";

// The presence of an "error" key decides the outcome: {"id":3,"ok":null} resolves call 3 with
// null, while {"id":3,"error":null} rejects it. Arguments that cannot be serialised, such as a
// cyclic object, remove the pending entry and reject at once. listen adds its handler only after
// the program has answered, so events sent before then do not reach it. A throwing handler's error
// is rethrown from a timer, so the remaining handlers still run.
inline constexpr const char* kPageScript = R"JS((() => {
  if (window.__SARVO__) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let nextListener = 1;
  const label = 'main';
  document.addEventListener('velko-bridge-reply', (event) => {
    let message;
    try { message = JSON.parse(event.detail); } catch { return; }
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (Object.prototype.hasOwnProperty.call(message, 'error')) call.reject(message.error);
    else call.resolve(message.ok);
  });
  document.addEventListener('velko-bridge-event', (event) => {
    let message;
    try { message = JSON.parse(event.detail); } catch { return; }
    for (const [id, listener] of listeners) {
      if (listener.event !== message.event) continue;
      try { listener.handler({ event: message.event, id, payload: message.payload }); }
      catch (error) { setTimeout(() => { throw error; }); }
    }
  });
  const invoke = (command, args = {}) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    let detail;
    try { detail = JSON.stringify({ id, command: String(command), args: args === undefined ? {} : args }); }
    catch (error) { pending.delete(id); reject(String(error && error.message || error)); return; }
    document.dispatchEvent(new CustomEvent('velko-bridge-request', { detail }));
  });
  const listen = async (eventName, handler) => {
    if (typeof handler !== 'function') throw 'handler must be a function';
    await invoke('plugin:event|listen', { event: String(eventName) });
    const id = nextListener++;
    listeners.set(id, { event: String(eventName), handler });
    return () => { listeners.delete(id); };
  };
  const windowOp = (name) => (args = {}) => invoke('plugin:window|' + name, Object.assign({ label }, args));
  const current = Object.freeze({
    label,
    startDragging: windowOp('start_dragging'),
    minimize: windowOp('minimize'),
    maximize: windowOp('maximize'),
    unmaximize: windowOp('unmaximize'),
    isMaximized: windowOp('is_maximized'),
    close: windowOp('close'),
  });
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.closest('[data-sarvo-drag-region]')) return;
    event.preventDefault();
    current.startDragging().catch(() => {});
  }, true);
  Object.defineProperty(window, '__SARVO__', {
    value: Object.freeze({
      invoke,
      event: Object.freeze({ listen }),
      window: Object.freeze({ getCurrent: () => current }),
      opener: Object.freeze({ openUrl: (url) => invoke('plugin:opener|open_url', { url: String(url) }) }),
      metadata: Object.freeze({ currentWindow: Object.freeze({ label }) }),
    }),
    enumerable: false, configurable: false, writable: false,
  });
})();)JS";

}  // namespace velko::webview
