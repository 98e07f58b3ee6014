// find_in_page: not built yet; the page-script issue fills it in.
