#pragma once

#include <string>

namespace platform {

// Writes a crash dump when the process faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) or
// std::terminate runs: the signal, the faulting address and the raw backtrace, in a 0600 file that
// replaces an earlier one. The handlers run on an alternate stack, so a stack overflow is caught
// too, and use only async-signal-safe calls. After writing, the signal's default action ends the
// process as it would have without the handler.
class CrashHandler {
public:
    // Longer paths than the handler's fixed buffer are refused (false), as is an empty one.
    // Installing again replaces the path.
    static bool install(const std::string& dumpPath);

    // Gives the calling thread an alternate stack of its own, once, freed when the thread ends, so
    // a stack overflow on it is dumped too. install does this for its own thread; every thread the
    // program starts calls it as it begins (naming a thread does).
    static void prepareThread();
};

} // namespace platform
