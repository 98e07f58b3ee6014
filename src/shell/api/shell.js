// The shell facility's page-side module: __DORV__.shell.
(() => {
  const bridge = window.__DORV__;
  if (!bridge || bridge.shell) return;
  const invoke = bridge.core.invoke;
  bridge.shell = Object.freeze({
    // Opens an http, https, mailto or tel address with the system's handler.
    open: (path) => invoke('plugin:shell|open', { path: String(path) }),
  });
})();
