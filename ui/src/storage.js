// Local and session storage that never throws: readers answer their default, writers drop failures.
function area(kind) {
  try {
    return kind === 'session' ? window.sessionStorage : window.localStorage;
  } catch {
    return null;
  }
}

export function readStoredText(key, kind = 'local') {
  try {
    const value = area(kind)?.getItem(key);
    return typeof value === 'string' ? value : null;
  } catch {
    return null;
  }
}

export function writeStoredText(key, value, kind = 'local') {
  try {
    area(kind)?.setItem(key, String(value));
    return true;
  } catch {
    return false;
  }
}

export function removeStored(key, kind = 'local') {
  try {
    area(kind)?.removeItem(key);
  } catch {
    // Storage unavailable: nothing to remove.
  }
}

// Unparsable or wrongly shaped data reads as the fallback.
export function readStoredJson(key, fallback, isValid = () => true, kind = 'local') {
  const text = readStoredText(key, kind);
  if (text === null) return fallback;
  try {
    const value = JSON.parse(text);
    return isValid(value) ? value : fallback;
  } catch {
    return fallback;
  }
}

export function writeStoredJson(key, value, kind = 'local') {
  try {
    return writeStoredText(key, JSON.stringify(value), kind);
  } catch {
    return false;
  }
}

export const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
