// site_styles: at DOMContentLoaded adds the cosmetic stylesheet (ads,
// footers and promotions hidden, the root scrollbar hidden, layout fixes for
// a number of well-known web applications) and, for a window without title
// bar or decorations, the style of the drag strip along the top edge.
/* global hasImmersiveHeader */
window.addEventListener('DOMContentLoaded', function () {
  const CONTENT_STYLE_ID = 'dorv-content-style';
  const TOP_PADDING_STYLE_ID = 'dorv-top-padding-style';

  const contentCSS = `
#page #footer-wrapper,
.drawing-board .toolbar .toolbar-action,
.c-swiper-container,
.download_entry,
.lang,
.copyright,
.wwads-cn,
.adsbygoogle,
#masthead-ad {
  display: none !important;
}

#Wrapper #Bottom,
#Wrapper #Rightbar > .box .sidebar_units,
#Wrapper #Rightbar > .box .sidebar_compliance,
#Wrapper #Main > .box .promoted-item,
#app header .menu-item-download,
#app aside .sidebar-entry-apps,
#root header .menu-item-download,
#root aside .sidebar-entry-apps,
#__next nav a[href*="/follow"],
#__next nav a[href*="/download"],
#__next nav a[href*="/contact"],
._promoBanner_x7k2q,
._downloadCard_m3p9d,
._footerLinks_r8w4t {
  display: none !important;
}

#app header .user-avatar {
  opacity: 0;
  transition: opacity 0.3s;
}
#app header .user-avatar:hover {
  opacity: 1;
}

html::-webkit-scrollbar {
  display: none !important;
}

#__next nav .menu-footer,
#__next nav .menu-section-explore {
  display: none !important;
}
#__next main .message-text {
  word-break: break-all;
}
#__next main .main-section {
  width: 100%;
  max-width: 1000px;
}
#__next aside.sidebar {
  min-width: 260px;
}
#__next .corner-button {
  transform: translate(10px, 20px);
}
#__next .notice-badge {
  display: none !important;
}
#__next .footer-note {
  visibility: hidden;
}
#__next nav {
  width: 100%;
}
#__next main ol p {
  display: inline;
}
@media (min-width: 1280px) {
  #__next main .content {
    max-width: 48rem;
  }
}

._appHeader_q2v6n,
.ant-layout-header.light .ant-typography,
.ant-layout-header.dark .ant-typography {
  padding-top: 34px;
}
.ant-space.header-stack,
#root aside.app-sidebar {
  padding-top: 48px;
}
.modal-header,
#__next .chat-section-header {
  padding-top: 10px;
}

.panel.give_me .nav_view {
  top: 164px !important;
}

#Wrapper {
  background-color: #F8F8F8 !important;
  background-image: none !important;
}
#Top {
  border-bottom: none;
}
#global .nav-dropdown {
  display: none;
}
#__next .announcement-layout aside .menu-section-promotions,
#__next .announcement-layout aside .menu-section-partners {
  display: none;
}

#react-root [data-testid="placementTracking"],
#react-root a[href$="/lists"],
#react-root a[href$="/communitynotes"],
#react-root a[href$="/communities"],
#react-root a[href$="/subscriptions"],
#react-root a[href*="/organizations/signup"] {
  display: none !important;
}
#react-root [data-testid="DMDrawer"],
#react-root [data-testid="AssistantDrawer"],
#react-root [data-testid="chatDrawer"] {
  visibility: hidden !important;
}
#react-root [data-testid="sidebarColumn"] {
  visibility: hidden !important;
  width: 0 !important;
  margin: 0 !important;
  padding: 0 !important;
}
@media (min-width: 1000px) {
  #react-root main[role="main"] > div {
    width: 700px !important;
    max-width: 700px !important;
    margin: 0 auto !important;
  }
  #react-root header[role="banner"] {
    position: fixed !important;
    left: 0;
  }
  #react-root header[role="banner"] nav a span,
  #react-root [data-testid="SideNav_AccountSwitcher_Button"] > div:not(:first-child) {
    opacity: 0;
    transition: opacity 0.5s cubic-bezier(0.2, 0.8, 0.2, 1);
  }
  #react-root header[role="banner"]:hover nav a span,
  #react-root header[role="banner"]:hover [data-testid="SideNav_AccountSwitcher_Button"] > div:not(:first-child) {
    opacity: 1;
  }
  #react-root header[role="banner"]:hover {
    backdrop-filter: blur(12px);
  }
  #react-root header[role="banner"] nav a {
    padding-right: 40px;
    margin-right: -40px;
  }
  #react-root [data-testid="SideNav_AccountSwitcher_Button"] {
    bottom: 18px;
  }
  #react-root [data-testid="SideNav_NewTweet_Button"],
  #react-root header[role="banner"] a[href$="/premium_sign_up"] {
    display: none !important;
  }
  #react-root form[role="search"] {
    position: fixed !important;
    top: 12px;
    right: 16px;
    width: 182px;
    z-index: 10;
    backdrop-filter: blur(12px);
    transition: width 0.3s;
  }
  #react-root form[role="search"]:focus-within {
    width: 280px;
  }
}
@media (min-width: 1265px) {
  #react-root form[role="search"]:focus-within {
    width: 374px;
  }
  #react-root [data-testid="searchFiltersAside"] {
    position: fixed !important;
    top: 64px;
    right: 16px;
    width: 240px;
  }
  #react-root [data-testid="searchFiltersAside"] > div:first-child {
    display: none !important;
  }
  #react-root [data-testid="searchFiltersAside"] [role="listbox"],
  #react-root [data-testid="searchFiltersAside"] [role="menu"] {
    left: auto !important;
    right: 0 !important;
  }
}

#root footer.app-footer {
  visibility: hidden;
}

.AppHeader {
  padding-top: 35px;
}
.header-logged-out .header-overlay {
  margin-top: 15px;
}

#__next .slide-over-sidebar {
  padding-top: 16px;
}
#__next .thread-header {
  padding-top: 36px;
}
`;

  const dragStripCSS = `
#dorv-top-dom {
  position: fixed;
  background: transparent;
  top: 0;
  width: 100%;
  height: 20px;
  cursor: grab;
  -webkit-app-region: drag;
  user-select: none;
  -webkit-user-select: none;
  z-index: 99999;
}
#dorv-top-dom:active {
  cursor: grabbing;
  cursor: -webkit-grabbing;
}
`;

  // macOS only: headers, sidebars and menus of particular web applications
  // clear the hidden title bar; the drag-strip rules close it.
  const topPaddingCSS =
    `
#page .main-header,
#app header.app-header,
#root header.app-header {
  padding-top: 28px;
}
#app aside.sidebar,
#root aside.app-sidebar {
  padding-top: 24px;
}
#app .sidebar .logo,
#root .app-sidebar .logo {
  margin-top: 12px;
}
#__next nav.sidebar-nav {
  padding-top: 30px;
}
#__next .sticky-header {
  top: 28px;
}
#__next .model-switcher {
  margin-top: 6px;
}
#__next .upgrade-banner,
#__next .sidebar-footer .promo {
  display: none !important;
}
#Wrapper #Top {
  padding-top: 20px;
}
#global .global-header {
  padding-top: 22px;
}
.AppHeader-globalBar {
  padding-top: 30px;
}
.header-logged-out {
  padding-top: 28px;
}
#react-root header[role="banner"] > div {
  padding-top: 20px;
}
#react-root [data-testid="primaryColumn"] > div:first-child {
  top: 20px;
}
.ant-layout-sider {
  padding-top: 28px;
}
.ant-layout-header {
  padding-top: 24px;
}
.ant-menu-root {
  margin-top: 10px;
}
.modal-header {
  padding-top: 18px;
}
.slide-over-sidebar {
  padding-top: 32px;
}
.thread-header {
  padding-top: 40px;
}
.drawing-board .toolbar {
  top: 28px;
}
.notion-topbar {
  padding-top: 26px;
}
.notion-sidebar {
  padding-top: 20px;
}
.app-titlebar,
.workspace-header {
  padding-top: 24px;
}
.docs-header,
.editor-header {
  margin-top: 16px;
}
.mail-header {
  padding-top: 22px;
}
.calendar-header {
  padding-top: 20px;
}
.music-player-header {
  padding-top: 28px;
}
.video-app-masthead {
  top: 24px;
}
.chat-app-header {
  padding-top: 30px;
}
@media (max-width: 767px) {
  #__next nav.sidebar-nav {
    padding-top: 40px;
  }
  #__next .sticky-header {
    top: 36px;
  }
}
` + dragStripCSS;

  // The injector when it is there; otherwise a <style> element in the head.
  function inject(css, id) {
    const injector = window.__DORV_INJECT_STYLE__;
    if (typeof injector === 'function') return injector(css, id);
    if (!document.head) return null;
    const style = document.createElement('style');
    style.id = id;
    style.textContent = css;
    document.head.appendChild(style);
    return style;
  }

  inject(contentCSS, CONTENT_STYLE_ID);

  const isMac = /mac/i.test(navigator.userAgent);
  const immersive = typeof hasImmersiveHeader === 'function' && hasImmersiveHeader(window.dorvConfig) === true;
  if (immersive) inject(isMac ? topPaddingCSS : dragStripCSS, TOP_PADDING_STYLE_ID);
});
