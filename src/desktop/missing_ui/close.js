// The page's only script, a file of its own: the window's policy runs no inline handlers.
document.getElementById('close').addEventListener('click', () => window.__veltrane && window.__veltrane.win.quit());
