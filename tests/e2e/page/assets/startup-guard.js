window.__guard = true;
