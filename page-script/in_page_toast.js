// in_page_toast: defines window.dorvToast(msg), through which the native side
// shows short status messages: a dark rounded label at the bottom right that
// fades out after 3 seconds. Defined at DOMContentLoaded, before the other
// pieces' handlers run.
document.addEventListener('DOMContentLoaded', function () {
  const SHOW_MS = 3000;
  const FADE_SECONDS = 0.5;
  const TOAST_STYLE = [
    'max-width: 60%',
    'min-width: 80px',
    'padding: 0 12px',
    'height: 32px',
    'color: rgb(255, 255, 255)',
    'line-height: 32px',
    'text-align: center',
    'border-radius: 8px',
    'position: fixed',
    'bottom: 24px',
    'right: 28px',
    'z-index: 999999',
    'background: rgba(0, 0, 0, 0.8)',
    'font-size: 13px',
  ].join('; ');

  // Each call adds its own label; toasts shown close together overlap,
  // the newest uppermost. The message is set as text: the native side sends
  // plain fixed texts, and a page that enforces Trusted Types refuses markup.
  window.dorvToast = function (msg) {
    const toast = document.createElement('div');
    toast.textContent = msg;
    toast.style.cssText = TOAST_STYLE;
    document.body.appendChild(toast);
    setTimeout(function () {
      toast.style.transition = 'transform ' + FADE_SECONDS + 's ease-in, opacity ' + FADE_SECONDS + 's ease-in';
      toast.style.opacity = '0';
      setTimeout(function () {
        // The page may have replaced the body's content meanwhile.
        try {
          document.body.removeChild(toast);
        } catch (_) {
          /* already gone */
        }
      }, FADE_SECONDS * 1000);
    }, SHOW_MS);
  };
});
