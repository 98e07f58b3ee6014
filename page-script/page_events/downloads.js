// Download detection: which addresses are downloads, the file name a
// download gets, the arguments of download_file and the failure message.

// prettier-ignore
const DOWNLOADABLE_FILE_EXTENSIONS = Object.freeze({
  documents: Object.freeze([
    'pdf', 'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'txt', 'rtf', 'odt', 'ods', 'odp', 'pages', 'numbers', 'key',
    'epub', 'mobi',
  ]),
  archives: Object.freeze([
    'zip', 'rar', '7z', 'tar', 'gz', 'gzip', 'bz2', 'xz', 'lzma', 'deb', 'rpm', 'pkg', 'msi', 'exe', 'dmg', 'apk',
    'ipa',
  ]),
  data: Object.freeze(['csv', 'sql', 'db', 'sqlite']),
  scripts: Object.freeze(['sh', 'bat', 'ps1']),
  fonts: Object.freeze(['ttf', 'otf', 'woff', 'woff2', 'eot']),
  design: Object.freeze(['ai', 'psd', 'sketch', 'fig', 'xd']),
  system: Object.freeze(['iso', 'img', 'bin', 'torrent', 'jar', 'war', 'indd', 'fla', 'swf', 'raw']),
});
const ALL_DOWNLOADABLE_EXTENSIONS = Object.freeze([].concat(...Object.values(DOWNLOADABLE_FILE_EXTENSIONS)));
// prettier-ignore
const PREVIEWABLE_MEDIA_EXTENSIONS = Object.freeze([
  'png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'tiff', 'tif', 'avif', 'heic', 'heif',
  'mp4', 'webm', 'mov', 'm4v', 'mkv', 'avi', 'ogv', 'mp3', 'wav', 'ogg', 'flac', 'aac', 'm4a',
]);
const DOWNLOAD_PATH_PATTERNS = Object.freeze(['/download/']);
const DOWNLOAD_QUERY_HINTS = ['download', 'attachment'];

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
    return '';
  }
  const path = parsed.pathname.toLowerCase();
  const dot = path.lastIndexOf('.');
  return dot < 0 ? '' : path.slice(dot + 1);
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
  return (
    ALL_DOWNLOADABLE_EXTENSIONS.includes(getExtension(url)) ||
    DOWNLOAD_PATH_PATTERNS.some((pattern) => path.includes(pattern))
  );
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
  return text.startsWith('zh') || text.includes('CN') || text.includes('TW') || text.includes('HK');
}

function showDownloadError(filename) {
  const chinese = isChineseLanguage();
  const title = chinese ? '下载错误' : 'Download Error';
  const body = (chinese ? '下载失败: ' : 'Download failed: ') + filename;
  const NotificationApi = window.Notification;
  if (typeof NotificationApi === 'function' && NotificationApi.permission === 'granted') {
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
  return new Date().toISOString().replace(/[:.]/g, '-');
}

function getFilenameFromUrl(url) {
  const parsed = parseAbsolute(url);
  if (!parsed) {
    return `image-${timeText()}.png`;
  }
  const path = parsed.pathname;
  let name = path.slice(path.lastIndexOf('/') + 1);
  if (name === '' || !name.includes('.')) {
    const text = String(url);
    const dataPrefix = 'data:image/';
    let extension;
    if (text.startsWith(dataPrefix)) {
      const rest = text.slice(dataPrefix.length);
      const ends = [rest.indexOf(';'), rest.indexOf(',')].filter((i) => i >= 0);
      extension = ends.length ? rest.slice(0, Math.min(...ends)) : rest;
      const plus = extension.indexOf('+');
      if (plus >= 0) {
        extension = extension.slice(0, plus);
      }
      if (extension === 'jpeg') {
        extension = 'jpg';
      }
    } else if (text.includes('jpg') || text.includes('jpeg')) {
      extension = 'jpg';
    } else if (text.includes('png')) {
      extension = 'png';
    } else if (text.includes('gif')) {
      extension = 'gif';
    } else if (text.includes('webp')) {
      extension = 'webp';
    } else if (text.includes('svg')) {
      extension = 'svg';
    } else {
      extension = 'png';
    }
    name = `image-${timeText()}.${extension}`;
  }
  return name;
}

function downloadParams(url, filename, language) {
  const params = { url, filename };
  if (typeof language === 'string' && language !== '') {
    params.language = language;
  }
  return { params };
}

// Addresses beginning with "blob" or "data" (blob: and data: URLs): only the
// web view can fetch them.
function isSpecialDownload(url) {
  const text = String(url);
  return text.startsWith('blob') || text.startsWith('data');
}

// A link asks for a download through its download attribute or its address.
function isDownloadRequired(url, anchor) {
  const attribute = anchor && typeof anchor.getAttribute === 'function' ? anchor.getAttribute('download') : null;
  return (typeof attribute === 'string' && attribute !== '') || isDownloadableFile(url);
}
