#pragma once

// Hand-overs the race detector cannot see on its own. Qt is not built with it, and its locks are
// futex-based: an object one thread makes inside Qt and another frees inside Qt (the event of a
// queued call, say) reads as a race. A release on the sending side, after the hand-over is made,
// and an acquire on the receiving side, before it is used, tell the detector what Qt's lock
// already guarantees. In other builds both do nothing.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace platform {

inline void raceDetectorRelease(const void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(token));
#else
    (void)token;
#endif
}

inline void raceDetectorAcquire(const void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(token));
#else
    (void)token;
#endif
}

} // namespace platform
