// The deadzone controls as the page shows them: hidden input, read-out, rail, chart shading and handle.
import { zarnLive } from './state.js';
import { clamp, deadzonePercentFromAxis } from './arithmetic.js';

const q = (selector) => (typeof document === 'undefined' ? null : document.querySelector(selector));
const qa = (selector) => (typeof document === 'undefined' ? [] : Array.from(document.querySelectorAll(selector)));

// The percent shown, which is what a deadzone write sends.
export function deadzoneInputPercent() {
  const input = q('[data-deadzone-input]');
  const raw = input ? String(input.value).trim() : '';
  if (raw === '') return deadzonePercentFromAxis(zarnLive.deadzone);
  const value = Number(raw);
  return Number.isFinite(value) ? value : 0;
}

export function updateDeadzoneUi(percent = deadzonePercentFromAxis(zarnLive.deadzone)) {
  const n = clamp(Math.round(Number(percent) || 0), 0, 30);
  const input = q('[data-deadzone-input]');
  if (input && input.value !== String(n)) input.value = String(n);
  const output = q('[data-deadzone-start-output]');
  if (output) output.textContent = `%${n}`;
  // Not inherited (zarn.css): the rail's shading and handle, which place themselves by the position,
  // get it written on themselves.
  const position = String((n / 30) * 100);
  const response = q('[data-axis-response]');
  if (response) {
    response.style.setProperty('--deadzone-start', String(n));
    response.style.setProperty('--deadzone-control-position', position);
  }
  for (const reader of qa('[data-axis-response-track] .axis-deadzone-area, [data-deadzone-handle]')) {
    reader.style.setProperty('--deadzone-control-position', position);
  }
  const rect = q('[data-curve-deadzone-start]');
  if (rect) {
    rect.setAttribute('x', '45');
    rect.setAttribute('width', String(Math.max(0, (n / 100) * 247)));
  }
  const handle = q('[data-deadzone-handle="start"]');
  if (handle) {
    handle.setAttribute('aria-valuenow', String(n));
    handle.setAttribute('aria-valuetext', `Ölü bölge yüzde ${n}`);
  }
}

export function deadzonePercentFromTrack(pointerX, box) {
  const track = clamp(((pointerX - box.left) / box.width) * 100, 0, 100);
  return (track / 100) * 30;
}
