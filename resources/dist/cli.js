// A small diagnostic script served from the application's own scheme.
// A local page can load it to print what the application tells the page
// about its window: `dorvInfo()` in the page's console.
(function () {
  'use strict';

  function describeConfig(config) {
    if (!config || typeof config !== 'object') {
      return 'no window configuration in this page';
    }
    var lines = [];
    Object.keys(config).forEach(function (key) {
      lines.push(key + ': ' + JSON.stringify(config[key]));
    });
    return lines.join('\n');
  }

  function dorvInfo() {
    var text = [
      'address: ' + window.location.href,
      'user agent: ' + navigator.userAgent,
      describeConfig(window.dorvConfig),
    ].join('\n');
    console.log(text);
    return text;
  }

  if (typeof window !== 'undefined') {
    window.dorvInfo = dorvInfo;
  }
})();
