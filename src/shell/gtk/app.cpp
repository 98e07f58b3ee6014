// The GTK application: see backend.h.
