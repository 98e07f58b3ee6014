// theme_sync: watches the root element and the body for an explicit dark or
// light theme (class, data-theme attribute, inline colour scheme) and sends
// it to the native update_theme_mode command.
document.addEventListener('DOMContentLoaded', function () {
  if (!document.body) return;

  const FIRST_CHECK_MS = 500;
  const DEBOUNCE_MS = 200;

  function debounce(func, wait) {
    let timer = null;
    return function () {
      const args = arguments;
      const self = this;
      clearTimeout(timer);
      timer = setTimeout(function () {
        func.apply(self, args);
      }, wait);
    };
  }

  function declares(mode) {
    const root = document.documentElement;
    const body = document.body;
    const marked = (el) => !!el && (el.classList.contains(mode) || el.getAttribute('data-theme') === mode);
    return marked(root) || marked(body) || (!!root && root.style.colorScheme === mode);
  }

  function updateTheme() {
    // Dark wins when both are declared.
    const mode = declares('dark') ? 'dark' : declares('light') ? 'light' : null;
    if (!mode) return;
    const bridge = window.__DORV__;
    if (!bridge || !bridge.core || typeof bridge.core.invoke !== 'function') return;
    try {
      // Fire and forget: the result is neither awaited nor read.
      Promise.resolve(bridge.core.invoke('update_theme_mode', { mode: mode })).catch(function () {});
    } catch (_) {
      /* bridge refused synchronously */
    }
  }

  const debouncedUpdateTheme = debounce(updateTheme, DEBOUNCE_MS);

  setTimeout(updateTheme, FIRST_CHECK_MS);

  if (typeof MutationObserver === 'function') {
    const observer = new MutationObserver(function () {
      debouncedUpdateTheme();
    });
    const options = { attributes: true, attributeFilter: ['class', 'data-theme', 'style'] };
    observer.observe(document.documentElement, options);
    observer.observe(document.body, options);
  }

  if (typeof window.matchMedia === 'function') {
    const query = window.matchMedia('(prefers-color-scheme: dark)');
    if (query && typeof query.addEventListener === 'function') {
      query.addEventListener('change', function () {
        updateTheme();
      });
    }
  }
});
