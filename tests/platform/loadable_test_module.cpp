// A module for the module-loading tests to load, look into and unload.
extern "C" __attribute__((visibility("default"))) int QuorvelTestModuleAnswer() { return 42; }
