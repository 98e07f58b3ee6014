// theme_sync: not built yet; the page-script issue fills it in.
