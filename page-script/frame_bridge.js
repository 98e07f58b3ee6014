// frame_bridge: inside a subframe, hands links and pop-ups that lead out of
// the application to the top-level page, which opens them with the system's
// handler. In the top-level document it does nothing.
/* global createInternalUrlMatcher, normalizePopupUrl, handleProtocolLinkClick, closestInComposedPath */
(function () {
  if (window.top === window) return;

  const FRAME_LINK_TYPE = 'dorv:frame-external-link';
  const config = window.dorvConfig || {};
  const isInternal = createInternalUrlMatcher(config.internal_url_regex);
  const originalOpen = window.open;

  // The absolute address to forward, or null when the frame keeps it.
  function externalDestination(rawUrl, name) {
    if (config.force_internal_navigation === true) return null;
    if (typeof rawUrl !== 'string') return null;
    const trimmed = rawUrl.trim();
    if (trimmed === '' || trimmed.startsWith('#')) return null;
    let resolved;
    try {
      resolved = new URL(rawUrl, document.baseURI);
    } catch (_) {
      return null;
    }
    const scheme = resolved.protocol;
    if (scheme !== 'http:' && scheme !== 'https:' && scheme !== 'mailto:' && scheme !== 'tel:') return null;
    const address = resolved.href;
    // Sign-in stays in the frame.
    if (typeof window.isAuthPopup === 'function' && window.isAuthPopup(address, name)) return null;
    // Internal relative to the application's address, not the frame's own.
    if (isInternal(address, config.url)) return null;
    return address;
  }

  function forward(address) {
    window.top.postMessage({ type: FRAME_LINK_TYPE, url: address }, '*');
  }

  function openFromFrame(url, name, specs) {
    url = normalizePopupUrl(url);
    // A named target may navigate an existing frame; its window must come back.
    if (name && String(name).toLowerCase() !== '_blank') {
      return originalOpen.call(window, url, name, specs);
    }
    const destination = externalDestination(url, name);
    if (destination === null) return originalOpen.call(window, url, name, specs);
    forward(destination);
    return null;
  }

  window.open = openFromFrame;

  // mailto: and tel: links, after the page's own handlers had their say.
  window.addEventListener('click', function (event) {
    handleProtocolLinkClick(event, forward);
  });

  // Other outbound links are taken before the page sees the click.
  document.addEventListener(
    'click',
    function (event) {
      const anchor = closestInComposedPath(event, 'a[href]');
      if (!anchor || anchor.hasAttribute('download')) return;
      const frameTarget = anchor.getAttribute('target');
      if (frameTarget && frameTarget !== '_blank' && frameTarget !== '_new' && frameTarget !== '_self') return;
      const destination = externalDestination(anchor.getAttribute('href'), '');
      if (destination === null || /^(mailto|tel):/i.test(destination)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      forward(destination);
    },
    true,
  );
})();
