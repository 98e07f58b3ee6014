// The opener facility's page-side module: __DORV__.opener.
window.__DORV__?.core.install('opener', (invoke) => ({
  openUrl: (url) => invoke('plugin:opener|open_url', { url: String(url) }),
  openPath: (path) => invoke('plugin:opener|open_path', { path: String(path) }),
  revealItemInDir: (path) => invoke('plugin:opener|reveal_item_in_dir', { path: String(path) }),
}));
