// style_injector: publishes window.__DORV_INJECT_STYLE__(css, id), the one
// way the page script adds stylesheets. A <style> element is the normal
// path; when the page's content security policy refuses inline styles, a
// constructable stylesheet is adopted instead. Injection is idempotent per id.
(function () {
  const INJECT_STYLE_KEY = '__DORV_INJECT_STYLE__';
  // An injector already installed in this document keeps its map.
  if (typeof window[INJECT_STYLE_KEY] === 'function') return;

  const adoptedSheetsById = new Map();

  // Tokens scanned in order at each position: comment, double- and
  // single-quoted string, escape, at-keyword. A string needs its closing
  // quote, so an unclosed one hides nothing after it.
  const ESCAPE = '\\\\(?:[0-9a-f]{1,6}[\\t\\n\\f\\r ]?|[^\\n\\r\\f])';
  const TOKEN = new RegExp(
    '/\\*[\\s\\S]*?(?:\\*/|$)' +
      '|"(?:\\\\[\\s\\S]|[^"\\\\])*"' +
      "|'(?:\\\\[\\s\\S]|[^'\\\\])*'" +
      '|' +
      ESCAPE +
      '|@((?:[-a-z0-9_\\u0080-\\uffff]|' +
      ESCAPE +
      ')+)',
    'gi',
  );
  const NAME_ESCAPE = /\\(?:([0-9a-f]{1,6})[\t\n\f\r ]?|([^\n\r\f]))/gi;

  function decodeName(name) {
    return name.replace(NAME_ESCAPE, function (_, hex, other) {
      if (hex === undefined) return other;
      const code = parseInt(hex, 16);
      return code === 0 || code > 0x10ffff ? '\ufffd' : String.fromCodePoint(code);
    });
  }

  // True when css holds an @import rule outside comments and strings.
  function containsImport(css) {
    const text = String(css);
    TOKEN.lastIndex = 0;
    let match;
    while ((match = TOKEN.exec(text)) !== null) {
      if (match[1] !== undefined && decodeName(match[1]).toLowerCase() === 'import') return true;
    }
    return false;
  }

  // Adopts css as a constructable stylesheet; the sheet, or null.
  function injectWithAdoptedStyleSheet(css, id) {
    try {
      if (typeof CSSStyleSheet !== 'function' || !document.adoptedStyleSheets) return null;
      // The synchronous replace drops @import rules: such CSS stays on the element.
      if (containsImport(css)) return null;
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(css);
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
      if (!Array.prototype.includes.call(document.adoptedStyleSheets, sheet)) return null;
      if (id) adoptedSheetsById.set(id, sheet);
      return sheet;
    } catch (_) {
      return null;
    }
  }

  function stillAdopted(sheet) {
    try {
      return Array.prototype.includes.call(document.adoptedStyleSheets, sheet);
    } catch (_) {
      return false;
    }
  }

  window[INJECT_STYLE_KEY] = function (css, id) {
    const key = id === undefined || id === null ? '' : String(id);
    const text = css === undefined || css === null ? '' : String(css);
    if (key) {
      const existing = document.getElementById(key);
      if (existing) return existing;
      const remembered = adoptedSheetsById.get(key);
      if (remembered) {
        if (stillAdopted(remembered)) return remembered;
        adoptedSheetsById.delete(key);
      }
    }
    const style = document.createElement('style');
    if (key) style.id = key;
    style.textContent = text;
    const parent = document.head || document.body || document.documentElement;
    if (parent) parent.appendChild(style);
    // The element keeps the page's cascade order and its own @import rules.
    if (style.sheet) return style;
    const sheet = injectWithAdoptedStyleSheet(text, key);
    if (sheet) {
      style.remove();
      return sheet;
    }
    return style;
  };
})();
