// Run-time options the sanitizer tree's programs and tests start with; ASAN_OPTIONS adds to them.
//
// intercept_tls_get_addr=0: clang 14's runtime records each thread's dynamic TLS blocks from
// __tls_get_addr, and for a block its allocator does not own it guesses at glibc 2.19's block
// header when the block starts 16 bytes into a page. glibc 2.36 has no such header, so now and then
// (a block of a dlopen'ed library with a larger alignment landing there) the record takes two words
// before the block for its start and size, and the leak check at exit scans that made-up range:
// "Tracer caught signal 11: addr=0x5c80" in __lsan::ScanRangeForPointers, and the program's exit
// status is lost. The blocks themselves are still roots of the leak check: glibc allocates them
// through the loader, and the runtime counts every block the loader allocated as reachable
// (use_ld_allocations, on by default) and scans it.

extern "C" {

__attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}

// Named by platform's link options, so that every binary that links the layer takes this file:
// the runtime's own weak default alone would not pull it in.
__attribute__((visibility("default"), used)) void perivox_sanitizer_options() {}
}
