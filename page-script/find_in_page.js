// find_in_page: the page's own find bar, published as window.dorvFind.
// Ctrl+F opens a small panel at the top right; its text is searched, ignoring
// case, in the page's visible text. Matches are painted with CSS custom
// highlights where the engine has them (the page's DOM stays untouched) and
// wrapped in <mark> elements otherwise. Runs once per document, in every
// frame that loads it; a frame gets a panel of its own.
(function () {
  'use strict';

  if (window.__DORV_FIND_SCRIPT__) {
    return;
  }
  window.__DORV_FIND_SCRIPT__ = true;

  const PANEL_ID = 'dorv-find-panel';
  const STYLE_ID = 'dorv-find-style';
  const MARK_ATTR = 'data-dorv-find';
  const ACTIVE_ATTR = 'data-dorv-find-active';
  const COUNTER_ATTR = 'data-dorv-find-counter';
  const STATUS_ATTR = 'data-dorv-find-status';
  const MATCH_HIGHLIGHT = 'dorv-find-match';
  const ACTIVE_HIGHLIGHT = 'dorv-find-active';
  const MAX_MATCHES = 1000;
  const SEARCH_DEBOUNCE_MS = 120;
  const SKIPPED_TAGS = new Set(['script', 'style', 'noscript', 'input', 'textarea', 'select', 'option']);

  const FONT_STACK = '-apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif';
  const FIND_CSS = `
#${PANEL_ID} {
  position: fixed;
  top: 14px;
  right: 14px;
  z-index: 2147483647;
  display: none;
  align-items: center;
  gap: 6px;
  box-sizing: border-box;
  min-width: 278px;
  max-width: min(420px, calc(100vw - 28px));
  padding: 8px;
  border: 1px solid rgba(0, 0, 0, 0.14);
  border-radius: 8px;
  background: rgba(255, 255, 255, 0.96);
  color: #1f2328;
  box-shadow: 0 10px 26px rgba(0, 0, 0, 0.18);
  font: 13px/1.4 ${FONT_STACK};
  -webkit-backdrop-filter: blur(16px);
  backdrop-filter: blur(16px);
}
#${PANEL_ID}[data-visible="true"] {
  display: flex;
}
#${PANEL_ID} input {
  min-width: 0;
  flex: 1 1 auto;
  height: 28px;
  box-sizing: border-box;
  border: 1px solid rgba(0, 0, 0, 0.16);
  border-radius: 6px;
  padding: 0 8px;
  background: #fff;
  color: #1f2328;
  font: inherit;
  outline: none;
}
#${PANEL_ID} input:focus {
  border-color: #3b82f6;
  box-shadow: 0 0 0 2px rgba(59, 130, 246, 0.16);
}
#${PANEL_ID} [${COUNTER_ATTR}] {
  flex: 0 0 auto;
  min-width: 42px;
  color: #5f6b7a;
  text-align: center;
  font-size: 12px;
  white-space: nowrap;
}
#${PANEL_ID} button {
  flex: 0 0 auto;
  width: 28px;
  height: 28px;
  border: none;
  border-radius: 6px;
  background: transparent;
  color: #30363d;
  font-size: 15px;
  line-height: 1;
  cursor: pointer;
}
#${PANEL_ID} button:hover {
  background: rgba(0, 0, 0, 0.08);
}
#${PANEL_ID} [${STATUS_ATTR}] {
  position: absolute;
  left: 10px;
  top: calc(100% + 4px);
  color: #d1242f;
  font-size: 12px;
  white-space: nowrap;
}
@media (prefers-color-scheme: dark) {
  #${PANEL_ID} {
    border-color: rgba(255, 255, 255, 0.16);
    background: rgba(31, 35, 40, 0.94);
    color: #f0f3f6;
    box-shadow: 0 10px 26px rgba(0, 0, 0, 0.36);
  }
  #${PANEL_ID} input {
    border-color: rgba(255, 255, 255, 0.18);
    background: rgba(255, 255, 255, 0.08);
    color: #f0f3f6;
  }
  #${PANEL_ID} [${COUNTER_ATTR}] {
    color: #b7c0cc;
  }
  #${PANEL_ID} button {
    color: #f0f3f6;
  }
  #${PANEL_ID} button:hover {
    background: rgba(255, 255, 255, 0.12);
  }
}
::highlight(${MATCH_HIGHLIGHT}) {
  background-color: rgba(255, 214, 10, 0.58);
  color: inherit;
}
::highlight(${ACTIVE_HIGHLIGHT}) {
  background-color: rgba(255, 149, 0, 0.9);
  color: inherit;
}
mark[${MARK_ATTR}] {
  background-color: rgba(255, 214, 10, 0.58);
  color: inherit;
  padding: 0;
}
mark[${MARK_ATTR}][${ACTIVE_ATTR}] {
  background-color: rgba(255, 149, 0, 0.9);
  color: inherit;
}
`;

  const config = window.dorvConfig && typeof window.dorvConfig === 'object' ? window.dorvConfig : {};

  const state = {
    enabled: config.enable_find === true,
    panel: null,
    input: null,
    counter: null,
    status: null,
    matches: [],
    activeIndex: -1,
    query: '',
    truncated: false,
    domMarks: [],
    observer: null,
    searchTimer: null,
    isOpen: false,
  };

  function getState() {
    return {
      enabled: state.enabled,
      isOpen: state.isOpen,
      query: state.query,
      matchCount: state.matches.length,
      activeIndex: state.activeIndex,
      truncated: state.truncated,
    };
  }

  function isMacUserAgent() {
    const ua = String((window.navigator && window.navigator.userAgent) || '').toLowerCase();
    return ua.includes('macintosh') || ua.includes('mac os x');
  }

  function getFindShortcutAction(event) {
    if (!event || isMacUserAgent()) {
      return '';
    }
    if (!event.ctrlKey || event.metaKey || event.altKey) {
      return '';
    }
    const key = String(event.key || '').toLowerCase();
    if (key === 'f') {
      return event.shiftKey ? '' : 'open';
    }
    if (key === 'g') {
      return event.shiftKey ? 'previous' : 'next';
    }
    return '';
  }

  if (!state.enabled) {
    window.dorvFind = {
      open: getState,
      close: getState,
      next: getState,
      previous: getState,
      search: getState,
      getState,
      getFindShortcutAction: () => '',
    };
    return;
  }

  function highlightsSupported() {
    return typeof CSS !== 'undefined' && !!CSS && !!CSS.highlights && typeof Highlight === 'function';
  }

  // --- stylesheet and panel ---

  function ensureStylesheet() {
    if (document.getElementById(STYLE_ID)) {
      return;
    }
    const inject = window.__DORV_INJECT_STYLE__;
    if (typeof inject === 'function') {
      inject(FIND_CSS, STYLE_ID);
      return;
    }
    const style = document.createElement('style');
    style.id = STYLE_ID;
    style.textContent = FIND_CSS;
    const parent = document.head || document.body || document.documentElement;
    if (parent) {
      parent.appendChild(style);
    }
  }

  function makeButton(text, label, action) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = text;
    button.title = label;
    button.setAttribute('aria-label', label);
    button.addEventListener('click', (event) => {
      event.preventDefault();
      action();
    });
    return button;
  }

  function buildPanel() {
    ensureStylesheet();

    const panel = document.createElement('div');
    panel.id = PANEL_ID;
    panel.setAttribute('role', 'search');
    panel.setAttribute('aria-label', 'Find in page');

    const input = document.createElement('input');
    input.type = 'search';
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.placeholder = 'Find';
    input.setAttribute('aria-label', 'Find in page');

    const counter = document.createElement('span');
    counter.setAttribute(COUNTER_ATTR, '');
    counter.textContent = '0/0';

    const status = document.createElement('span');
    status.setAttribute(STATUS_ATTR, '');

    panel.appendChild(input);
    panel.appendChild(counter);
    panel.appendChild(makeButton('<', 'Find Previous', previous));
    panel.appendChild(makeButton('>', 'Find Next', next));
    panel.appendChild(makeButton('x', 'Close Find', close));
    panel.appendChild(status);

    // The field's input and keydown events are handled by the panel's
    // guard on the window (below), before they could reach the page.

    (document.body || document.documentElement).appendChild(panel);

    state.panel = panel;
    state.input = input;
    state.counter = counter;
    state.status = status;
  }

  function updateCounter() {
    if (!state.panel) {
      return;
    }
    const count = state.matches.length;
    const position = state.activeIndex >= 0 ? state.activeIndex + 1 : 0;
    state.counter.textContent = `${position}/${count}${state.truncated ? '+' : ''}`;
    state.status.textContent = state.query !== '' && count === 0 ? 'No results' : '';
  }

  // --- collecting matches ---

  function isSkippedElement(element) {
    if (element === state.panel) {
      return true;
    }
    if (SKIPPED_TAGS.has(String(element.localName || '').toLowerCase())) {
      return true;
    }
    if (element.isContentEditable === true || element.getAttribute('contenteditable') === 'true') {
      return true;
    }
    if (element.hidden === true) {
      return true;
    }
    return element.getAttribute('aria-hidden') === 'true';
  }

  function collectMatches(query) {
    const matches = [];
    const needle = query.toLocaleLowerCase();
    const body = document.body;
    if (needle === '' || !body || typeof document.createTreeWalker !== 'function') {
      return { matches, truncated: false };
    }
    // The walker is rooted at the body and never returns its root, so the body
    // and its ancestors are checked once here.
    for (let element = body; element; element = element.parentElement) {
      if (isSkippedElement(element)) {
        return { matches, truncated: false };
      }
    }

    // An unfiltered walker runs in the engine; a skipped element is stepped
    // over with its whole subtree here, so every ancestor of a text node has
    // been checked once by the time the node is reached. (A filter callback
    // per node costs several times the scan itself on a large page.)
    const walker = document.createTreeWalker(body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    const stepOver = () => {
      for (;;) {
        const sibling = walker.nextSibling();
        if (sibling) {
          return sibling;
        }
        if (!walker.parentNode()) {
          return null;
        }
      }
    };
    const step = Math.max(1, query.length);

    let node = walker.nextNode();
    while (node) {
      if (node.nodeType !== Node.TEXT_NODE) {
        node = isSkippedElement(node) ? stepOver() : walker.nextNode();
        continue;
      }
      const text = node.data;
      if (text.length > 0) {
        const haystack = text.toLocaleLowerCase();
        let from = 0;
        for (;;) {
          const start = haystack.indexOf(needle, from);
          if (start < 0) {
            break;
          }
          // Lower-casing can change a text's length; keep the match inside the node.
          const end = Math.min(start + query.length, text.length);
          matches.push({ node, start: Math.min(start, end), end, range: null, mark: null });
          if (matches.length >= MAX_MATCHES) {
            return { matches, truncated: true };
          }
          from = start + step;
        }
      }
      node = walker.nextNode();
    }
    return { matches, truncated: false };
  }

  // --- highlighting ---

  function refreshActiveHighlight() {
    const active = state.activeIndex >= 0 ? state.matches[state.activeIndex] : null;
    if (highlightsSupported()) {
      CSS.highlights.delete(ACTIVE_HIGHLIGHT);
      if (active) {
        CSS.highlights.set(ACTIVE_HIGHLIGHT, new Highlight(active.range));
      }
      return;
    }
    state.matches.forEach((match, index) => {
      if (!match.mark) {
        return;
      }
      if (index === state.activeIndex) {
        match.mark.setAttribute(ACTIVE_ATTR, '');
      } else {
        match.mark.removeAttribute(ACTIVE_ATTR);
      }
    });
  }

  function wrapInMark(match) {
    const node = match.node;
    const parent = node.parentNode;
    if (!parent || match.end > node.data.length || match.start >= match.end) {
      return null;
    }
    node.splitText(match.end);
    const middle = node.splitText(match.start);
    const mark = document.createElement('mark');
    mark.setAttribute(MARK_ATTR, '');
    parent.insertBefore(mark, middle);
    mark.appendChild(middle);
    return mark;
  }

  // Custom highlights paint live ranges, which follow the page's edits until
  // the next search. The <mark> path keeps static ranges: every live range in
  // a document is updated on each DOM change, and wrapping a thousand matches
  // with a thousand live ranges around takes seconds.
  function makeRange(match, live) {
    if (live) {
      const range = document.createRange();
      range.setStart(match.node, match.start);
      range.setEnd(match.node, match.end);
      return range;
    }
    if (typeof StaticRange === 'function') {
      return new StaticRange({
        startContainer: match.node,
        startOffset: match.start,
        endContainer: match.node,
        endOffset: match.end,
      });
    }
    return { startContainer: match.node, startOffset: match.start, endContainer: match.node, endOffset: match.end };
  }

  function applyHighlights() {
    const live = highlightsSupported();
    for (const match of state.matches) {
      match.range = makeRange(match, live);
    }
    if (live) {
      CSS.highlights.set(MATCH_HIGHLIGHT, new Highlight(...state.matches.map((match) => match.range)));
      refreshActiveHighlight();
      return;
    }
    // Matches of one node are wrapped from the last to the first: splitting
    // leaves the node holding the text before the cut, so the offsets of the
    // earlier matches stay valid.
    const byNode = new Map();
    for (const match of state.matches) {
      let list = byNode.get(match.node);
      if (!list) {
        list = [];
        byNode.set(match.node, list);
      }
      list.push(match);
    }
    for (const list of byNode.values()) {
      for (let i = list.length - 1; i >= 0; i -= 1) {
        const match = list[i];
        try {
          match.mark = wrapInMark(match);
        } catch (_) {
          match.mark = null;
        }
        if (match.mark) {
          state.domMarks.push(match.mark);
        }
      }
    }
    refreshActiveHighlight();
  }

  function removeHighlights() {
    if (highlightsSupported()) {
      CSS.highlights.delete(MATCH_HIGHLIGHT);
      CSS.highlights.delete(ACTIVE_HIGHLIGHT);
    }
    const parents = new Set();
    for (const mark of document.querySelectorAll(`mark[${MARK_ATTR}]`)) {
      const parent = mark.parentNode;
      if (!parent) {
        continue;
      }
      parent.replaceChild(document.createTextNode(mark.textContent), mark);
      parents.add(parent);
    }
    for (const parent of parents) {
      parent.normalize();
    }
    for (const match of state.matches) {
      match.mark = null;
    }
    state.domMarks = [];
  }

  function scrollToActive() {
    const active = state.activeIndex >= 0 ? state.matches[state.activeIndex] : null;
    if (!active) {
      return;
    }
    let target = active.mark;
    if (!target) {
      const container = active.range.startContainer;
      target = container && container.nodeType === Node.ELEMENT_NODE ? container : container && container.parentElement;
    }
    if (target && typeof target.scrollIntoView === 'function') {
      target.scrollIntoView({ block: 'center', inline: 'nearest' });
    }
  }

  // --- events aimed at the panel ---

  // What is typed into the find field is the panel's alone. The guard below
  // listens on the window in the capture phase, added before any script of
  // the page, so it sees each of these events first; one aimed at the panel
  // stops there (its default action, the typing itself, goes on) and reaches
  // none of the page's handlers, wherever they listen. The page script's own
  // document listeners for these events (the find keys, and those the other
  // pieces register with the panel) run from the guard instead, in the order
  // the document would run them, so they act in the field as anywhere else.
  const PANEL_EVENT_TYPES = new Set([
    'keydown',
    'keypress',
    'keyup',
    'beforeinput',
    'input',
    'textInput',
    'compositionstart',
    'compositionupdate',
    'compositionend',
    'paste',
    'copy',
    'cut',
  ]);
  const ownListeners = [];

  function addPanelListener(type, listener, capture) {
    if (PANEL_EVENT_TYPES.has(type) && typeof listener === 'function') {
      ownListeners.push({ type, listener, capture: capture === true });
    }
  }

  function runOwnListeners(event, capture) {
    for (const entry of ownListeners.slice()) {
      if (entry.type !== event.type || entry.capture !== capture) {
        continue;
      }
      try {
        entry.listener(event);
      } catch (error) {
        console.error('[Dorv] A key listener failed in the find panel:', error);
      }
    }
  }

  // The key whose press the panel took last: its release is the panel's as
  // well, though closing the panel has moved the focus to the page by then.
  let takenKeyCode = null;

  // The panel's own handling of an event in its field; true when it took
  // the key, which then goes no further.
  function handleFieldEvent(event) {
    if (event.target !== state.input) {
      return false;
    }
    if (event.type === 'input') {
      scheduleSearch(state.input.value);
      return false;
    }
    if (event.type !== 'keydown') {
      return false;
    }
    if (event.key === 'Enter') {
      event.preventDefault();
      takenKeyCode = event.code;
      if (event.shiftKey) {
        previous();
      } else {
        next();
      }
      return true;
    }
    if (event.key === 'Escape') {
      event.preventDefault();
      takenKeyCode = event.code;
      close();
      return true;
    }
    return false;
  }

  function isPanelEvent(event) {
    const panel = state.panel;
    if (takenKeyCode !== null && event.code === takenKeyCode && event.type === 'keyup') {
      takenKeyCode = null;
      return true;
    }
    // A release that never came (the window lost the focus) is not waited
    // for past the next press of another key.
    if (event.type === 'keydown' && event.code !== takenKeyCode) {
      takenKeyCode = null;
    }
    return !!panel && typeof event.composedPath === 'function' && event.composedPath().includes(panel);
  }

  function guardPanelEvent(event) {
    if (!isPanelEvent(event)) {
      return;
    }
    event.stopImmediatePropagation();
    runOwnListeners(event, true);
    if (!handleFieldEvent(event)) {
      runOwnListeners(event, false);
    }
  }

  // --- watching the page ---

  function isInsidePanel(node) {
    const panel = state.panel;
    if (!panel || !node) {
      return false;
    }
    if (node === panel || panel.contains(node)) {
      return true;
    }
    return node.nodeType === Node.TEXT_NODE && !!node.parentNode && panel.contains(node.parentNode);
  }

  function onMutations(records) {
    if (!state.isOpen || state.query === '') {
      return;
    }
    if (records.every((record) => isInsidePanel(record.target))) {
      return;
    }
    scheduleSearch(state.query);
  }

  function startWatching() {
    if (state.observer || !document.body || typeof MutationObserver !== 'function') {
      return;
    }
    state.observer = new MutationObserver(onMutations);
    state.observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  }

  function stopWatching() {
    if (state.observer) {
      state.observer.disconnect();
      state.observer = null;
    }
  }

  // --- searching ---

  function cancelTimer() {
    if (state.searchTimer !== null) {
      clearTimeout(state.searchTimer);
      state.searchTimer = null;
    }
  }

  function scheduleSearch(text) {
    cancelTimer();
    state.searchTimer = setTimeout(() => {
      state.searchTimer = null;
      runSearch(text);
    }, SEARCH_DEBOUNCE_MS);
  }

  function runSearch(query = state.query) {
    cancelTimer();
    state.query = query === undefined || query === null ? '' : String(query);
    // The search's own marks must not schedule another search.
    stopWatching();
    try {
      removeHighlights();
      if (state.query === '') {
        state.matches = [];
        state.activeIndex = -1;
        state.truncated = false;
        updateCounter();
        return getState();
      }
      const found = collectMatches(state.query);
      state.matches = found.matches;
      state.truncated = found.truncated;
      state.activeIndex = state.matches.length > 0 ? 0 : -1;
      applyHighlights();
      updateCounter();
      scrollToActive();
      return getState();
    } finally {
      if (state.isOpen) {
        startWatching();
      }
    }
  }

  // --- operations ---

  function open() {
    if (!state.enabled) {
      return getState();
    }
    if (!state.panel) {
      buildPanel();
    }
    state.panel.setAttribute('data-visible', 'true');
    state.isOpen = true;
    startWatching();
    const input = state.input;
    const focusInput = () => {
      input.focus();
      input.select();
    };
    if (typeof requestAnimationFrame === 'function') {
      requestAnimationFrame(focusInput);
    } else {
      setTimeout(focusInput, 0);
    }
    if (input.value) {
      return runSearch(input.value);
    }
    updateCounter();
    return getState();
  }

  function close() {
    cancelTimer();
    state.isOpen = false;
    if (state.panel) {
      state.panel.removeAttribute('data-visible');
    }
    removeHighlights();
    stopWatching();
    state.matches = [];
    state.activeIndex = -1;
    state.truncated = false;
    updateCounter();
    return getState();
  }

  function step(delta) {
    if (state.query === '' && state.input && state.input.value) {
      runSearch(state.input.value);
    }
    const count = state.matches.length;
    if (count === 0) {
      return getState();
    }
    state.activeIndex = (state.activeIndex + delta + count) % count;
    refreshActiveHighlight();
    updateCounter();
    scrollToActive();
    return getState();
  }

  function next() {
    return step(1);
  }

  function previous() {
    return step(-1);
  }

  function search(query) {
    const text = query === undefined || query === null ? '' : String(query);
    if (state.input) {
      state.input.value = text;
    }
    return runSearch(text);
  }

  window.dorvFind = {
    open,
    close,
    next,
    previous,
    search,
    getState,
    getFindShortcutAction,
  };
  // Later pieces register their document listeners for key, text and
  // clipboard events here as well, so that they also hear the panel's.
  window.__DORV_ADD_FIND_PANEL_LISTENER__ = addPanelListener;

  for (const type of PANEL_EVENT_TYPES) {
    window.addEventListener(type, guardPanelEvent, true);
  }

  function handleFindShortcut(event) {
    const action = getFindShortcutAction(event);
    if (!action) {
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    const api = window.dorvFind;
    if (api && typeof api[action] === 'function') {
      api[action]();
    }
  }
  document.addEventListener('keydown', handleFindShortcut, true);
  addPanelListener('keydown', handleFindShortcut, true);
})();
