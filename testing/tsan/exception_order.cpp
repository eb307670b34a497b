// The order of a thrown exception's last release, made visible to the race detector.
//
// An exception held by std::exception_ptr (a task's failure, handed to every continuation) or caught
// after std::rethrow_exception is reference counted by libstdc++, which is not built with the race
// detector: the count's atomic decrement orders every holder's use of the exception before the
// destruction the last holder runs, and the detector does not see it. Without this file each such
// hand-over reads as a race between the destructor of our exception type and a reader of it on
// another thread.
//
// Linked into every program of the race-detector tree, with both functions exported, so that every
// caller (our code, the REST library's tasks) reaches them first: each release first publishes what
// this thread did with the exception (a release on the exception's address) and takes in what the
// holders that released before it did (an acquire on it), as libstdc++'s own acquire-release
// decrement does. Only the exception object's address is used, so nothing else gains an order: a
// race of ours in an exception's destructor with code that never held the exception is still
// reported.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

// The detector's annotations (sanitizer/tsan_interface.h), weak: a program without the detector
// has none, and the hand-over then only calls libstdc++'s own function.
extern "C" {
void __tsan_acquire(void* address) __attribute__((weak));
void __tsan_release(void* address) __attribute__((weak));
}

namespace {

using ReleaseFunction = void (*)(void*);
using EndCatchFunction = void (*)();

template <typename Function>
Function next(const char* name)
{
    void* found = ::dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        std::fprintf(stderr, "exception_order: %s not found\n", name);
        std::abort();
    }
    Function function;
    std::memcpy(&function, &found, sizeof function);
    return function;
}

void handOver(void* exception)
{
    if (exception != nullptr && __tsan_release != nullptr && __tsan_acquire != nullptr) {
        __tsan_release(exception);
        __tsan_acquire(exception);
    }
}

void* heldException(const std::exception_ptr& held)
{
    static_assert(sizeof(std::exception_ptr) == sizeof(void*), "exception_ptr holds one pointer");
    void* exception = nullptr;
    std::memcpy(&exception, static_cast<const void*>(&held), sizeof exception);
    return exception;
}

} // namespace

// std::__exception_ptr::exception_ptr::_M_release(), by its linkage name: every drop of an
// exception_ptr that holds an exception calls it.
extern "C" __attribute__((visibility("default"))) void _ZNSt15__exception_ptr13exception_ptr10_M_releaseEv(void* self)
{
    static const auto real = next<ReleaseFunction>("_ZNSt15__exception_ptr13exception_ptr10_M_releaseEv");
    void* exception = nullptr;
    std::memcpy(&exception, self, sizeof exception);
    handOver(exception);
    real(self);
}

// The end of a catch block: it drops the handler's reference, and the last one destroys the
// exception (one rethrown from an exception_ptr is shared with its other holders).
extern "C" __attribute__((visibility("default"))) void __cxa_end_catch()
{
    static const auto real = next<EndCatchFunction>("__cxa_end_catch");
    {
        const std::exception_ptr current = std::current_exception();
        handOver(heldException(current));
    }
    real();
}
