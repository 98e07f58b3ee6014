// The window-state facility's page-side module: __DORV__.windowState.
(() => {
  const bridge = window.__DORV__;
  if (!bridge || bridge.windowState) return;
  const invoke = bridge.core.invoke;
  // The aspects of a window that the state file keeps.
  const StateFlags = Object.freeze({
    SIZE: 1,
    POSITION: 2,
    MAXIMIZED: 4,
    VISIBLE: 8,
    DECORATIONS: 16,
    FULLSCREEN: 32,
    ALL: 63,
  });
  bridge.windowState = Object.freeze({
    StateFlags,
    saveWindowState: (flags = StateFlags.ALL) => invoke('plugin:window-state|save_window_state', { flags }),
    restoreStateCurrent: (flags = StateFlags.ALL) => invoke('plugin:window-state|restore_state', { flags }),
  });
})();
