// The window builder: see the builder's header.
