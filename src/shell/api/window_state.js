// The window-state facility's page-side module: __DORV__.windowState.
// The flags are the facility's aspects as the shell numbers them
// (WindowStateFlag in shell.h).
window.__DORV__?.core.install('windowState', (invoke) => ({
  saveWindowState: (flags) => invoke('plugin:window-state|save_window_state', { flags }),
  restoreStateCurrent: (flags) => invoke('plugin:window-state|restore_state', { flags }),
}));
