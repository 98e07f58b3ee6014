// The opener facility's page-side module: __DORV__.opener.
(() => {
  const bridge = window.__DORV__;
  if (!bridge || bridge.opener) return;
  const invoke = bridge.core.invoke;
  bridge.opener = Object.freeze({
    openUrl: (url) => invoke('plugin:opener|open_url', { url: String(url) }),
    openPath: (path) => invoke('plugin:opener|open_path', { path: String(path) }),
    revealItemInDir: (path) => invoke('plugin:opener|reveal_item_in_dir', { path: String(path) }),
  });
})();
