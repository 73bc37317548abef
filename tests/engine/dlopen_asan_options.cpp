// Linked into each test program that reaches the engine (and FFmpeg) through dlopen, so that
// their thread-locals live in dynamic TLS. The sanitizer runtime of GCC 12 takes a dynamic TLS
// block that starts 16 bytes into a page for an old glibc layout, reads a bogus range from
// before it, and the leak check at exit crashes ("Tracer caught signal 11"); whether a block
// lands there depends only on the layout of the heap. Without the interception the leak check
// does not scan dynamic TLS, where nothing these tests hold lives. Options given in ASAN_OPTIONS
// still win. playhost loads the plug-in the same way: playhost_child.h gives it the option.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif
