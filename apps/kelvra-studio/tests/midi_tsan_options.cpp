// JACK's lock-free ring buffers (between a test's virtual port and the server) synchronise through
// barriers in the uninstrumented library, which ThreadSanitizer cannot see; the reports point into
// those buffers only.
extern "C" const char* __tsan_default_suppressions() {
    return "race:jack_ringbuffer_read\nrace:jack_ringbuffer_peek\nrace:jack_ringbuffer_write\n";
}
