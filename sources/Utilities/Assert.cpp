/*
 * Turns a failed run-time check into one line of text and passes it to two replaceable hooks; it
 * also forwards the IPC logger's messages to the root logger. The check macros call
 * reportAssertionFailure, which reads the hooks that setAssertionHooks stored. Both start out
 * empty, so failures before installation go unreported.
 */
#include "Utilities/Assert.h"

#include "Utilities/RootLogger.h"

#include <mutex>
#include <string>
#include <utility>

namespace dovra {
namespace {

struct Hooks {
    std::mutex mutex;
    AssertionMessageHook message; // guarded by mutex
    AssertionDetailHook detail;   // guarded by mutex
};

Hooks& hooks()
{
    // Never deleted, so a check that fails during static destruction still finds a live mutex.
    static Hooks* const instance = new Hooks;
    return *instance;
}

} // namespace

void reportAssertionFailure(std::string_view file, int32_t line, std::string_view function,
                            std::string_view expression, std::string_view message)
{
    std::string text = "Assertion failed: ";
    text += expression;
    if (!message.empty()) {
        text += " with message: ";
        text += message;
    }
    AssertionMessageHook messageHook;
    AssertionDetailHook detailHook;
    {
        // The hooks are copied so that they run without the lock. A hook may then fail a check
        // itself or replace the hooks without deadlocking on this non-recursive mutex. A hook
        // replaced meanwhile can still get this one report.
        std::lock_guard lock(hooks().mutex);
        messageHook = hooks().message;
        detailHook = hooks().detail;
    }
    // Calling an empty std::function throws std::bad_function_call, so each hook is tested
    // separately.
    if (messageHook) {
        messageHook(text, line, file, function);
    }
    if (detailHook) {
        detailHook(file, line, function, expression, message);
    }
}

void setAssertionHooks(AssertionMessageHook messageHook, AssertionDetailHook detailHook)
{
    std::lock_guard lock(hooks().mutex);
    hooks().message = std::move(messageHook);
    hooks().detail = std::move(detailHook);
}

void installCoreAssertionHooks()
{
    setAssertionHooks(
        [](std::string_view text, int32_t line, std::string_view file, std::string_view function) {
            RootLogger::instance().log(std::string(text), RootLoggerLevel::Error, line, file, function);
        },
        [](std::string_view, int32_t, std::string_view, std::string_view, std::string_view) {});
}

std::shared_ptr<IpcLogger> IpcLogger::instance()
{
    // Never destroyed: the event channel's pipes close on the task pools' threads, which can still
    // be at work while exit runs the static destructors.
    static const auto* const logger = new std::shared_ptr<IpcLogger>(std::make_shared<IpcLogger>());
    return *logger;
}

void IpcLogger::error(const std::string& message, const std::string& file, int32_t line,
                      const std::string& function)
{
    RootLogger::instance().log(message, RootLoggerLevel::Error, line, file, function);
}

void IpcLogger::debug(const std::string& message, const std::string& file, int32_t line,
                      const std::string& function)
{
    RootLogger::instance().log(message, RootLoggerLevel::Debug, line, file, function);
}

void IpcLogger::info(const std::string& message, const std::string& file, int32_t line,
                     const std::string& function)
{
    RootLogger::instance().log(message, RootLoggerLevel::Info, line, file, function);
}

} // namespace dovra
