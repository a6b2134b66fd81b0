// Web storage for the pure modules under node: the page's storage helpers read `window.localStorage`
// and `window.sessionStorage` when they are called, so a test can swap them between cases.
class MemoryStorage {
  constructor() { this.map = new Map(); }
  getItem(key) { return this.map.has(key) ? this.map.get(key) : null; }
  setItem(key, value) { this.map.set(key, String(value)); }
  removeItem(key) { this.map.delete(key); }
}

export function freshStorage({ local = {}, session = {} } = {}) {
  const localStorage = new MemoryStorage();
  const sessionStorage = new MemoryStorage();
  for (const [k, v] of Object.entries(local)) localStorage.setItem(k, v);
  for (const [k, v] of Object.entries(session)) sessionStorage.setItem(k, v);
  globalThis.window = { localStorage, sessionStorage };
  return { local: localStorage, session: sessionStorage };
}
