window.__splash = true;
