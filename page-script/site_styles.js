// site_styles: not built yet; the page-script issue fills it in.
