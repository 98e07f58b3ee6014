// The notification facility's page-side module: __DORV__.notification.
(() => {
  const bridge = window.__DORV__;
  if (!bridge || bridge.notification) return;
  const invoke = bridge.core.invoke;
  bridge.notification = Object.freeze({
    isPermissionGranted: () => invoke('plugin:notification|is_permission_granted'),
    requestPermission: () => invoke('plugin:notification|request_permission'),
    // options: a title text, or {title, body}.
    sendNotification: (options) =>
      invoke('plugin:notification|notify', { options: typeof options === 'string' ? { title: options } : options }),
  });
})();
