// Busy state of an action button: disabled with a working label until cleared.
export function setActionBusy(button, label) {
  if (!button) return;
  if (button.dataset.originalLabel === undefined) button.dataset.originalLabel = button.textContent.trim();
  button.textContent = label;
  button.classList.add('is-busy');
  button.disabled = true;
}

export function clearActionBusy(button, label) {
  if (!button) return;
  button.textContent = label ?? button.dataset.originalLabel ?? button.textContent;
  button.classList.remove('is-busy');
  button.disabled = false;
}
