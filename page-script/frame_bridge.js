// frame_bridge: not built yet; the page-script issue fills it in.
