// The leak gate's check (LeakGate.h). Built without the sanitizers, like the other preloaded
// libraries here: the programs' helper processes (not instrumented) load it too, and there the
// sanitizer's entry points are missing and it does nothing.
//
// Built as a library of its own (perivox_leak_gate), it arms itself at load and checks at exit;
// the engine delete gate calls runLeakGate() from its own exit check instead.

#include "LeakGate.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
int __lsan_do_recoverable_leak_check() __attribute__((weak));
void __lsan_do_leak_check() __attribute__((weak));
void __lsan_ignore_object(const void* block) __attribute__((weak));
void __sanitizer_set_report_fd(void* fd) __attribute__((weak));
}

namespace testing_support {

// Straight to the descriptor: the gate writes as the program ends.
void say(const std::string& text)
{
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t now = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        if (now <= 0) {
            return;
        }
        written += static_cast<size_t>(now);
    }
}

namespace {

std::string readAll(int fd)
{
    std::string text;
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return text;
    }
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

[[noreturn]] void stop(const std::string& report, const std::string& why)
{
    say(report);
    say("leak gate: " + why + "\n");
    // LeakSanitizer's own status for leaks.
    ::_exit(23);
}

} // namespace

void runLeakGate()
{
    if (__lsan_do_recoverable_leak_check == nullptr || __lsan_do_leak_check == nullptr ||
        __lsan_ignore_object == nullptr || __sanitizer_set_report_fd == nullptr) {
        return;
    }
    const int fd = ::memfd_create("leak-gate-report", MFD_CLOEXEC);
    if (fd < 0) {
        say("leak gate: no file for the leak report; the sanitizer checks alone\n");
        __lsan_do_leak_check();
        return;
    }
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    const int leaked = __lsan_do_recoverable_leak_check();
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(STDERR_FILENO)));
    const std::string report = readAll(fd);
    ::close(fd);
    if (leaked == 0) {
        __lsan_do_leak_check();
        return;
    }
    const LeakJudgement judgement = judgeLeakReport(report);
    if (!judgement.readable) {
        stop(report, "the leak report above could not be read whole; stopping the program");
    }
    if (!judgement.stopping.empty()) {
        stop(report, "stopping the program at the leaks above: " + std::to_string(judgement.stopping.size()) +
                         " record(s) of no known third-party shape, the first \"" +
                         judgement.stopping.front().header + "\"");
    }
    if (judgement.letPass.empty()) {
        stop(report, "the leak check found leaks the report above does not list; stopping the program");
    }
    if (!judgement.passes()) {
        stop(report, "the report above lists no blocks (LSAN_OPTIONS needs report_objects=1); stopping the program");
    }
    for (const auto& record : judgement.letPass) {
        say("leak gate: let pass " + std::string(describe(leakShape(record))) + ": " + record.header + "\n");
        for (const auto block : record.objects) {
            __lsan_ignore_object(reinterpret_cast<const void*>(block));
        }
    }
    // Every leak left was judged above: the check now finds none, and the one at exit is not run.
    __lsan_do_leak_check();
}

} // namespace testing_support

#ifdef PERIVOX_LEAK_GATE_PRELOAD
namespace {

using testing_support::say;

void checkLeaksAtExit()
{
    testing_support::runLeakGate();
}

// Registered before the program's own code runs, so it runs after that code's clean-up at exit. The
// sanitizer registers its own check later than this, so it would run first: the programs run with
// leak_check_at_exit=0, and this check is theirs.
__attribute__((constructor)) void armLeakGate()
{
    if (__lsan_do_recoverable_leak_check == nullptr) {
        return;
    }
    const char* options = std::getenv("ASAN_OPTIONS");
    if (options == nullptr || std::strstr(options, "leak_check_at_exit=0") == nullptr) {
        say("leak gate: ASAN_OPTIONS lacks leak_check_at_exit=0, so the sanitizer's own leak check runs "
            "before the gate's\n");
    }
    std::atexit(checkLeaksAtExit);
}

} // namespace
#endif
