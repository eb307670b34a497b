#pragma once

// Which sanitizer a test program is built with, said the same way by both compilers: GCC defines
// __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, while the clang of these trees only answers
// __has_feature. A test that checks one of gcc's names alone is skipped without a word in a clang
// tree.

#if defined(__SANITIZE_ADDRESS__)
#define PERIVOX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PERIVOX_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define PERIVOX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PERIVOX_THREAD_SANITIZER 1
#endif
#endif
