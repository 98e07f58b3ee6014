// The context menu for links and media: download, copy the address, open in
// the system browser.

const MENU_THEMES = Object.freeze({
  dark: Object.freeze({
    background: '#2d2d2d',
    border: '1px solid #404040',
    color: '#ffffff',
    shadow: '0 4px 16px rgba(0, 0, 0, 0.4)',
    hoverBg: '#404040',
  }),
  light: Object.freeze({
    background: '#ffffff',
    border: '1px solid #e0e0e0',
    color: '#333333',
    shadow: '0 4px 16px rgba(0, 0, 0, 0.15)',
    hoverBg: '#d0d0d0',
  }),
});

const MENU_CONFIG = Object.freeze({
  id: 'dorv-context-menu',
  minWidth: '120px',
  borderRadius: '6px',
  fontSize: '13px',
  zIndex: '999999',
  fontFamily: "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif",
  itemPadding: '8px 16px',
  itemLineHeight: '1.2',
  itemBorderRadius: '3px',
  itemTransition: 'background-color 0.1s ease',
});

const MENU_TEXTS = Object.freeze({
  en: Object.freeze({
    downloadImage: 'Download Image',
    downloadVideo: 'Download Video',
    downloadFile: 'Download File',
    copyAddress: 'Copy Address',
    openInBrowser: 'Open in Browser',
  }),
  zh: Object.freeze({
    downloadImage: '下载图片',
    downloadVideo: '下载视频',
    downloadFile: '下载文件',
    copyAddress: '复制地址',
    openInBrowser: '浏览器打开',
  }),
});

// The first url(...) of an inline background, as written.
function backgroundAddress(element) {
  const style = element && element.style;
  const image = style && typeof style.backgroundImage === 'string' ? style.backgroundImage : '';
  const match = /url\(\s*['"]?([^'")]+)/.exec(image);
  return match ? match[1].trim() : '';
}

function getTheme() {
  const query = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  return query && query.matches ? 'dark' : 'light';
}

function getMenuStyles(theme) {
  return theme === 'dark' ? MENU_THEMES.dark : MENU_THEMES.light;
}

function createContextMenu() {
  const styles = getMenuStyles(getTheme());
  const menu = document.createElement('div');
  menu.id = MENU_CONFIG.id;
  Object.assign(menu.style, {
    position: 'fixed',
    background: styles.background,
    border: styles.border,
    boxShadow: styles.shadow,
    color: styles.color,
    borderRadius: MENU_CONFIG.borderRadius,
    padding: '4px 0',
    minWidth: MENU_CONFIG.minWidth,
    fontFamily: MENU_CONFIG.fontFamily,
    fontSize: MENU_CONFIG.fontSize,
    zIndex: MENU_CONFIG.zIndex,
    display: 'none',
    userSelect: 'none',
    webkitUserSelect: 'none',
  });
  (document.body || document.documentElement).appendChild(menu);
  return menu;
}

// The media under the pointer: the element right-clicked (inside an open
// shadow root too), or the nearest inline background at or above it.
function getMediaInfo(event) {
  const none = { isMedia: false, url: '', type: '' };
  const target = helper('closestInComposedPath')(event, '*');
  if (!target) {
    return none;
  }
  const tag = String(target.tagName).toLowerCase();
  // An element without an address has nothing to download or open.
  if (tag === 'img') {
    return target.src ? { isMedia: true, url: target.src, type: 'image' } : none;
  }
  if (tag === 'video') {
    const source = target.src || target.currentSrc;
    return source ? { isMedia: true, url: source, type: 'video' } : none;
  }
  const own = backgroundAddress(target);
  if (own) {
    return { isMedia: true, url: own, type: 'image' };
  }
  const holder = helper('closestInComposedPath')(event, '[style*="background-image"]');
  const inherited = holder ? backgroundAddress(holder) : '';
  return inherited ? { isMedia: true, url: inherited, type: 'image' } : none;
}

// Media addresses from inline styles are written relative to the page;
// downloads and the system browser get the absolute address.
function absoluteMediaAddress(address) {
  if (
    address.startsWith('/') ||
    address.startsWith('./') ||
    !(address.startsWith('http') || address.startsWith('data:') || address.startsWith('blob:'))
  ) {
    const resolved = resolveAgainst(address, location.href);
    return resolved === null ? address : resolved;
  }
  return address;
}

function triggerNativeDownload(url, filename) {
  const link = document.createElement('a');
  link.href = url;
  link.download = filename || '';
  link.style.display = 'none';
  (document.body || document.documentElement).appendChild(link);
  link.click();
  link.remove();
}

function copyAddress(address) {
  try {
    const writing = navigator.clipboard.writeText(address);
    if (writing && typeof writing.catch === 'function') {
      writing.catch(ignore);
    }
  } catch (error) {
    // no clipboard in this document
  }
}

// The menu for links and media, with the language chosen once when the
// document is set up.
function installContextMenu(invoke) {
  const menuTexts = isChineseLanguage() ? MENU_TEXTS.zh : MENU_TEXTS.en;
  let menuElement = null;

  function hideContextMenu() {
    if (menuElement) {
      menuElement.style.display = 'none';
    }
  }

  function createMenuItem(text, action) {
    const styles = getMenuStyles(getTheme());
    const item = document.createElement('div');
    item.textContent = text;
    Object.assign(item.style, {
      padding: MENU_CONFIG.itemPadding,
      cursor: 'pointer',
      userSelect: 'none',
      webkitUserSelect: 'none',
      fontWeight: '400',
      lineHeight: MENU_CONFIG.itemLineHeight,
      transition: MENU_CONFIG.itemTransition,
      whiteSpace: 'nowrap',
      borderRadius: MENU_CONFIG.itemBorderRadius,
      margin: '2px 4px',
      borderBottom: 'none',
    });
    item.addEventListener('mouseenter', () => {
      item.style.background = styles.hoverBg;
    });
    item.addEventListener('mouseleave', () => {
      item.style.background = 'transparent';
    });
    item.addEventListener('click', (event) => {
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
    menu.style.display = 'block';
    const rect = menu.getBoundingClientRect();
    if (rect.right > window.innerWidth) {
      menu.style.left = `${x - rect.width}px`;
    }
    if (rect.bottom > window.innerHeight) {
      menu.style.top = `${y - rect.height}px`;
    }
  }

  function downloadImage(imageUrl) {
    const address = absoluteMediaAddress(String(imageUrl));
    const filename = getFilenameFromUrl(address);
    if (isSpecialDownload(address)) {
      triggerNativeDownload(address, filename);
      return;
    }
    invoke('download_file', downloadParams(address, filename, getUserLanguage())).catch((error) => {
      console.error('Failed to download image:', filename, error);
      showDownloadError(filename);
    });
  }

  function downloadFile(url, language) {
    const filename = getFilenameFromUrl(url);
    invoke('download_file', downloadParams(url, filename, language)).catch((error) => {
      console.error('Failed to download file:', filename, error);
      showDownloadError(filename);
    });
  }

  function openInBrowser(address) {
    invoke('plugin:shell|open', { path: address }).catch(ignore);
  }

  function buildMenuItems(kind, data) {
    const language = getUserLanguage();
    if (kind === 'image' || kind === 'video') {
      return [
        {
          text: kind === 'image' ? menuTexts.downloadImage : menuTexts.downloadVideo,
          action: () => downloadImage(data),
        },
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
    const anchor = helper('closestInComposedPath')(event, 'a');
    const linkAddress = anchor && typeof anchor.href === 'string' ? anchor.href : '';
    const isLink = linkAddress !== '' && !media.isMedia;
    if (!media.isMedia && !isLink) {
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    const items = media.isMedia ? buildMenuItems(media.type, media.url) : buildMenuItems('link', linkAddress);
    showContextMenu(event.clientX, event.clientY, items);
  }

  document.addEventListener('contextmenu', handleContextMenu, true);
  document.addEventListener('click', hideContextMenu);
  listenOnDocument('keydown', (event) => {
    if (event.key === 'Escape') {
      hideContextMenu();
    }
  });
}
