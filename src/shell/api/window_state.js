// The window-state facility's page-side module: __DORV__.windowState. The
// flags are the facility's aspects as the shell numbers them
// (WindowStateFlag in shell.h).
(() => {
  const bridge = window.__DORV__;
  if (!bridge || bridge.windowState) return;
  const invoke = bridge.core.invoke;
  bridge.windowState = Object.freeze({
    saveWindowState: (flags) => invoke('plugin:window-state|save_window_state', { flags }),
    restoreStateCurrent: (flags) => invoke('plugin:window-state|restore_state', { flags }),
  });
})();
