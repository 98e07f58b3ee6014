// The notification facility's page-side module: __DORV__.notification.
window.__DORV__?.core.install('notification', (invoke) => ({
  isPermissionGranted: () => invoke('plugin:notification|is_permission_granted'),
  requestPermission: () => invoke('plugin:notification|request_permission'),
  // options: a title text, or {title, body}.
  sendNotification: (options) =>
    invoke('plugin:notification|notify', { options: typeof options === 'string' ? { title: options } : options }),
}));
