// Link and window routing: links, window.open and the links that subframes
// forward to this page, each to the system browser, an application window or
// the current window; sign-in flows stay inside the application.

// ---------------------------------------------------------------------
// Link routing helpers

const AUTH_POPUP_FEATURES = 'width=1200,height=800,scrollbars=yes,resizable=yes';
const APPLE_ID_HOST = 'appleid.apple.com';
const FRAME_LINK_TYPE = 'dorv:frame-external-link';
const FRAME_LINK_PROTOCOLS = ['http:', 'https:', 'mailto:', 'tel:'];

function normalizeAnchorHref(href) {
  return typeof href === 'string' ? href.trim() : '';
}

function shouldBypassDorvLinkHandling(href) {
  const text = normalizeAnchorHref(href).toLowerCase();
  return text !== '' && (text.startsWith('javascript:') || text.startsWith('#'));
}

function shouldNavigateAuthInCurrentWindow() {
  return /mac|linux/i.test(getDesktopPlatform());
}

function canNavigateAuthUrl(url) {
  const text = (url === undefined || url === null ? '' : String(url)).trim().toLowerCase();
  return text !== '' && text !== 'about:blank';
}

function isAppleAuthPopup(url, name) {
  if (name === 'AppleAuthentication') {
    return true;
  }
  try {
    return new URL(String(url), location.href).hostname.toLowerCase() === APPLE_ID_HOST;
  } catch (error) {
    return false;
  }
}

function navigateInCurrentWindow(url) {
  location.href = url;
  return window;
}

function callOpener(opener, url, name, specs) {
  return typeof opener === 'function' ? opener.call(window, url, name, specs) : null;
}

function openAuthNavigation(opener, url, name, specs) {
  if (isAppleAuthPopup(url, name)) {
    const popup = callOpener(opener, url, name, specs);
    if (popup) {
      return popup;
    }
  }
  if (shouldNavigateAuthInCurrentWindow() && canNavigateAuthUrl(url)) {
    return navigateInCurrentWindow(url);
  }
  const popup = callOpener(opener, url, name, specs);
  if (!popup) {
    return navigateInCurrentWindow(url);
  }
  return popup;
}

// The page's address without its query and fragment: the base against
// which window.open addresses are resolved.
function pageBase() {
  try {
    const base = new URL(location.href);
    base.search = '';
    base.hash = '';
    return base.href;
  } catch (error) {
    return location.href;
  }
}

// ---------------------------------------------------------------------
// Receiver of links that subframes forward to this page

let openFrameLink = null;
let pendingFrameLinks = [];

function isDescendantFrame(source, parent) {
  const root = parent === undefined ? window : parent;
  const frames = root.frames;
  const count = frames.length;
  for (let i = 0; i < count; i++) {
    const frame = frames[i];
    if (frame === source || isDescendantFrame(source, frame)) {
      return true;
    }
  }
  return false;
}

function routeFrameLink(source, href) {
  try {
    if (!isDescendantFrame(source)) {
      return;
    }
    const url = new URL(href);
    if (!FRAME_LINK_PROTOCOLS.includes(url.protocol)) {
      return;
    }
    if (typeof openFrameLink === 'function') {
      openFrameLink(url.href, '_blank');
    } else {
      pendingFrameLinks.push([source, url.href]);
    }
  } catch (error) {
    console.error('[Dorv] Failed to route frame link:', error);
  }
}

function receiveFrameLinkMessage(event) {
  const data = event.data;
  if (!data || typeof data !== 'object' || data.type !== FRAME_LINK_TYPE || typeof data.url !== 'string') {
    return;
  }
  if (!event.source || event.source === window) {
    return;
  }
  routeFrameLink(event.source, data.url);
}

// ---------------------------------------------------------------------
// Set-up of the routing

// Opens an address with the system's handler, except blob: and data:
// addresses, which only the web view can open.
function openExternalLink(invoke, url) {
  if (isSpecialDownload(url)) {
    console.warn('Cannot open special URL with shell:', url);
    return;
  }
  invoke('plugin:shell|open', { path: url }).catch((error) => {
    console.error('Failed to open URL with shell:', url, error);
  });
}

// What link, pop-up and forwarded-link routing decide with, read once when
// the document is set up. Building the internal-address matcher reports a
// bad pattern (popup_helpers); a missing matcher throws and ends the set-up.
function createRouting(invoke, config) {
  const matchesInternalUrl = helper('createInternalUrlMatcher')(config.internal_url_regex);
  return {
    invoke,
    forceInternalNavigation: config.force_internal_navigation === true,
    isInternalUrl: (url) => !!matchesInternalUrl(url, location.href),
    newWindowEnabled: () => !!getConfig().new_window,
    // The web view's own window.open, before installWindowOpen replaces it.
    savedOpen: window.open,
  };
}

// Clicks on links: mailto: and tel: links go to the system, the anchor
// listener decides the rest.
function installLinkRouting(routing) {
  const { invoke, forceInternalNavigation, isInternalUrl, newWindowEnabled, savedOpen } = routing;
  const handleExternalLink = (url) => openExternalLink(invoke, url);

  function detectAnchorElementClick(event) {
    const target = event.target;
    if (!target || typeof target.closest !== 'function') {
      return;
    }
    // The element clicked decides, also inside an open shadow root.
    const anchor = helper('closestInComposedPath')(event, 'a');
    // SVG links carry no text address; they are left to the page.
    const resolved = anchor && typeof anchor.href === 'string' ? anchor.href : '';
    if (!resolved) {
      return;
    }
    if (shouldBypassDorvLinkHandling(anchor.getAttribute('href'))) {
      return;
    }
    const linkTarget = anchor.target;
    let url;
    try {
      url = new URL(resolved);
    } catch (error) {
      // An address the browser could not resolve takes its default course.
      return;
    }
    if (url.protocol === 'mailto:' || url.protocol === 'tel:') {
      return;
    }
    const absolute = url.href;
    const filename = anchor.download ? anchor.download : getFilenameFromUrl(absolute);
    const cancel = () => {
      event.preventDefault();
      event.stopImmediatePropagation();
    };

    if (helper('isAuthLink')(absolute)) {
      console.log('[Dorv] Handling OAuth navigation in-app:', absolute);
      cancel();
      if (newWindowEnabled()) {
        openAuthNavigation(savedOpen, absolute, '_blank', AUTH_POPUP_FEATURES);
      } else {
        navigateInCurrentWindow(absolute);
      }
      return;
    }

    if (linkTarget === '_blank') {
      if (forceInternalNavigation) {
        cancel();
        navigateInCurrentWindow(absolute);
      } else if (isInternalUrl(absolute)) {
        if (!newWindowEnabled()) {
          anchor.target = '_self';
        }
      } else {
        cancel();
        handleExternalLink(absolute);
      }
      return;
    }

    if (linkTarget === '_new') {
      if (forceInternalNavigation) {
        cancel();
        navigateInCurrentWindow(absolute);
      } else {
        event.preventDefault();
        handleExternalLink(absolute);
      }
      return;
    }

    if (isDownloadRequired(absolute, anchor)) {
      if (isSpecialDownload(absolute)) {
        return;
      }
      cancel();
      invoke('download_file', downloadParams(absolute, filename, getUserLanguage())).catch(ignore);
      return;
    }

    if (linkTarget === '' || linkTarget === '_self') {
      if (isPreviewableMedia(absolute)) {
        return;
      }
      if (!isInternalUrl(absolute) && !forceInternalNavigation) {
        cancel();
        handleExternalLink(absolute);
      }
    }
  }

  window.addEventListener('click', (event) => helper('handleProtocolLinkClick')(event, handleExternalLink));
  document.addEventListener('click', detectAnchorElementClick, true);
}

// The page's window.open.
function installWindowOpen(routing) {
  const { invoke, forceInternalNavigation, isInternalUrl, newWindowEnabled, savedOpen } = routing;
  const handleExternalLink = (url) => openExternalLink(invoke, url);

  function routeWindowOpen(url, name, specs) {
    const address = helper('normalizePopupUrl')(url);
    const text = normalizeAnchorHref(address);
    if (/^about:blank(?:[?#]|$)/i.test(text)) {
      // A blank pop-up needs a window object of its own.
      return callOpener(savedOpen, address, name, specs);
    }
    if (text.startsWith('#')) {
      const fragment = resolveAgainst(text, location.href);
      return fragment === null ? callOpener(savedOpen, address, name, specs) : navigateInCurrentWindow(fragment);
    }
    if (shouldBypassDorvLinkHandling(address)) {
      return callOpener(savedOpen, address, name, specs);
    }
    const base = pageBase();
    const resolved = resolveAgainst(address, base);
    if (helper('isAuthPopup')(address, name)) {
      return openAuthNavigation(savedOpen, resolved === null ? address : resolved, name, specs);
    }
    if (resolved === null) {
      return callOpener(savedOpen, address, name, specs);
    }
    if (!isInternalUrl(resolved)) {
      if (forceInternalNavigation) {
        return callOpener(savedOpen, resolved, name, specs);
      }
      handleExternalLink(resolved);
      return null;
    }
    if (!newWindowEnabled()) {
      // Navigating in place keeps sign-in callbacks inside the application.
      return navigateInCurrentWindow(resolved);
    }
    return callOpener(savedOpen, resolved, name, specs);
  }
  window.open = routeWindowOpen;
}

// Forwarded subframe links only ever leave the application: the sender is
// not trusted to navigate this page or start a sign-in. Links queued before
// the opener existed are routed now.
function installFrameLinkOpener(routing) {
  const { invoke, forceInternalNavigation, isInternalUrl } = routing;
  openFrameLink = (address) => {
    if (forceInternalNavigation || isInternalUrl(address) || helper('isAuthLink')(address)) {
      return;
    }
    openExternalLink(invoke, address);
  };
  const queued = pendingFrameLinks.splice(0, pendingFrameLinks.length);
  for (const [source, address] of queued) {
    routeFrameLink(source, address);
  }
}
