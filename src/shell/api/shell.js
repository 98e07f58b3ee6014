// The shell facility's page-side module: __DORV__.shell.
window.__DORV__?.core.install('shell', (invoke) => ({
  // Opens an http, https, mailto or tel address with the system's handler.
  open: (path) => invoke('plugin:shell|open', { path: String(path) }),
}));
