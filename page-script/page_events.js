// page_events: not built yet; the page-script issue fills it in.
