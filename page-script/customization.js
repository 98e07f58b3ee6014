// customization: the product's presentation of the games portal. On a portal
// page it covers the window with a muted, looping teaser video for 11
// seconds and then leaves the portal's game player alone in the page,
// filling the window.
window.addEventListener('DOMContentLoaded', function () {
  const PORTAL_PREFIX = 'https://games.example.com';
  const TEASER_VIDEO_URL = 'https://media.wembrick.example/teaser/wembrick-teaser.mp4';
  const DELAY_MS = 11 * 1000;

  // A plain prefix test on this frame's own address.
  if (!String(window.location.href).startsWith(PORTAL_PREFIX)) return;
  if (!document.body) return;

  // Built with DOM calls: a page that enforces Trusted Types refuses markup.
  const video = document.createElement('video');
  video.id = 'teaser-video';
  for (const name of ['autoplay', 'muted', 'loop']) video.setAttribute(name, '');
  // The attribute only mutes a parsed element; autoplay needs the property.
  video.muted = true;
  video.style.cssText =
    'width: 100vw; height: 100vh; overflow: auto; ' +
    'position: fixed; top: 0; left: 0; background-color: white; transform: scale(1.001); z-index: 9999;';
  const source = document.createElement('source');
  source.src = TEASER_VIDEO_URL;
  source.type = 'video/mp4';
  video.appendChild(source);
  video.appendChild(document.createTextNode('您的浏览器不支持 HTML5 视频播放。'));
  document.body.appendChild(video);

  setTimeout(function removeTeaserVideo() {
    const video = document.getElementById('teaser-video');
    if (video) video.remove();
  }, DELAY_MS);

  setTimeout(function showGamePlayerOnly() {
    const player = document.getElementById('game-player');
    const body = document.body;
    if (!player || !body) return;
    // Bring the player up to the body where the engine can move an element
    // without detaching it. Elsewhere (WebKitGTK has no moveBefore)
    // re-attaching it would reload the running game, so it stays inside its
    // ancestors, each left with nothing but the way down to the player.
    if (player.parentNode !== body && typeof body.moveBefore === 'function') {
      try {
        body.moveBefore(player, null);
      } catch (_) {
        // stays where it is
      }
    }
    if (!body.contains(player)) body.appendChild(player);
    for (let keep = player; keep !== body; keep = keep.parentNode) {
      for (const node of Array.from(keep.parentNode.childNodes)) {
        if (node !== keep) keep.parentNode.removeChild(node);
      }
    }
    player.style.width = '100vw';
    player.style.height = '100vh';
    player.style.overflow = 'auto';
    player.style.position = 'fixed';
    player.style.top = '0';
    player.style.left = '0';
  }, DELAY_MS);
});
