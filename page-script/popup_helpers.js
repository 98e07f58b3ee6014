// popup_helpers: address helpers shared by the later pieces. Top-level
// declarations are globals of the document: frame_bridge and page_events
// call them by name. No listeners are installed here.

// A blank pop-up address becomes "about:blank", which the native new-window
// handler always grants; every other value passes unchanged.
function normalizePopupUrl(url) {
  if (url === undefined) return 'about:blank';
  if (typeof url === 'string' && url.trim() === '') return 'about:blank';
  return url;
}

// Two-label public suffixes after which a registrable domain keeps three
// labels; the last three are the shared page domains of static-site hosts.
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

// Click handler that hands mailto: and tel: links to openExternal unless the
// page already handled the click, the link targets another frame, or the
// address counts as internal.
function handleProtocolLinkClick(event, openExternal) {
  if (event.defaultPrevented) return;
  const target = event.target;
  const start = target && typeof target.closest === 'function' ? target : target && target.parentElement;
  const anchor = start && typeof start.closest === 'function' ? start.closest('a[href]') : null;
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
