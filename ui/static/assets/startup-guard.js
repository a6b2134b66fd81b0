// Keeps a broken start from leaving a black window: any uncaught error reveals the shell and shows
// its message. Also lets the shell be laid out once its typeface is in. Runs before every other script
// of the page.
(function () {
  'use strict';
  var GUARD_FALLBACK_MS = 4500;

  function reveal() {
    if (!document.body) return;
    document.body.classList.add('startup-ready');
    document.body.classList.remove('startup-pending');
  }

  function describe(reason) {
    if (reason && typeof reason.message === 'string' && reason.message) return reason.message;
    if (reason !== undefined && reason !== null && typeof reason !== 'object' && String(reason)) return String(reason);
    return 'Bilinmeyen hata';
  }

  // Text laid out before the typeface is in is measured with each fallback face first, and finding
  // those faces costs more than the rest of the start; so the shell waits for the typeface (or its
  // failure, and then shows in the fallback).
  function layOutShell() {
    document.documentElement.classList.add('typeface-ready');
  }

  function showError(message) {
    reveal();
    layOutShell();
    if (!document.body) return;
    var box = document.createElement('pre');
    box.className = 'startup-error-box';
    box.setAttribute('role', 'alert');
    box.style.cssText = [
      'position:fixed', 'left:24px', 'right:24px', 'bottom:24px', 'z-index:999999', 'margin:0',
      'padding:16px', 'border-radius:8px', 'background:#010101', 'color:#1fa8e1', 'font-weight:600',
      'font-size:14px', "font-family:Manrope,Arial,sans-serif", 'white-space:pre-wrap',
      'box-shadow:0 14px 44px rgba(0,0,0,.28)',
    ].join(';');
    box.textContent = 'Arayüz hatası: ' + message;
    document.body.appendChild(box);
  }

  window.addEventListener('error', function (event) {
    showError(describe(event.error || (event.message ? { message: event.message } : null)));
  });
  window.addEventListener('unhandledrejection', function (event) {
    showError(describe(event.reason));
  });
  window.setTimeout(function () {
    layOutShell();  // a typeface request that never ends must not keep the window blank
    if (document.body && document.body.classList.contains('startup-pending')) reveal();
  }, GUARD_FALLBACK_MS);
  if (document.fonts && typeof document.fonts.load === 'function') {
    document.fonts.load('1em Manrope').then(layOutShell, layOutShell);
  } else {
    layOutShell();
  }
})();
