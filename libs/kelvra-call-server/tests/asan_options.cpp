// The fuzz run looks for memory faults in the readers; leak checking needs ptrace, which test sandboxes
// often refuse, and the libraries under the test keep process-lifetime caches.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
