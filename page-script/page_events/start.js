// The piece's set-up at DOMContentLoaded, what it publishes on window, and
// what it does at document start.

// ---------------------------------------------------------------------
// Set-up at DOMContentLoaded

// Installs each concern in turn. Listeners on the same target, event and
// phase run in the order they were added, so the order here is part of the
// behaviour: the clipboard keys run before the input-method guard. Without
// the bridge, its current window or its command call nothing of the piece is
// installed in this document.
function setupPageHandlers() {
  const bridge = window.__DORV__;
  const invoke = commandCallOf(bridge);
  const appWindow = invoke ? currentAppWindow(bridge) : null;
  if (!appWindow) {
    return;
  }
  const config = getConfig();
  const routing = createRouting(invoke, config);
  installDragStrip(appWindow);
  if (config.disabled_web_shortcuts !== true) {
    installWebShortcuts();
  }
  installClipboardFixes();
  installLinkRouting(routing);
  installWindowOpen(routing);
  installFrameLinkOpener(routing);
  applyDefaultZoom();
  installInputMethodGuard();
  installContextMenu(invoke);
}

// ---------------------------------------------------------------------
// Publishing

const published = {
  getDesktopPlatform,
  isNonMacDesktop,
  hasImmersiveHeader,
  nativeNavigate,
  fallbackNavigate,
  setZoom,
  zoomCommon,
  zoomIn,
  zoomOut,
  normalizeZoomPercent,
  setDefaultZoom,
  shortcuts,
  handleShortcut,
  handleWebShortcut,
  toggleNativeFullscreen,
  handleWindowFullscreenShortcut,
  NON_TEXT_INPUT_TYPES,
  CLIPBOARD_PASTE_FALLBACK_TTL_MS,
  isEditableElement,
  isTextInputElement,
  canPasteIntoEditableElement,
  hasSelectedText,
  selectEditableElement,
  insertTextIntoEditableElement,
  pasteClipboardText,
  handleClipboardShortcut,
  handleClipboardPasteFallback,
  handlePaste,
  normalizeAnchorHref,
  shouldBypassDorvLinkHandling,
  shouldNavigateAuthInCurrentWindow,
  canNavigateAuthUrl,
  isAppleAuthPopup,
  navigateInCurrentWindow,
  openAuthNavigation,
  isDescendantFrame,
  routeFrameLink,
  receiveFrameLinkMessage,
  DOWNLOADABLE_FILE_EXTENSIONS,
  ALL_DOWNLOADABLE_EXTENSIONS,
  PREVIEWABLE_MEDIA_EXTENSIONS,
  DOWNLOAD_PATH_PATTERNS,
  getExtension,
  isPreviewableMedia,
  isDownloadableFile,
  getUserLanguage,
  isChineseLanguage,
  showDownloadError,
  getFilenameFromUrl,
  installNotificationBridge,
};
for (const name of Object.keys(published)) {
  window[name] = published[name];
}

// State that the page may read as globals; it stays owned by this piece.
const state = {
  clipboardPasteFallbackTarget: [
    () => clipboardPasteFallbackTarget,
    (v) => {
      clipboardPasteFallbackTarget = v;
    },
  ],
  clipboardPasteFallbackArmedAt: [
    () => clipboardPasteFallbackArmedAt,
    (v) => {
      clipboardPasteFallbackArmedAt = v;
    },
  ],
  openFrameLink: [
    () => openFrameLink,
    (v) => {
      openFrameLink = v;
    },
  ],
  pendingFrameLinks: [
    () => pendingFrameLinks,
    (v) => {
      pendingFrameLinks = v;
    },
  ],
};
for (const name of Object.keys(state)) {
  const [get, set] = state[name];
  Object.defineProperty(window, name, { get, set, enumerable: true, configurable: true });
}

// ---------------------------------------------------------------------
// Document start

window.addEventListener('message', receiveFrameLinkMessage);
window.addEventListener('pagehide', () => {
  pendingFrameLinks.length = 0;
});
document.addEventListener('DOMContentLoaded', setupPageHandlers);
installNotificationBridge();
