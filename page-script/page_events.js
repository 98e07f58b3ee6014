// page_events: the page's keyboard shortcuts and zoom memory, F11 and the
// drag strip of a window without a header, the clipboard and input-method
// fixes, link and pop-up routing (system browser, application windows,
// sign-in flows, downloads), the media context menu, and the bridge that
// turns the page's notifications and badge calls into native commands.
//
// The body runs inside a function so that a page that declares a global of
// the same name (with var, let, const or a function) neither breaks with a
// redeclaration error nor changes what these handlers call. The functions,
// tables and state meant for the other pieces and for the page are published
// as properties of window at the end of the body.
(function () {
  "use strict";

  // ---------------------------------------------------------------------
  // Shared helpers

  function getConfig() {
    const config = window.dorvConfig;
    return config && typeof config === "object" ? config : {};
  }

  // Globals of the link helpers and sign-in rules, taken when this script
  // runs (before any page script could replace them); looked up again at
  // use when they were not there yet.
  const HELPER_NAMES = [
    "normalizePopupUrl", "createInternalUrlMatcher", "handleProtocolLinkClick", "closestInComposedPath", "isAuthLink", "isAuthPopup",
  ];
  const capturedHelpers = {};
  for (const name of HELPER_NAMES) {
    if (typeof window[name] === "function") {
      capturedHelpers[name] = window[name];
    }
  }
  function helper(name) {
    const fn = capturedHelpers[name] || window[name];
    if (typeof fn !== "function") {
      throw new TypeError(`[Dorv] ${name} is not available`);
    }
    return fn;
  }

  // The find panel keeps the key, text and clipboard events aimed at it from
  // the document (find_in_page) and runs the listeners registered with it
  // in their place; taken now, before any page script could replace it.
  const addFindPanelListener =
    typeof window.__DORV_ADD_FIND_PANEL_LISTENER__ === "function" ? window.__DORV_ADD_FIND_PANEL_LISTENER__ : null;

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
    if (!core || typeof core.invoke !== "function") {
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
    if (!windowModule || typeof windowModule.getCurrentWindow !== "function") {
      return null;
    }
    try {
      return windowModule.getCurrentWindow() || null;
    } catch (error) {
      return null;
    }
  }

  function ignore() {}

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
      if (typeof candidate === "string" && candidate !== "") {
        return candidate;
      }
    }
    return "";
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

  // ---------------------------------------------------------------------
  // Navigation

  function fallbackNavigate(action) {
    if (action === "reload") {
      location.reload();
    } else if (action === "back") {
      history.back();
    } else if (action === "forward") {
      history.forward();
    }
  }

  function nativeNavigate(action) {
    const call = currentCommandCall();
    if (!call) {
      fallbackNavigate(action);
      return;
    }
    call("webview_navigate", { action }).catch(() => fallbackNavigate(action));
  }

  // ---------------------------------------------------------------------
  // Zoom: the stored text under "htmlZoom" is the source of every step.

  const ZOOM_STORAGE_KEY = "htmlZoom";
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
      call("set_zoom", { percent }).catch(ignore);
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
    if (typeof stored === "string" && stored !== "") {
      setZoom(stored);
      return;
    }
    const configured = getConfig().zoom;
    if (configured !== undefined && configured !== null && Number(configured) !== 0 && Number(configured) !== ZOOM_RESET) {
      setZoom(`${configured}%`);
    }
  }

  // ---------------------------------------------------------------------
  // Web shortcuts

  const shortcuts = Object.freeze(Object.assign(Object.create(null), {
    "[": () => nativeNavigate("back"),
    "]": () => nativeNavigate("forward"),
    "-": () => zoomOut(),
    "=": () => zoomIn(),
    "+": () => zoomIn(),
    "0": () => setZoom(`${ZOOM_RESET}%`),
    "r": () => nativeNavigate("reload"),
    "ArrowUp": () => window.scrollTo(0, 0),
    "ArrowDown": () => window.scrollTo(0, document.body ? document.body.scrollHeight : 0),
  }));

  function handleShortcut(event) {
    const key = event.key;
    if (typeof key !== "string" || !Object.prototype.hasOwnProperty.call(shortcuts, key)) {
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
    if (isMacPlatform() && event.metaKey && (event.key === "ArrowUp" || event.key === "ArrowDown")) {
      handleShortcut(event);
    }
  }

  // ---------------------------------------------------------------------
  // Fullscreen

  function toggleNativeFullscreen(appWindow) {
    windowCall(appWindow, "isFullscreen")
      .then((isFullscreen) => {
        if (document.fullscreenElement && typeof document.exitFullscreen === "function") {
          return document.exitFullscreen();
        }
        return windowCall(appWindow, "setFullscreen", !isFullscreen);
      })
      .catch((error) => console.warn("[Dorv] Failed to toggle native fullscreen:", error));
  }

  function handleWindowFullscreenShortcut(event) {
    if (event.isTrusted !== true || event.repeat || event.key !== "F11" || !isNonMacDesktop()) {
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

  // ---------------------------------------------------------------------
  // Drag strip

  const DRAG_STRIP_ID = "dorv-top-dom";

  function installDragStrip(appWindow) {
    let strip = document.getElementById(DRAG_STRIP_ID);
    if (!strip && hasImmersiveHeader() && document.body) {
      strip = document.createElement("div");
      strip.id = DRAG_STRIP_ID;
      document.body.appendChild(strip);
    }
    if (!strip) {
      return;
    }
    // A refused drag (a window without the grant) changes nothing.
    const startDragging = () => windowCall(appWindow, "startDragging").catch(ignore);
    strip.addEventListener("touchstart", () => startDragging());
    strip.addEventListener("mousedown", (event) => {
      event.preventDefault();
      if (event.buttons === 1 && event.detail !== 2) {
        startDragging();
      }
    });
    strip.addEventListener("dblclick", () => toggleNativeFullscreen(appWindow));
  }

  // ---------------------------------------------------------------------
  // Clipboard and input-method fixes

  const NON_TEXT_INPUT_TYPES = Object.freeze([
    "button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit",
  ]);
  const CLIPBOARD_PASTE_FALLBACK_TTL_MS = 5000;
  let clipboardPasteFallbackTarget = null;
  let clipboardPasteFallbackArmedAt = 0;

  function tagOf(element) {
    return element && typeof element.tagName === "string" ? element.tagName.toUpperCase() : "";
  }

  function isEditableElement(element) {
    if (!element) {
      return false;
    }
    const tag = tagOf(element);
    return tag === "INPUT" || tag === "TEXTAREA" || element.isContentEditable === true;
  }

  function isTextInputElement(element) {
    if (tagOf(element) !== "INPUT") {
      return false;
    }
    const type = String(element.type || "text").toLowerCase();
    return !NON_TEXT_INPUT_TYPES.includes(type);
  }

  function canPasteIntoEditableElement(element) {
    if (!isEditableElement(element)) {
      return false;
    }
    const tag = tagOf(element);
    if (tag === "INPUT") {
      return isTextInputElement(element) && !element.disabled && !element.readOnly;
    }
    if (tag === "TEXTAREA") {
      return !element.disabled && !element.readOnly;
    }
    return true;
  }

  function hasSelectedText() {
    const selection = typeof window.getSelection === "function" ? window.getSelection() : null;
    return !!selection && String(selection) !== "";
  }

  function selectEditableElement(element) {
    if (!element) {
      return false;
    }
    if (typeof element.select === "function") {
      element.select();
      return true;
    }
    if (element.isContentEditable === true) {
      const selection = typeof window.getSelection === "function" ? window.getSelection() : null;
      if (!selection) {
        return false;
      }
      const range = document.createRange();
      range.selectNodeContents(element);
      selection.removeAllRanges();
      selection.addRange(range);
      return true;
    }
    return false;
  }

  function insertTextIntoEditableElement(element, text) {
    if (text === undefined || text === null || text === "") {
      return false;
    }
    const value = String(text);
    try {
      if (document.execCommand("insertText", false, value)) {
        return true;
      }
    } catch (error) {
      // fall through to the range replacement
    }
    if (!element || !(isTextInputElement(element) || tagOf(element) === "TEXTAREA") || typeof element.setRangeText !== "function") {
      return false;
    }
    try {
      const length = typeof element.value === "string" ? element.value.length : 0;
      const start = typeof element.selectionStart === "number" ? element.selectionStart : length;
      const end = typeof element.selectionEnd === "number" ? element.selectionEnd : start;
      element.setRangeText(value, start, end, "end");
    } catch (error) {
      // Input types without a text selection (number, email) refuse ranges.
      return false;
    }
    element.dispatchEvent(new Event("input", { bubbles: true }));
    return true;
  }

  function pasteClipboardText(element) {
    const clipboard = navigator.clipboard;
    if (!clipboard || typeof clipboard.readText !== "function") {
      return;
    }
    let reading;
    try {
      reading = Promise.resolve(clipboard.readText());
    } catch (error) {
      return;
    }
    reading.then((text) => {
      insertTextIntoEditableElement(element, text);
    }, ignore);
  }

  function armPasteFallback(event, active) {
    if (!event.repeat) {
      clipboardPasteFallbackTarget = active;
      clipboardPasteFallbackArmedAt = Date.now();
    } else if (clipboardPasteFallbackTarget && clipboardPasteFallbackTarget === active) {
      clipboardPasteFallbackArmedAt = Date.now();
    }
  }

  function handleClipboardShortcut(event) {
    if (event.isTrusted !== true || !isNonMacDesktop() || !event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) {
      return;
    }
    const key = typeof event.key === "string" ? event.key.toLowerCase() : "";
    const active = document.activeElement;
    const editable = isEditableElement(active);
    if (key === "c") {
      if (editable || hasSelectedText()) {
        document.execCommand("copy");
        event.preventDefault();
      }
    } else if (key === "x") {
      if (editable) {
        document.execCommand("cut");
        event.preventDefault();
      }
    } else if (key === "v") {
      // The web view's own paste runs first, so images, files and rich
      // formats reach the page; the keyup only fills in when no paste came.
      if (canPasteIntoEditableElement(active)) {
        armPasteFallback(event, active);
      }
    } else if (key === "a") {
      if (editable && selectEditableElement(active)) {
        event.preventDefault();
      }
    }
  }

  function handleClipboardPasteFallback(event) {
    if (event.isTrusted !== true || !isNonMacDesktop() || typeof event.key !== "string" || event.key.toLowerCase() !== "v") {
      return;
    }
    const target = clipboardPasteFallbackTarget;
    const armedAt = clipboardPasteFallbackArmedAt;
    clipboardPasteFallbackTarget = null;
    if (!target || Date.now() - armedAt > CLIPBOARD_PASTE_FALLBACK_TTL_MS) {
      return;
    }
    if (document.activeElement !== target || !canPasteIntoEditableElement(target)) {
      return;
    }
    pasteClipboardText(target);
  }

  function handlePaste() {
    clipboardPasteFallbackTarget = null;
  }

  // A keydown that an input-method editor takes. Chromium names it "Process";
  // WebKitGTK names it "Unidentified" with key code 229 and flags only the
  // keys inside a composition as composing: the key that starts one, and the
  // last keydown of the Enter that confirms it, carry key code 229 alone.
  // "Unidentified" by itself is no sign: keys without a name report it too.
  function isInputMethodKey(event) {
    return event.key === "Process" || event.keyCode === 229 || event.isComposing === true;
  }

  // Keys an input-method editor consumes while composing never reach the
  // page's own key handlers (the Enter that confirms a composition included).
  function guardInputMethodKeys(event) {
    if (isInputMethodKey(event)) {
      event.stopPropagation();
    }
  }

  // ---------------------------------------------------------------------
  // Download detection

  const DOWNLOADABLE_FILE_EXTENSIONS = Object.freeze({
    documents: Object.freeze(["pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "rtf", "odt", "ods", "odp", "pages", "numbers", "key", "epub", "mobi"]),
    archives: Object.freeze(["zip", "rar", "7z", "tar", "gz", "gzip", "bz2", "xz", "lzma", "deb", "rpm", "pkg", "msi", "exe", "dmg", "apk", "ipa"]),
    data: Object.freeze(["csv", "sql", "db", "sqlite"]),
    scripts: Object.freeze(["sh", "bat", "ps1"]),
    fonts: Object.freeze(["ttf", "otf", "woff", "woff2", "eot"]),
    design: Object.freeze(["ai", "psd", "sketch", "fig", "xd"]),
    system: Object.freeze(["iso", "img", "bin", "torrent", "jar", "war", "indd", "fla", "swf", "raw"]),
  });
  const ALL_DOWNLOADABLE_EXTENSIONS = Object.freeze([].concat(...Object.values(DOWNLOADABLE_FILE_EXTENSIONS)));
  const PREVIEWABLE_MEDIA_EXTENSIONS = Object.freeze([
    "png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "tiff", "tif", "avif", "heic", "heif",
    "mp4", "webm", "mov", "m4v", "mkv", "avi", "ogv", "mp3", "wav", "ogg", "flac", "aac", "m4a",
  ]);
  const DOWNLOAD_PATH_PATTERNS = Object.freeze(["/download/"]);
  const DOWNLOAD_QUERY_HINTS = ["download", "attachment"];

  function parseAbsolute(url) {
    try {
      return new URL(String(url));
    } catch (error) {
      return null;
    }
  }

  function getExtension(url) {
    const parsed = parseAbsolute(url);
    if (!parsed) {
      return "";
    }
    const path = parsed.pathname.toLowerCase();
    const dot = path.lastIndexOf(".");
    return dot < 0 ? "" : path.slice(dot + 1);
  }

  function isPreviewableMedia(url) {
    return PREVIEWABLE_MEDIA_EXTENSIONS.includes(getExtension(url));
  }

  function isDownloadableFile(url) {
    if (isPreviewableMedia(url)) {
      return false;
    }
    const parsed = parseAbsolute(url);
    if (!parsed) {
      return false;
    }
    if (DOWNLOAD_QUERY_HINTS.some((key) => parsed.searchParams.has(key))) {
      return true;
    }
    const path = parsed.pathname.toLowerCase();
    return ALL_DOWNLOADABLE_EXTENSIONS.includes(getExtension(url)) || DOWNLOAD_PATH_PATTERNS.some((pattern) => path.includes(pattern));
  }

  function getUserLanguage() {
    return navigator.language || navigator.userLanguage;
  }

  function isChineseLanguage(language) {
    const tag = language === undefined ? getUserLanguage() : language;
    if (!tag) {
      return false;
    }
    const text = String(tag);
    return text.startsWith("zh") || text.includes("CN") || text.includes("TW") || text.includes("HK");
  }

  function showDownloadError(filename) {
    const chinese = isChineseLanguage();
    const title = chinese ? "下载错误" : "Download Error";
    const body = (chinese ? "下载失败: " : "Download failed: ") + filename;
    const NotificationApi = window.Notification;
    if (typeof NotificationApi === "function" && NotificationApi.permission === "granted") {
      try {
        new NotificationApi(title, { body });
        return;
      } catch (error) {
        // fall back to the console
      }
    }
    console.error(body);
  }

  function timeText() {
    return new Date().toISOString().replace(/[:.]/g, "-");
  }

  function getFilenameFromUrl(url) {
    const parsed = parseAbsolute(url);
    if (!parsed) {
      return `image-${timeText()}.png`;
    }
    const path = parsed.pathname;
    let name = path.slice(path.lastIndexOf("/") + 1);
    if (name === "" || !name.includes(".")) {
      const text = String(url);
      const dataPrefix = "data:image/";
      let extension;
      if (text.startsWith(dataPrefix)) {
        const rest = text.slice(dataPrefix.length);
        const ends = [rest.indexOf(";"), rest.indexOf(",")].filter((i) => i >= 0);
        extension = ends.length ? rest.slice(0, Math.min(...ends)) : rest;
        const plus = extension.indexOf("+");
        if (plus >= 0) {
          extension = extension.slice(0, plus);
        }
        if (extension === "jpeg") {
          extension = "jpg";
        }
      } else if (text.includes("jpg") || text.includes("jpeg")) {
        extension = "jpg";
      } else if (text.includes("png")) {
        extension = "png";
      } else if (text.includes("gif")) {
        extension = "gif";
      } else if (text.includes("webp")) {
        extension = "webp";
      } else if (text.includes("svg")) {
        extension = "svg";
      } else {
        extension = "png";
      }
      name = `image-${timeText()}.${extension}`;
    }
    return name;
  }

  function downloadParams(url, filename, language) {
    const params = { url, filename };
    if (typeof language === "string" && language !== "") {
      params.language = language;
    }
    return { params };
  }

  // ---------------------------------------------------------------------
  // Link routing helpers

  const AUTH_POPUP_FEATURES = "width=1200,height=800,scrollbars=yes,resizable=yes";
  const APPLE_ID_HOST = "appleid.apple.com";
  const FRAME_LINK_TYPE = "dorv:frame-external-link";
  const FRAME_LINK_PROTOCOLS = ["http:", "https:", "mailto:", "tel:"];

  function normalizeAnchorHref(href) {
    return typeof href === "string" ? href.trim() : "";
  }

  function shouldBypassDorvLinkHandling(href) {
    const text = normalizeAnchorHref(href).toLowerCase();
    return text !== "" && (text.startsWith("javascript:") || text.startsWith("#"));
  }

  function shouldNavigateAuthInCurrentWindow() {
    return /mac|linux/i.test(getDesktopPlatform());
  }

  function canNavigateAuthUrl(url) {
    const text = (url === undefined || url === null ? "" : String(url)).trim().toLowerCase();
    return text !== "" && text !== "about:blank";
  }

  function isAppleAuthPopup(url, name) {
    if (name === "AppleAuthentication") {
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
    return typeof opener === "function" ? opener.call(window, url, name, specs) : null;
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
      base.search = "";
      base.hash = "";
      return base.href;
    } catch (error) {
      return location.href;
    }
  }

  function resolveAgainst(url, base) {
    try {
      return new URL(url, base).href;
    } catch (error) {
      return null;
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
      if (typeof openFrameLink === "function") {
        openFrameLink(url.href, "_blank");
      } else {
        pendingFrameLinks.push([source, url.href]);
      }
    } catch (error) {
      console.error("[Dorv] Failed to route frame link:", error);
    }
  }

  function receiveFrameLinkMessage(event) {
    const data = event.data;
    if (!data || typeof data !== "object" || data.type !== FRAME_LINK_TYPE || typeof data.url !== "string") {
      return;
    }
    if (!event.source || event.source === window) {
      return;
    }
    routeFrameLink(event.source, data.url);
  }

  // ---------------------------------------------------------------------
  // Context menu look

  const MENU_THEMES = Object.freeze({
    dark: Object.freeze({
      background: "#2d2d2d",
      border: "1px solid #404040",
      color: "#ffffff",
      shadow: "0 4px 16px rgba(0, 0, 0, 0.4)",
      hoverBg: "#404040",
    }),
    light: Object.freeze({
      background: "#ffffff",
      border: "1px solid #e0e0e0",
      color: "#333333",
      shadow: "0 4px 16px rgba(0, 0, 0, 0.15)",
      hoverBg: "#d0d0d0",
    }),
  });

  const MENU_CONFIG = Object.freeze({
    id: "dorv-context-menu",
    minWidth: "120px",
    borderRadius: "6px",
    fontSize: "13px",
    zIndex: "999999",
    fontFamily: "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif",
    itemPadding: "8px 16px",
    itemLineHeight: "1.2",
    itemBorderRadius: "3px",
    itemTransition: "background-color 0.1s ease",
  });

  const MENU_TEXTS = Object.freeze({
    en: Object.freeze({
      downloadImage: "Download Image",
      downloadVideo: "Download Video",
      downloadFile: "Download File",
      copyAddress: "Copy Address",
      openInBrowser: "Open in Browser",
    }),
    zh: Object.freeze({
      downloadImage: "下载图片",
      downloadVideo: "下载视频",
      downloadFile: "下载文件",
      copyAddress: "复制地址",
      openInBrowser: "浏览器打开",
    }),
  });

  // The first url(...) of an inline background, as written.
  function backgroundAddress(element) {
    const style = element && element.style;
    const image = style && typeof style.backgroundImage === "string" ? style.backgroundImage : "";
    const match = /url\(\s*['"]?([^'")]+)/.exec(image);
    return match ? match[1].trim() : "";
  }

  // ---------------------------------------------------------------------
  // Set-up at DOMContentLoaded

  function setupPageHandlers() {
    // Bridge, window, command call and configuration. Without the bridge
    // nothing of the piece is installed in this document.
    const bridge = window.__DORV__;
    const invoke = commandCallOf(bridge);
    const appWindow = invoke ? currentAppWindow(bridge) : null;
    if (!appWindow) {
      return;
    }
    const config = getConfig();
    const forceInternalNavigation = config.force_internal_navigation === true;
    const matchesInternalUrl = helper("createInternalUrlMatcher")(config.internal_url_regex);
    const newWindowEnabled = () => !!getConfig().new_window;

    // Drag strip.
    installDragStrip(appWindow);

    // Web shortcuts and F11.
    if (config.disabled_web_shortcuts !== true) {
      listenOnDocument("keydown", handleWindowFullscreenShortcut, true);
      listenOnDocument("keyup", handleWebShortcut);
    }

    // Clipboard fixes, whatever the shortcut setting says.
    listenOnDocument("keydown", handleClipboardShortcut, true);
    listenOnDocument("keyup", handleClipboardPasteFallback, true);
    listenOnDocument("paste", handlePaste, true);

    // Link routing.
    const isInternalUrl = (url) => !!matchesInternalUrl(url, location.href);
    const isSpecialDownload = (url) => {
      const text = String(url);
      return text.startsWith("blob") || text.startsWith("data");
    };
    const isDownloadRequired = (url, anchor) => {
      const attribute = anchor && typeof anchor.getAttribute === "function" ? anchor.getAttribute("download") : null;
      return (typeof attribute === "string" && attribute !== "") || isDownloadableFile(url);
    };

    function handleExternalLink(url) {
      if (isSpecialDownload(url)) {
        console.warn("Cannot open special URL with shell:", url);
        return;
      }
      invoke("plugin:shell|open", { path: url }).catch((error) => {
        console.error("Failed to open URL with shell:", url, error);
      });
    }

    const savedOpen = window.open;

    function detectAnchorElementClick(event) {
      const target = event.target;
      if (!target || typeof target.closest !== "function") {
        return;
      }
      // The element clicked decides, also inside an open shadow root.
      const anchor = helper("closestInComposedPath")(event, "a");
      // SVG links carry no text address; they are left to the page.
      const resolved = anchor && typeof anchor.href === "string" ? anchor.href : "";
      if (!resolved) {
        return;
      }
      if (shouldBypassDorvLinkHandling(anchor.getAttribute("href"))) {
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
      if (url.protocol === "mailto:" || url.protocol === "tel:") {
        return;
      }
      const absolute = url.href;
      const filename = anchor.download ? anchor.download : getFilenameFromUrl(absolute);
      const cancel = () => {
        event.preventDefault();
        event.stopImmediatePropagation();
      };

      if (helper("isAuthLink")(absolute)) {
        console.log("[Dorv] Handling OAuth navigation in-app:", absolute);
        cancel();
        if (newWindowEnabled()) {
          openAuthNavigation(savedOpen, absolute, "_blank", AUTH_POPUP_FEATURES);
        } else {
          navigateInCurrentWindow(absolute);
        }
        return;
      }

      if (linkTarget === "_blank") {
        if (forceInternalNavigation) {
          cancel();
          navigateInCurrentWindow(absolute);
        } else if (isInternalUrl(absolute)) {
          if (!newWindowEnabled()) {
            anchor.target = "_self";
          }
        } else {
          cancel();
          handleExternalLink(absolute);
        }
        return;
      }

      if (linkTarget === "_new") {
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
        invoke("download_file", downloadParams(absolute, filename, getUserLanguage())).catch(ignore);
        return;
      }

      if (linkTarget === "" || linkTarget === "_self") {
        if (isPreviewableMedia(absolute)) {
          return;
        }
        if (!isInternalUrl(absolute) && !forceInternalNavigation) {
          cancel();
          handleExternalLink(absolute);
        }
      }
    }

    window.addEventListener("click", (event) => helper("handleProtocolLinkClick")(event, handleExternalLink));
    document.addEventListener("click", detectAnchorElementClick, true);

    // window.open.
    function routeWindowOpen(url, name, specs) {
      const address = helper("normalizePopupUrl")(url);
      const text = normalizeAnchorHref(address);
      if (/^about:blank(?:[?#]|$)/i.test(text)) {
        // A blank pop-up needs a window object of its own.
        return callOpener(savedOpen, address, name, specs);
      }
      if (text.startsWith("#")) {
        const fragment = resolveAgainst(text, location.href);
        return fragment === null ? callOpener(savedOpen, address, name, specs) : navigateInCurrentWindow(fragment);
      }
      if (shouldBypassDorvLinkHandling(address)) {
        return callOpener(savedOpen, address, name, specs);
      }
      const base = pageBase();
      const resolved = resolveAgainst(address, base);
      if (helper("isAuthPopup")(address, name)) {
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

    // Forwarded subframe links only ever leave the application: the
    // sender is not trusted to navigate this page or start a sign-in.
    openFrameLink = (address) => {
      if (forceInternalNavigation || isInternalUrl(address) || helper("isAuthLink")(address)) {
        return;
      }
      handleExternalLink(address);
    };
    const queued = pendingFrameLinks.splice(0, pendingFrameLinks.length);
    for (const [source, address] of queued) {
      routeFrameLink(source, address);
    }

    // Zoom memory or the configured default.
    try {
      setDefaultZoom();
    } catch (error) {
      console.log("[Dorv] Failed to apply the page zoom:", error);
    }

    // Input-method guard.
    listenOnDocument("keydown", guardInputMethodKeys, true);

    // Context menu.
    const menuTexts = isChineseLanguage() ? MENU_TEXTS.zh : MENU_TEXTS.en;
    let menuElement = null;

    function getTheme() {
      const query = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;
      return query && query.matches ? "dark" : "light";
    }

    function getMenuStyles(theme) {
      return theme === "dark" ? MENU_THEMES.dark : MENU_THEMES.light;
    }

    function createContextMenu() {
      const styles = getMenuStyles(getTheme());
      const menu = document.createElement("div");
      menu.id = MENU_CONFIG.id;
      Object.assign(menu.style, {
        position: "fixed",
        background: styles.background,
        border: styles.border,
        boxShadow: styles.shadow,
        color: styles.color,
        borderRadius: MENU_CONFIG.borderRadius,
        padding: "4px 0",
        minWidth: MENU_CONFIG.minWidth,
        fontFamily: MENU_CONFIG.fontFamily,
        fontSize: MENU_CONFIG.fontSize,
        zIndex: MENU_CONFIG.zIndex,
        display: "none",
        userSelect: "none",
        webkitUserSelect: "none",
      });
      (document.body || document.documentElement).appendChild(menu);
      return menu;
    }

    function hideContextMenu() {
      if (menuElement) {
        menuElement.style.display = "none";
      }
    }

    function createMenuItem(text, action) {
      const styles = getMenuStyles(getTheme());
      const item = document.createElement("div");
      item.textContent = text;
      Object.assign(item.style, {
        padding: MENU_CONFIG.itemPadding,
        cursor: "pointer",
        userSelect: "none",
        webkitUserSelect: "none",
        fontWeight: "400",
        lineHeight: MENU_CONFIG.itemLineHeight,
        transition: MENU_CONFIG.itemTransition,
        whiteSpace: "nowrap",
        borderRadius: MENU_CONFIG.itemBorderRadius,
        margin: "2px 4px",
        borderBottom: "none",
      });
      item.addEventListener("mouseenter", () => {
        item.style.background = styles.hoverBg;
      });
      item.addEventListener("mouseleave", () => {
        item.style.background = "transparent";
      });
      item.addEventListener("click", (event) => {
        event.preventDefault();
        event.stopPropagation();
        try {
          action();
        } finally {
          hideContextMenu();
        }
      });
      return item;
    }

    function showContextMenu(x, y, items) {
      if (menuElement) {
        menuElement.remove();
      }
      const menu = createContextMenu();
      menuElement = menu;
      for (const { text, action } of items) {
        menu.appendChild(createMenuItem(text, action));
      }
      menu.style.left = `${x}px`;
      menu.style.top = `${y}px`;
      menu.style.display = "block";
      const rect = menu.getBoundingClientRect();
      if (rect.right > window.innerWidth) {
        menu.style.left = `${x - rect.width}px`;
      }
      if (rect.bottom > window.innerHeight) {
        menu.style.top = `${y - rect.height}px`;
      }
    }

    // The media under the pointer: the element right-clicked (inside an open
    // shadow root too), or the nearest inline background at or above it.
    function getMediaInfo(event) {
      const none = { isMedia: false, url: "", type: "" };
      const target = helper("closestInComposedPath")(event, "*");
      if (!target) {
        return none;
      }
      const tag = String(target.tagName).toLowerCase();
      // An element without an address has nothing to download or open.
      if (tag === "img") {
        return target.src ? { isMedia: true, url: target.src, type: "image" } : none;
      }
      if (tag === "video") {
        const source = target.src || target.currentSrc;
        return source ? { isMedia: true, url: source, type: "video" } : none;
      }
      const own = backgroundAddress(target);
      if (own) {
        return { isMedia: true, url: own, type: "image" };
      }
      const holder = helper("closestInComposedPath")(event, '[style*="background-image"]');
      const inherited = holder ? backgroundAddress(holder) : "";
      return inherited ? { isMedia: true, url: inherited, type: "image" } : none;
    }

    // Media addresses from inline styles are written relative to the page;
    // downloads and the system browser get the absolute address.
    function absoluteMediaAddress(address) {
      if (address.startsWith("/") || address.startsWith("./") ||
          !(address.startsWith("http") || address.startsWith("data:") || address.startsWith("blob:"))) {
        const resolved = resolveAgainst(address, location.href);
        return resolved === null ? address : resolved;
      }
      return address;
    }

    function triggerNativeDownload(url, filename) {
      const link = document.createElement("a");
      link.href = url;
      link.download = filename || "";
      link.style.display = "none";
      (document.body || document.documentElement).appendChild(link);
      link.click();
      link.remove();
    }

    function downloadImage(imageUrl) {
      const address = absoluteMediaAddress(String(imageUrl));
      const filename = getFilenameFromUrl(address);
      if (isSpecialDownload(address)) {
        triggerNativeDownload(address, filename);
        return;
      }
      invoke("download_file", downloadParams(address, filename, getUserLanguage())).catch((error) => {
        console.error("Failed to download image:", filename, error);
        showDownloadError(filename);
      });
    }

    function downloadFile(url, language) {
      const filename = getFilenameFromUrl(url);
      invoke("download_file", downloadParams(url, filename, language)).catch((error) => {
        console.error("Failed to download file:", filename, error);
        showDownloadError(filename);
      });
    }

    function copyAddress(address) {
      try {
        const writing = navigator.clipboard.writeText(address);
        if (writing && typeof writing.catch === "function") {
          writing.catch(ignore);
        }
      } catch (error) {
        // no clipboard in this document
      }
    }

    function openInBrowser(address) {
      invoke("plugin:shell|open", { path: address }).catch(ignore);
    }

    function buildMenuItems(kind, data) {
      const language = getUserLanguage();
      if (kind === "image" || kind === "video") {
        return [
          { text: kind === "image" ? menuTexts.downloadImage : menuTexts.downloadVideo, action: () => downloadImage(data) },
          { text: menuTexts.copyAddress, action: () => copyAddress(data) },
          { text: menuTexts.openInBrowser, action: () => openInBrowser(absoluteMediaAddress(data)) },
        ];
      }
      const items = [];
      if (isDownloadableFile(data)) {
        items.push({ text: menuTexts.downloadFile, action: () => downloadFile(data, language) });
      }
      items.push({ text: menuTexts.copyAddress, action: () => copyAddress(data) });
      items.push({ text: menuTexts.openInBrowser, action: () => openInBrowser(data) });
      return items;
    }

    function handleContextMenu(event) {
      const media = getMediaInfo(event);
      const anchor = helper("closestInComposedPath")(event, "a");
      const linkAddress = anchor && typeof anchor.href === "string" ? anchor.href : "";
      const isLink = linkAddress !== "" && !media.isMedia;
      if (!media.isMedia && !isLink) {
        return;
      }
      event.preventDefault();
      event.stopPropagation();
      const items = media.isMedia ? buildMenuItems(media.type, media.url) : buildMenuItems("link", linkAddress);
      showContextMenu(event.clientX, event.clientY, items);
    }

    document.addEventListener("contextmenu", handleContextMenu, true);
    document.addEventListener("click", hideContextMenu);
    listenOnDocument("keydown", (event) => {
      if (event.key === "Escape") {
        hideContextMenu();
      }
    });
  }

  // ---------------------------------------------------------------------
  // Notification and badging bridge

  const BADGE_MAX = 99999;
  const NOTIFICATION_FOCUS_WINDOW_MS = 5000;
  const BADGE_INDICATOR_LABEL = "•";

  function normalizeBadgeCount(count) {
    if (typeof count !== "number" || !Number.isFinite(count)) {
      throw new TypeError("Badge count must be a finite number.");
    }
    const whole = Math.floor(count);
    return whole > 0 ? Math.min(whole, BADGE_MAX) : undefined;
  }

  function installNotificationBridge() {
    const invoke = commandCallOf(window.__DORV__);
    if (!invoke) {
      return;
    }

    let permVal = "granted";
    let lastNotifTime = 0;
    let lastNotif = null;
    let pageManagedBadge = false;
    let autoBadgeActive = false;

    const settle = (promise) => promise.then(ignore, ignore);

    function setBadge(count) {
      pageManagedBadge = true;
      autoBadgeActive = false;
      return settle(invoke("set_dock_badge", { count }));
    }

    function setLabel(label) {
      pageManagedBadge = true;
      autoBadgeActive = false;
      return settle(invoke("set_dock_badge_label", { label }));
    }

    function clearBadge() {
      return settle(invoke("clear_dock_badge"));
    }

    function incrementAutoBadge() {
      if (pageManagedBadge) {
        return Promise.resolve();
      }
      autoBadgeActive = true;
      return settle(invoke("increment_dock_badge"));
    }

    function clearAutoBadge() {
      if (pageManagedBadge || !autoBadgeActive) {
        return;
      }
      autoBadgeActive = false;
      clearBadge();
    }

    // A click on the desktop notification brings the window to the front.
    window.addEventListener("focus", () => {
      const notification = lastNotif;
      if (!notification || typeof notification.onclick !== "function") {
        return;
      }
      if (Date.now() - lastNotifTime >= NOTIFICATION_FOCUS_WINDOW_MS) {
        return;
      }
      lastNotif = null;
      notification.onclick.call(notification, new Event("click"));
    });

    document.addEventListener("click", clearAutoBadge, true);
    listenOnDocument("keydown", clearAutoBadge, true);

    function wrappedNotification(title, options) {
      const opts = options || {};
      const body = opts.body ? opts.body : "";
      let icon = opts.icon ? opts.icon : "";
      if (typeof icon === "string" && icon.startsWith("/")) {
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
      invoke("send_notification", { params: { title, body, icon } }).then(() =>
        incrementAutoBadge().then(() => {
          if (typeof notification.onshow === "function") {
            notification.onshow.call(notification, new Event("show"));
          }
        }));
      return notification;
    }

    Object.defineProperty(wrappedNotification, "permission", {
      enumerable: true,
      configurable: true,
      get: () => permVal,
      set: (value) => {
        permVal = value;
      },
    });
    wrappedNotification.requestPermission = function requestPermission() {
      return Promise.resolve("granted");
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
      Object.defineProperty(window, "Notification", { value: wrappedNotification, configurable: true, writable: true });
    } catch (error) {
      // the page keeps the web view's own Notification
    }
    try {
      Object.defineProperty(navigator, "setAppBadge", { value: setAppBadge, configurable: true, writable: true });
      Object.defineProperty(navigator, "clearAppBadge", { value: clearAppBadge, configurable: true, writable: true });
    } catch (error) {
      // the page keeps the web view's own badging
    }
  }

  // ---------------------------------------------------------------------
  // Publishing

  const published = {
    getDesktopPlatform, isNonMacDesktop, hasImmersiveHeader,
    nativeNavigate, fallbackNavigate,
    setZoom, zoomCommon, zoomIn, zoomOut, normalizeZoomPercent, setDefaultZoom,
    shortcuts, handleShortcut, handleWebShortcut,
    toggleNativeFullscreen, handleWindowFullscreenShortcut,
    NON_TEXT_INPUT_TYPES, CLIPBOARD_PASTE_FALLBACK_TTL_MS,
    isEditableElement, isTextInputElement, canPasteIntoEditableElement, hasSelectedText,
    selectEditableElement, insertTextIntoEditableElement, pasteClipboardText,
    handleClipboardShortcut, handleClipboardPasteFallback, handlePaste,
    normalizeAnchorHref, shouldBypassDorvLinkHandling, shouldNavigateAuthInCurrentWindow,
    canNavigateAuthUrl, isAppleAuthPopup, navigateInCurrentWindow, openAuthNavigation,
    isDescendantFrame, routeFrameLink, receiveFrameLinkMessage,
    DOWNLOADABLE_FILE_EXTENSIONS, ALL_DOWNLOADABLE_EXTENSIONS, PREVIEWABLE_MEDIA_EXTENSIONS, DOWNLOAD_PATH_PATTERNS,
    getExtension, isPreviewableMedia, isDownloadableFile, getUserLanguage, isChineseLanguage,
    showDownloadError, getFilenameFromUrl,
    installNotificationBridge,
  };
  for (const name of Object.keys(published)) {
    window[name] = published[name];
  }

  // State that the page may read as globals; it stays owned by this piece.
  const state = {
    clipboardPasteFallbackTarget: [() => clipboardPasteFallbackTarget, (v) => { clipboardPasteFallbackTarget = v; }],
    clipboardPasteFallbackArmedAt: [() => clipboardPasteFallbackArmedAt, (v) => { clipboardPasteFallbackArmedAt = v; }],
    openFrameLink: [() => openFrameLink, (v) => { openFrameLink = v; }],
    pendingFrameLinks: [() => pendingFrameLinks, (v) => { pendingFrameLinks = v; }],
  };
  for (const name of Object.keys(state)) {
    const [get, set] = state[name];
    Object.defineProperty(window, name, { get, set, enumerable: true, configurable: true });
  }

  // ---------------------------------------------------------------------
  // Document start

  window.addEventListener("message", receiveFrameLinkMessage);
  window.addEventListener("pagehide", () => {
    pendingFrameLinks.length = 0;
  });
  document.addEventListener("DOMContentLoaded", setupPageHandlers);
  installNotificationBridge();
})();
