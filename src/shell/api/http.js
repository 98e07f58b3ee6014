// The HTTP fetch facility's page-side module: __DORV__.http.
(() => {
  const bridge = window.__DORV__;
  if (!bridge || bridge.http) return;
  const invoke = bridge.core.invoke;
  bridge.http = Object.freeze({
    // A request made by the native side: {url, method, headers, body}.
    fetch: (url, init = {}) =>
      invoke('plugin:http|fetch', {
        url: String(url),
        method: init.method ?? 'GET',
        headers: init.headers ?? {},
        body: init.body ?? null,
      }),
  });
})();
