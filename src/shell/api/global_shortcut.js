// The global-shortcut facility's page-side module: __DORV__.globalShortcut.
window.__DORV__?.core.install('globalShortcut', (invoke) => ({
  register: (shortcut) => invoke('plugin:global-shortcut|register', { shortcut }),
  unregister: (shortcut) => invoke('plugin:global-shortcut|unregister', { shortcut }),
  unregisterAll: () => invoke('plugin:global-shortcut|unregister_all'),
  isRegistered: (shortcut) => invoke('plugin:global-shortcut|is_registered', { shortcut }),
}));
