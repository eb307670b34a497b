// Preloaded into a program a test starts, this library leaves one allocation behind on purpose:
// the leak check at the program's end must report it. The allocation is made and dropped on a
// thread of its own that has ended by then, so no stale copy of the pointer on a live stack can
// make it look reachable.

#include <cstdlib>
#include <pthread.h>

namespace {

__attribute__((noinline)) void* leakCanaryAllocation(void*)
{
    void* volatile lost = std::malloc(4242);
    lost = nullptr;
    return lost;
}

__attribute__((constructor)) void leakCanaryAtLoad()
{
    pthread_t thread;
    if (pthread_create(&thread, nullptr, leakCanaryAllocation, nullptr) == 0) {
        pthread_join(thread, nullptr);
    }
}

} // namespace
