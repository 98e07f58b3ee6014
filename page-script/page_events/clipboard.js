// Clipboard and input-method fixes: copy, cut, select-all and a paste
// fallback for the keys the web view leaves undone, and the guard that keeps
// input-method keys from the page's own key handlers.

const NON_TEXT_INPUT_TYPES = Object.freeze([
  'button',
  'checkbox',
  'color',
  'file',
  'hidden',
  'image',
  'radio',
  'range',
  'reset',
  'submit',
]);
const CLIPBOARD_PASTE_FALLBACK_TTL_MS = 5000;
let clipboardPasteFallbackTarget = null;
let clipboardPasteFallbackArmedAt = 0;

function tagOf(element) {
  return element && typeof element.tagName === 'string' ? element.tagName.toUpperCase() : '';
}

function isEditableElement(element) {
  if (!element) {
    return false;
  }
  const tag = tagOf(element);
  return tag === 'INPUT' || tag === 'TEXTAREA' || element.isContentEditable === true;
}

function isTextInputElement(element) {
  if (tagOf(element) !== 'INPUT') {
    return false;
  }
  const type = String(element.type || 'text').toLowerCase();
  return !NON_TEXT_INPUT_TYPES.includes(type);
}

function canPasteIntoEditableElement(element) {
  if (!isEditableElement(element)) {
    return false;
  }
  const tag = tagOf(element);
  if (tag === 'INPUT') {
    return isTextInputElement(element) && !element.disabled && !element.readOnly;
  }
  if (tag === 'TEXTAREA') {
    return !element.disabled && !element.readOnly;
  }
  return true;
}

function hasSelectedText() {
  const selection = typeof window.getSelection === 'function' ? window.getSelection() : null;
  return !!selection && String(selection) !== '';
}

function selectEditableElement(element) {
  if (!element) {
    return false;
  }
  if (typeof element.select === 'function') {
    element.select();
    return true;
  }
  if (element.isContentEditable === true) {
    const selection = typeof window.getSelection === 'function' ? window.getSelection() : null;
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
  if (text === undefined || text === null || text === '') {
    return false;
  }
  const value = String(text);
  try {
    if (document.execCommand('insertText', false, value)) {
      return true;
    }
  } catch (error) {
    // fall through to the range replacement
  }
  if (
    !element ||
    !(isTextInputElement(element) || tagOf(element) === 'TEXTAREA') ||
    typeof element.setRangeText !== 'function'
  ) {
    return false;
  }
  try {
    const length = typeof element.value === 'string' ? element.value.length : 0;
    const start = typeof element.selectionStart === 'number' ? element.selectionStart : length;
    const end = typeof element.selectionEnd === 'number' ? element.selectionEnd : start;
    element.setRangeText(value, start, end, 'end');
  } catch (error) {
    // Input types without a text selection (number, email) refuse ranges.
    return false;
  }
  element.dispatchEvent(new Event('input', { bubbles: true }));
  return true;
}

function pasteClipboardText(element) {
  const clipboard = navigator.clipboard;
  if (!clipboard || typeof clipboard.readText !== 'function') {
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
  if (
    event.isTrusted !== true ||
    !isNonMacDesktop() ||
    !event.ctrlKey ||
    event.metaKey ||
    event.altKey ||
    event.shiftKey
  ) {
    return;
  }
  const key = typeof event.key === 'string' ? event.key.toLowerCase() : '';
  const active = document.activeElement;
  const editable = isEditableElement(active);
  if (key === 'c') {
    if (editable || hasSelectedText()) {
      document.execCommand('copy');
      event.preventDefault();
    }
  } else if (key === 'x') {
    if (editable) {
      document.execCommand('cut');
      event.preventDefault();
    }
  } else if (key === 'v') {
    // The web view's own paste runs first, so images, files and rich
    // formats reach the page; the keyup only fills in when no paste came.
    if (canPasteIntoEditableElement(active)) {
      armPasteFallback(event, active);
    }
  } else if (key === 'a') {
    if (editable && selectEditableElement(active)) {
      event.preventDefault();
    }
  }
}

function handleClipboardPasteFallback(event) {
  if (
    event.isTrusted !== true ||
    !isNonMacDesktop() ||
    typeof event.key !== 'string' ||
    event.key.toLowerCase() !== 'v'
  ) {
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

// The clipboard keys, whatever the shortcut setting says.
function installClipboardFixes() {
  listenOnDocument('keydown', handleClipboardShortcut, true);
  listenOnDocument('keyup', handleClipboardPasteFallback, true);
  listenOnDocument('paste', handlePaste, true);
}

// A keydown that an input-method editor takes. Chromium names it "Process";
// WebKitGTK names it "Unidentified" with key code 229 and flags only the
// keys inside a composition as composing: the key that starts one, and the
// last keydown of the Enter that confirms it, carry key code 229 alone.
// "Unidentified" by itself is no sign: keys without a name report it too.
function isInputMethodKey(event) {
  return event.key === 'Process' || event.keyCode === 229 || event.isComposing === true;
}

// Keys an input-method editor consumes while composing never reach the
// page's own key handlers (the Enter that confirms a composition included).
function guardInputMethodKeys(event) {
  if (isInputMethodKey(event)) {
    event.stopPropagation();
  }
}

function installInputMethodGuard() {
  listenOnDocument('keydown', guardInputMethodKeys, true);
}
