// Helpers shared by every part of the page.
export function sleep(ms) {
  return new Promise((resolve) => { setTimeout(resolve, ms); });
}

export function clamp(value, min, max) {
  return Math.min(max, Math.max(min, value));
}
