// The global-shortcut facility's page-side module: __DORV__.globalShortcut.
(() => {
  const bridge = window.__DORV__;
  if (!bridge || bridge.globalShortcut) return;
  const invoke = bridge.core.invoke;
  bridge.globalShortcut = Object.freeze({
    register: (shortcut) => invoke('plugin:global-shortcut|register', { shortcut }),
    unregister: (shortcut) => invoke('plugin:global-shortcut|unregister', { shortcut }),
    unregisterAll: () => invoke('plugin:global-shortcut|unregister_all'),
    isRegistered: (shortcut) => invoke('plugin:global-shortcut|is_registered', { shortcut }),
  });
})();
