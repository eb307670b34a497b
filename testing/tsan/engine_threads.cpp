// The browser engine's own pool threads, accepted by their exact shape.
//
// The engine (Chromium inside Qt WebEngine, not built with the race detector and without symbols)
// starts pool threads that it neither joins nor detaches before the process ends, and the detector
// reports each as a thread leak. A suppression could name that engine only by its library, and a
// thread-leak suppression matches any frame of the creation stack: the engine calls our page's
// handlers, so a thread one of them starts and never joins would be hidden too. Instead, this
// file, linked into every program of the race-detector tree, takes the detector's decision on each
// report it would print and lets a thread leak pass only when the thread was made by the engine's
// own code: pthread_create called straight from the engine's library. A thread of ours started
// beneath the engine is made by our code or a library of threads (std::thread, QThread), and is
// reported as before; so is every other report.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace __tsan {
struct ReportDesc;
// The runtime's own definition is a weak one that keeps its decision; it asks for each report.
bool OnReport(const ReportDesc* report, bool suppressed);
} // namespace __tsan

// The detector's report interface, weak: a program without the detector has none.
extern "C" {
__attribute__((weak)) int __tsan_get_report_data(void* report, const char** description, int* count,
                                                 int* stackCount, int* memoryOps, int* locations, int* mutexes,
                                                 int* threads, int* uniqueThreads, void** sleepTrace,
                                                 unsigned long traceSize);
__attribute__((weak)) int __tsan_get_report_thread(void* report, unsigned long index, int* tid,
                                                   std::uint64_t* osId, int* running, const char** name,
                                                   int* parentTid, void** trace, unsigned long traceSize);
}

namespace {

// The detector's own pthread_create, exported as that name and as __interceptor_pthread_create.
bool inThreadCreation(const void* address)
{
    Dl_info info{};
    return ::dladdr(address, &info) != 0 && info.dli_sname != nullptr &&
           (std::strcmp(info.dli_sname, "pthread_create") == 0 ||
            std::strcmp(info.dli_sname, "__interceptor_pthread_create") == 0);
}

bool inEngineLibrary(const void* address)
{
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    const char* file = std::strrchr(info.dli_fname, '/');
    file = file != nullptr ? file + 1 : info.dli_fname;
    return std::strncmp(file, "libQt6WebEngineCore.so", std::strlen("libQt6WebEngineCore.so")) == 0;
}

} // namespace

namespace perivox_tsan {

// Whether `report` is a thread leak of one thread that the engine's own code made.
bool enginesOwnThreadLeak(void* report)
{
    const char* description = nullptr;
    int count = 0;
    int stacks = 0;
    int memoryOps = 0;
    int locations = 0;
    int mutexes = 0;
    int threads = 0;
    int uniqueThreads = 0;
    void* sleepTrace[1] = {};
    if (__tsan_get_report_data == nullptr || __tsan_get_report_thread == nullptr) {
        return false;
    }
    if (__tsan_get_report_data(report, &description, &count, &stacks, &memoryOps, &locations, &mutexes, &threads,
                               &uniqueThreads, sleepTrace, 1) == 0 ||
        description == nullptr || std::strcmp(description, "thread-leak") != 0 || threads != 1 || memoryOps != 0 ||
        locations != 0 || mutexes != 0) {
        return false;
    }
    int tid = 0;
    std::uint64_t osId = 0;
    int running = 0;
    const char* name = nullptr;
    int parent = 0;
    void* trace[2] = {};
    if (__tsan_get_report_thread(report, 0, &tid, &osId, &running, &name, &parent, trace, 2) == 0) {
        return false;
    }
    return trace[0] != nullptr && trace[1] != nullptr && inThreadCreation(trace[0]) &&
           inEngineLibrary(trace[1]);
}

} // namespace perivox_tsan

bool __tsan::OnReport(const ReportDesc* report, bool suppressed)
{
    if (suppressed) {
        return true;
    }
    if (!perivox_tsan::enginesOwnThreadLeak(const_cast<void*>(static_cast<const void*>(report)))) {
        return false;
    }
    static const char kLetPass[] = "engine threads: let pass a thread the browser engine's own code made and never joined\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kLetPass, sizeof kLetPass - 1);
    return true;
}
