// Keys and zoom: native navigation, the zoom and its memory per origin, the
// web shortcuts, F11 and the drag strip of a window without a header.

// ---------------------------------------------------------------------
// Navigation

function fallbackNavigate(action) {
  if (action === 'reload') {
    location.reload();
  } else if (action === 'back') {
    history.back();
  } else if (action === 'forward') {
    history.forward();
  }
}

function nativeNavigate(action) {
  const call = currentCommandCall();
  if (!call) {
    fallbackNavigate(action);
    return;
  }
  call('webview_navigate', { action }).catch(() => fallbackNavigate(action));
}

// ---------------------------------------------------------------------
// Zoom: the stored text under "htmlZoom" is the source of every step.

const ZOOM_STORAGE_KEY = 'htmlZoom';
const ZOOM_STEP = 10;
const ZOOM_MIN = 30;
const ZOOM_MAX = 200;
const ZOOM_RESET = 100;

function normalizeZoomPercent(zoom) {
  const value = parseFloat(String(zoom));
  return Number.isFinite(value) ? value : ZOOM_RESET;
}

function setZoom(zoom) {
  const percent = normalizeZoomPercent(zoom);
  const call = currentCommandCall();
  if (call) {
    call('set_zoom', { percent }).catch(ignore);
  }
  window.localStorage.setItem(ZOOM_STORAGE_KEY, `${percent}%`);
}

function zoomCommon(change) {
  const stored = window.localStorage.getItem(ZOOM_STORAGE_KEY);
  const current = normalizeZoomPercent(stored === null ? `${ZOOM_RESET}%` : stored);
  setZoom(change(current));
}

function zoomIn() {
  zoomCommon((current) => `${Math.min(current + ZOOM_STEP, ZOOM_MAX)}%`);
}

function zoomOut() {
  zoomCommon((current) => `${Math.max(current - ZOOM_STEP, ZOOM_MIN)}%`);
}

function setDefaultZoom() {
  const stored = window.localStorage.getItem(ZOOM_STORAGE_KEY);
  if (typeof stored === 'string' && stored !== '') {
    setZoom(stored);
    return;
  }
  const configured = getConfig().zoom;
  if (
    configured !== undefined &&
    configured !== null &&
    Number(configured) !== 0 &&
    Number(configured) !== ZOOM_RESET
  ) {
    setZoom(`${configured}%`);
  }
}

// The zoom memory or the configured default, once per document; storage that
// refuses access is written to the console and the set-up goes on.
function applyDefaultZoom() {
  try {
    setDefaultZoom();
  } catch (error) {
    console.log('[Dorv] Failed to apply the page zoom:', error);
  }
}

// ---------------------------------------------------------------------
// Web shortcuts

const shortcuts = Object.freeze(
  Object.assign(Object.create(null), {
    '[': () => nativeNavigate('back'),
    ']': () => nativeNavigate('forward'),
    '-': () => zoomOut(),
    '=': () => zoomIn(),
    '+': () => zoomIn(),
    0: () => setZoom(`${ZOOM_RESET}%`),
    r: () => nativeNavigate('reload'),
    ArrowUp: () => window.scrollTo(0, 0),
    ArrowDown: () => window.scrollTo(0, document.body ? document.body.scrollHeight : 0),
  }),
);

function handleShortcut(event) {
  const key = event.key;
  if (typeof key !== 'string' || !Object.prototype.hasOwnProperty.call(shortcuts, key)) {
    return;
  }
  event.preventDefault();
  shortcuts[key]();
}

function handleWebShortcut(event) {
  if (isNonMacDesktop() && event.ctrlKey) {
    handleShortcut(event);
    return;
  }
  if (isMacPlatform() && event.metaKey && (event.key === 'ArrowUp' || event.key === 'ArrowDown')) {
    handleShortcut(event);
  }
}

// ---------------------------------------------------------------------
// Fullscreen

function toggleNativeFullscreen(appWindow) {
  windowCall(appWindow, 'isFullscreen')
    .then((isFullscreen) => {
      if (document.fullscreenElement && typeof document.exitFullscreen === 'function') {
        return document.exitFullscreen();
      }
      return windowCall(appWindow, 'setFullscreen', !isFullscreen);
    })
    .catch((error) => console.warn('[Dorv] Failed to toggle native fullscreen:', error));
}

function handleWindowFullscreenShortcut(event) {
  if (event.isTrusted !== true || event.repeat || event.key !== 'F11' || !isNonMacDesktop()) {
    return;
  }
  const appWindow = currentAppWindow(window.__DORV__);
  if (!appWindow) {
    return;
  }
  event.preventDefault();
  event.stopImmediatePropagation();
  toggleNativeFullscreen(appWindow);
}

// F11 and the key table, unless the configuration disables web shortcuts.
function installWebShortcuts() {
  listenOnDocument('keydown', handleWindowFullscreenShortcut, true);
  listenOnDocument('keyup', handleWebShortcut);
}

// ---------------------------------------------------------------------
// Drag strip

const DRAG_STRIP_ID = 'dorv-top-dom';

function installDragStrip(appWindow) {
  let strip = document.getElementById(DRAG_STRIP_ID);
  if (!strip && hasImmersiveHeader() && document.body) {
    strip = document.createElement('div');
    strip.id = DRAG_STRIP_ID;
    document.body.appendChild(strip);
  }
  if (!strip) {
    return;
  }
  // A refused drag (a window without the grant) changes nothing.
  const startDragging = () => windowCall(appWindow, 'startDragging').catch(ignore);
  strip.addEventListener('touchstart', () => startDragging());
  strip.addEventListener('mousedown', (event) => {
    event.preventDefault();
    if (event.buttons === 1 && event.detail !== 2) {
      startDragging();
    }
  });
  strip.addEventListener('dblclick', () => toggleNativeFullscreen(appWindow));
}
