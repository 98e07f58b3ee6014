// popup_helpers: not built yet; the page-script issue fills it in.
