// in_page_toast: not built yet; the page-script issue fills it in.
