#pragma once

// Every thread the programs and the plug-in start begins here. Before its body runs, the thread
// gets an alternate signal stack of its own (CrashHandler::prepareThread), so that a crash on it,
// a stack overflow included, still writes the crash dump: a handler cannot run on a stack that has
// just overflowed. The stack is freed when the thread ends.

#include "platform/crash_handler.h"

#include <functional>
#include <thread>
#include <utility>

namespace platform {

// As std::thread(body, args...), the arguments copied or moved into the thread the same way.
template <typename Body, typename... Args>
std::thread startThread(Body&& body, Args&&... args)
{
    return std::thread(
        [](auto run, auto... values) {
            CrashHandler::prepareThread();
            std::invoke(std::move(run), std::move(values)...);
        },
        std::forward<Body>(body), std::forward<Args>(args)...);
}

} // namespace platform
