// The shell's core page-side API: window.__DORV__ with the command call and
// the current window. Runs first of the shell's scripts in every frame. It
// calls the bridge function that the web process extension defines in every
// frame (its name is the bridge protocol's, src/shell/gtk/webext/protocol.h).
(() => {
  if (window.__DORV__) return;
  const ipc = window.__DORV_IPC__;

  // Calls a native command with one object of named arguments; the promise
  // gives the command's result, or rejects with an Error of its text.
  function invoke(command, args) {
    if (typeof ipc !== 'function') return Promise.reject(new Error('the page bridge is not available'));
    let text;
    try {
      text = JSON.stringify(args ?? {});
    } catch (error) {
      return Promise.reject(error);
    }
    return ipc(String(command), text).then((json) => JSON.parse(json));
  }

  // Installs a facility's page-side module once, as __DORV__[name], made
  // from the command call.
  function install(name, make) {
    const bridge = window.__DORV__;
    if (!bridge[name]) bridge[name] = Object.freeze(make(invoke));
  }

  // The window that shows this page.
  function getCurrentWindow() {
    return Object.freeze({
      get label() {
        return typeof ipc === 'function' ? ipc.label : null;
      },
      isFullscreen: () => invoke('plugin:window|is_fullscreen'),
      setFullscreen: (value) => invoke('plugin:window|set_fullscreen', { value: Boolean(value) }),
      startDragging: () => invoke('plugin:window|start_dragging'),
    });
  }

  Object.defineProperty(window, '__DORV__', {
    value: { core: Object.freeze({ invoke, install }), window: Object.freeze({ getCurrentWindow }) },
    configurable: true,
  });
})();
