window.PROBE_STATIC = true;
