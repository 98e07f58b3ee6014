// The HTTP fetch facility's page-side module: __DORV__.http.
window.__DORV__?.core.install('http', (invoke) => ({
  // A request made by the native side: {url, method, headers, body}.
  fetch: (url, init = {}) =>
    invoke('plugin:http|fetch', {
      url: String(url),
      method: init.method ?? 'GET',
      headers: init.headers ?? {},
      body: init.body ?? null,
    }),
}));
