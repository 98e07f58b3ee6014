// The frame every module of the piece shares: the configuration, the globals
// of the earlier pieces, the bridge's command call and current window, the
// platform tests and small helpers.

// ---------------------------------------------------------------------
// Shared helpers

function getConfig() {
  const config = window.dorvConfig;
  return config && typeof config === 'object' ? config : {};
}

// Globals of the link helpers and sign-in rules, taken when this script
// runs (before any page script could replace them); looked up again at
// use when they were not there yet.
const HELPER_NAMES = [
  'normalizePopupUrl',
  'createInternalUrlMatcher',
  'handleProtocolLinkClick',
  'closestInComposedPath',
  'isAuthLink',
  'isAuthPopup',
];
const capturedHelpers = {};
for (const name of HELPER_NAMES) {
  if (typeof window[name] === 'function') {
    capturedHelpers[name] = window[name];
  }
}
function helper(name) {
  const fn = capturedHelpers[name] || window[name];
  if (typeof fn !== 'function') {
    throw new TypeError(`[Dorv] ${name} is not available`);
  }
  return fn;
}

// The find panel keeps the key, text and clipboard events aimed at it from
// the document (find_in_page) and runs the listeners registered with it
// in their place; taken now, before any page script could replace it.
const addFindPanelListener =
  typeof window.__DORV_ADD_FIND_PANEL_LISTENER__ === 'function' ? window.__DORV_ADD_FIND_PANEL_LISTENER__ : null;

// A document listener of this piece for key and clipboard events: it also
// hears the events aimed at the find panel, so the piece's keys act there.
function listenOnDocument(type, listener, capture) {
  document.addEventListener(type, listener, capture);
  if (addFindPanelListener) {
    addFindPanelListener(type, listener, capture);
  }
}

// The bridge's command call, or null when the bridge or the call is missing.
function commandCallOf(bridge) {
  const core = bridge && bridge.core;
  if (!core || typeof core.invoke !== 'function') {
    return null;
  }
  return function (command, args) {
    try {
      const result = args === undefined ? core.invoke(command) : core.invoke(command, args);
      return Promise.resolve(result);
    } catch (error) {
      return Promise.reject(error);
    }
  };
}
function currentCommandCall() {
  return commandCallOf(window.__DORV__);
}

// The bridge's handle on this window; null when the bridge has none.
function currentAppWindow(bridge) {
  const windowModule = bridge && bridge.window;
  if (!windowModule || typeof windowModule.getCurrentWindow !== 'function') {
    return null;
  }
  try {
    return windowModule.getCurrentWindow() || null;
  } catch (error) {
    return null;
  }
}

function ignore() {}

// url resolved against base; null when it does not resolve.
function resolveAgainst(url, base) {
  try {
    return new URL(url, base).href;
  } catch (error) {
    return null;
  }
}

// Runs a window operation and always gives a promise.
function windowCall(appWindow, operation, argument) {
  try {
    return Promise.resolve(argument === undefined ? appWindow[operation]() : appWindow[operation](argument));
  } catch (error) {
    return Promise.reject(error);
  }
}

// ---------------------------------------------------------------------
// Platform

function getDesktopPlatform() {
  const uaData = navigator.userAgentData;
  const candidates = [uaData && uaData.platform, navigator.platform, navigator.userAgent];
  for (const candidate of candidates) {
    if (typeof candidate === 'string' && candidate !== '') {
      return candidate;
    }
  }
  return '';
}

function isMacPlatform() {
  return /mac/i.test(getDesktopPlatform());
}

function isNonMacDesktop() {
  return /win|linux/i.test(getDesktopPlatform());
}

function hasImmersiveHeader(config) {
  const source = config === undefined ? getConfig() : config || {};
  if (isMacPlatform()) {
    return source.hide_title_bar === true;
  }
  return source.hide_window_decorations === true;
}
