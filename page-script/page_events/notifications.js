// Notification and badging bridge: the page's Notification, setAppBadge and
// clearAppBadge become native commands; a notification raises the badge
// until the user acts in the page.

const BADGE_MAX = 99999;
const NOTIFICATION_FOCUS_WINDOW_MS = 5000;
const BADGE_INDICATOR_LABEL = '•';

function normalizeBadgeCount(count) {
  if (typeof count !== 'number' || !Number.isFinite(count)) {
    throw new TypeError('Badge count must be a finite number.');
  }
  const whole = Math.floor(count);
  return whole > 0 ? Math.min(whole, BADGE_MAX) : undefined;
}

function installNotificationBridge() {
  const invoke = commandCallOf(window.__DORV__);
  if (!invoke) {
    return;
  }

  let permVal = 'granted';
  let lastNotifTime = 0;
  let lastNotif = null;
  let pageManagedBadge = false;
  let autoBadgeActive = false;

  const settle = (promise) => promise.then(ignore, ignore);

  function setBadge(count) {
    pageManagedBadge = true;
    autoBadgeActive = false;
    return settle(invoke('set_dock_badge', { count }));
  }

  function setLabel(label) {
    pageManagedBadge = true;
    autoBadgeActive = false;
    return settle(invoke('set_dock_badge_label', { label }));
  }

  function clearBadge() {
    return settle(invoke('clear_dock_badge'));
  }

  function incrementAutoBadge() {
    if (pageManagedBadge) {
      return Promise.resolve();
    }
    autoBadgeActive = true;
    return settle(invoke('increment_dock_badge'));
  }

  function clearAutoBadge() {
    if (pageManagedBadge || !autoBadgeActive) {
      return;
    }
    autoBadgeActive = false;
    clearBadge();
  }

  // A click on the desktop notification brings the window to the front.
  window.addEventListener('focus', () => {
    const notification = lastNotif;
    if (!notification || typeof notification.onclick !== 'function') {
      return;
    }
    if (Date.now() - lastNotifTime >= NOTIFICATION_FOCUS_WINDOW_MS) {
      return;
    }
    lastNotif = null;
    notification.onclick.call(notification, new Event('click'));
  });

  document.addEventListener('click', clearAutoBadge, true);
  listenOnDocument('keydown', clearAutoBadge, true);

  function wrappedNotification(title, options) {
    const opts = options || {};
    const body = opts.body ? opts.body : '';
    let icon = opts.icon ? opts.icon : '';
    if (typeof icon === 'string' && icon.startsWith('/')) {
      icon = location.origin + icon;
    }
    const notification = Object.create(wrappedNotification.prototype);
    notification.onclick = null;
    notification.onclose = null;
    notification.onshow = null;
    notification.onerror = null;
    notification.close = function close() {};
    lastNotif = notification;
    lastNotifTime = Date.now();
    // A refused notification raises no badge and shows nothing; its
    // rejection is left to the page.
    invoke('send_notification', { params: { title, body, icon } }).then(() =>
      incrementAutoBadge().then(() => {
        if (typeof notification.onshow === 'function') {
          notification.onshow.call(notification, new Event('show'));
        }
      }),
    );
    return notification;
  }

  Object.defineProperty(wrappedNotification, 'permission', {
    enumerable: true,
    configurable: true,
    get: () => permVal,
    set: (value) => {
      permVal = value;
    },
  });
  wrappedNotification.requestPermission = function requestPermission() {
    return Promise.resolve('granted');
  };

  function setAppBadge(count) {
    if (count === undefined) {
      return setLabel(BADGE_INDICATOR_LABEL);
    }
    let whole;
    try {
      whole = normalizeBadgeCount(count);
    } catch (error) {
      return Promise.reject(error);
    }
    if (whole === undefined) {
      pageManagedBadge = false;
      autoBadgeActive = false;
      return clearBadge();
    }
    return setBadge(whole);
  }

  function clearAppBadge() {
    pageManagedBadge = false;
    autoBadgeActive = false;
    return clearBadge();
  }

  try {
    Object.defineProperty(window, 'Notification', { value: wrappedNotification, configurable: true, writable: true });
  } catch (error) {
    // the page keeps the web view's own Notification
  }
  try {
    Object.defineProperty(navigator, 'setAppBadge', { value: setAppBadge, configurable: true, writable: true });
    Object.defineProperty(navigator, 'clearAppBadge', { value: clearAppBadge, configurable: true, writable: true });
  } catch (error) {
    // the page keeps the web view's own badging
  }
}
