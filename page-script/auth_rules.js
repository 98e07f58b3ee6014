// auth_rules: recognises sign-in addresses and sign-in pop-ups (OAuth, SAML,
// SSO) so that such flows stay inside the application. Only the host name
// and the path are inspected, never the query or the fragment.

// Window names that mark a sign-in pop-up (exact, case-sensitive).
const authWindowNames = ['AppleAuthentication', 'oauth2', 'oauth', 'google-auth', 'auth-popup', 'signin', 'login'];

// True when url, resolved against baseUrl, is a sign-in endpoint.
function matchesAuthUrl(url, baseUrl = window.location.href) {
  if (url === undefined || url === null) return false;
  let parsed;
  try {
    parsed = new URL(url, baseUrl);
  } catch (_) {
    return false;
  }
  const host = parsed.hostname.toLowerCase();
  const path = parsed.pathname.toLowerCase();
  // Sign-in rules, tested in this order.
  const rules = [
    // Identity-provider hosts.
    () =>
      /^accounts\.google\.(?:com|[a-z]{2}|(?:com|co)\.[a-z]{2})$/.test(host) ||
      host === 'login.microsoftonline.com' ||
      host === 'appleid.apple.com',
    // A whole path segment naming a sign-in step.
    () => /(?:^|\/)(?:oauth2?|auth|authorize|signin|login|servicelogin)(?:\/|$)/.test(path),
    // The dialog endpoint of the social network's main host.
    () => (host === 'facebook.com' || host === 'www.facebook.com') && /^\/(?:[^/]*\/)?dialog(?:\/|$)/.test(path),
    // Enterprise identity hosts and their subdomains.
    () => /(?:^|\.)(?:okta\.com|onelogin\.com)$/.test(host),
    // Enterprise SAML, SSO and ADFS endpoints.
    () =>
      /(?:^|\/)saml2?\/(?:sso|acs|login|metadata|consume|redirect|callback|continue)/.test(path) ||
      /(?:^|\/)sso\/(?:saml|oidc|oauth|login|authorize|redirect|callback|acs|start|continue|metadata)/.test(path) ||
      /(?:^|\/)adfs\/ls\b/.test(path),
  ];
  const matched = rules.some((rule) => rule());
  if (matched) console.log('[Dorv] OAuth URL detected:', url);
  return matched;
}

function isAuthLink(url) {
  return matchesAuthUrl(url);
}

function isAuthPopup(url, name) {
  if (authWindowNames.includes(name)) return true;
  return matchesAuthUrl(url);
}

window.matchesAuthUrl = matchesAuthUrl;
window.isAuthLink = isAuthLink;
window.isAuthPopup = isAuthPopup;
