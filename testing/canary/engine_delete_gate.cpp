// Preloaded into the programs that load the browser engine, which run with halt_on_error=0 (see
// EngineDeleteGate.h): AddressSanitizer hands this library every report, and it stops the program
// on each one but the engine's own mismatched delete; at exit it runs the leak check that stops the
// program on a leak. Like the leak canary it is built without the sanitizers, since the engine's
// helper processes (not instrumented) load it too; there the sanitizer's entry points are missing
// and it does nothing.

#include "EngineDeleteGate.h"
#include "LeakGate.h"

#include <cstdlib>
#include <cstring>
#include <sys/auxv.h>
#include <unistd.h>

extern "C" void __asan_set_error_report_callback(void (*callback)(const char*)) __attribute__((weak));
extern "C" void __sanitizer_symbolize_pc(void* pc, const char* format, char* out, size_t size) __attribute__((weak));
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

void say(const char* text)
{
    // Inside the sanitizer's report: no allocation, no stdio.
    const size_t size = std::strlen(text);
    size_t written = 0;
    while (written < size) {
        const ssize_t now = ::write(STDERR_FILENO, text + written, size - written);
        if (now <= 0) {
            return;
        }
        written += static_cast<size_t>(now);
    }
}

void judgeReport(const char* report)
{
    if (testing_support::isBrowserEnginesOwnMismatch(report)) {
        say(testing_support::kEngineMismatchLetPass);
        say("\n");
        return;
    }
    say("engine delete gate: stopping the program at the report above\n");
    std::abort();
}

// Reports the leaks and ends the program with the sanitizer's status when there are any but the
// known third-party ones the leak gate lets pass (LeakGate.h).
void checkLeaksAtExit()
{
    testing_support::runLeakGate();
}

__attribute__((constructor)) void armEngineDeleteGate()
{
    if (__asan_set_error_report_callback == nullptr) {
        return;
    }
    __asan_set_error_report_callback(judgeReport);
    // Registered before the program's own code runs, so it runs after that code's clean-up at
    // exit.
    if (__lsan_do_leak_check != nullptr) {
        std::atexit(checkLeaksAtExit);
    }
    // A process's first report starts the sanitizer's symbolizer, which then reads the program's
    // line tables: seconds on a busy machine, spent wherever the engine happens to delete (in the
    // middle of a sign-in step with a time bound, say). The program pays it here, at its start.
    if (__sanitizer_symbolize_pc != nullptr) {
        char frame[256];
        __sanitizer_symbolize_pc(reinterpret_cast<void*>(::getauxval(AT_ENTRY) + 1), "%F", frame, sizeof frame);
    }
}

} // namespace
