// popup_helpers: address helpers shared by the later pieces. Top-level
// declarations are globals of the document: frame_bridge and page_events
// call them by name. No listeners are installed here.
/* exported normalizePopupUrl, MULTI_PART_PUBLIC_SUFFIXES, getRootDomain, createInternalUrlMatcher,
   closestInComposedPath, handleProtocolLinkClick */

// A blank pop-up address becomes "about:blank", which the native new-window
// handler always grants; every other value passes unchanged.
function normalizePopupUrl(url) {
  if (url === undefined) return 'about:blank';
  if (typeof url === 'string' && url.trim() === '') return 'about:blank';
  return url;
}

// Two-label public suffixes after which a registrable domain keeps three
// labels; the last three are the shared page domains of static-site hosts.
// prettier-ignore
const MULTI_PART_PUBLIC_SUFFIXES = [
  'co.uk', 'org.uk', 'ac.uk', 'gov.uk',
  'com.au', 'net.au', 'org.au',
  'co.jp', 'ne.jp', 'or.jp',
  'co.kr', 'co.in', 'com.br', 'com.cn', 'com.tw', 'com.hk', 'com.sg',
  'github.io', 'gitlab.io', 'pages.dev',
];

// The registrable root domain of a host name, lower-cased. IPv4 hosts are
// split like names.
function getRootDomain(hostname) {
  const host = (hostname === undefined || hostname === null ? '' : String(hostname)).toLowerCase();
  if (!host) return '';
  const labels = host.split('.').filter(Boolean);
  if (labels.length <= 1) return host;
  const lastTwo = labels.slice(-2).join('.');
  if (labels.length >= 3 && MULTI_PART_PUBLIC_SUFFIXES.includes(lastTwo)) {
    return labels.slice(-3).join('.');
  }
  return lastTwo;
}

// Returns matcher(url, baseUrl) telling whether url belongs to the
// application. A non-empty pattern decides alone (unanchored, no flags);
// otherwise the host names, or their root domains, must agree.
function createInternalUrlMatcher(pattern) {
  let regex = null;
  if (typeof pattern === 'string' && pattern !== '') {
    try {
      regex = new RegExp(pattern);
    } catch (error) {
      console.error('[Dorv] Invalid internal_url_regex pattern:', error);
    }
  }
  if (regex) {
    return function (url) {
      return regex.test(url);
    };
  }
  return function (url, baseUrl) {
    let target;
    let base;
    try {
      target = new URL(url);
      base = new URL(baseUrl);
    } catch (_) {
      return false;
    }
    if (target.hostname === base.hostname) return true;
    return getRootDomain(target.hostname) === getRootDomain(base.hostname);
  };
}

// The nearest element matching selector at or above the element an event
// actually reached, or null. A listener outside an open shadow root sees
// the shadow host as the event's target; the event's composed path still
// starts at the element inside, and climbing it crosses shadow boundaries.
// The selector "*" gives that innermost element itself.
function closestInComposedPath(event, selector) {
  const path = event && typeof event.composedPath === 'function' ? event.composedPath() : [];
  if (path.length === 0) {
    // Outside dispatch the path is empty: climb from the target instead.
    const target = event && event.target;
    const start = target && typeof target.closest === 'function' ? target : target && target.parentElement;
    return start && typeof start.closest === 'function' ? start.closest(selector) : null;
  }
  for (const node of path) {
    if (node && node.nodeType === 1 && typeof node.matches === 'function' && node.matches(selector)) return node;
  }
  return null;
}

// Click handler that hands mailto: and tel: links to openExternal unless the
// page already handled the click, the link targets another frame, or the
// address counts as internal.
function handleProtocolLinkClick(event, openExternal) {
  if (event.defaultPrevented) return;
  const anchor = closestInComposedPath(event, 'a[href]');
  if (!anchor || anchor.hasAttribute('download')) return;
  const frameTarget = anchor.getAttribute('target');
  if (frameTarget && frameTarget !== '_blank' && frameTarget !== '_new' && frameTarget !== '_self') return;
  const href = anchor.href;
  if (typeof href !== 'string' || !/^(mailto|tel):/i.test(href)) return;
  const config = window.dorvConfig || {};
  if (config.force_internal_navigation) return;
  const isInternal = createInternalUrlMatcher(config.internal_url_regex);
  const base = config.url !== undefined && config.url !== null ? config.url : window.location.href;
  if (isInternal(href, base)) return;
  event.preventDefault();
  openExternal(href);
}
