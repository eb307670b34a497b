#pragma once

#include "Utilities/IpcLogger.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace dovra {

// Receives "Assertion failed: <expression>[ with message: <message>]" and the call site.
using AssertionMessageHook =
    std::function<void(std::string_view text, int32_t line, std::string_view file, std::string_view function)>;
// Receives the raw parts of a failed check.
using AssertionDetailHook = std::function<void(std::string_view file, int32_t line, std::string_view function,
                                               std::string_view expression, std::string_view message)>;

// What every failed run-time check calls. It reports through the installed hooks and returns:
// the caller carries on. Without hooks nothing happens.
void reportAssertionFailure(std::string_view file, int32_t line, std::string_view function,
                            std::string_view expression, std::string_view message = {});

// Replaces both hooks; an empty function uninstalls one. Install before other threads start.
void setAssertionHooks(AssertionMessageHook messageHook, AssertionDetailHook detailHook);

// The hooks the core framework installs from its constructor, before it starts any service:
// the text goes to the root logger at Error with the failing call site; the detail report has
// no destination on this platform and is dropped.
void installCoreAssertionHooks();

} // namespace dovra

// Reports `condition` as failed when it is false; the program goes on either way.
#define DOVRA_ASSERT(condition)                                                                       \
    do {                                                                                              \
        if (!(condition)) {                                                                           \
            ::dovra::reportAssertionFailure(__FILE__, __LINE__, __func__, #condition);                \
        }                                                                                             \
    } while (0)

#define DOVRA_ASSERT_MSG(condition, message)                                                          \
    do {                                                                                              \
        if (!(condition)) {                                                                           \
            ::dovra::reportAssertionFailure(__FILE__, __LINE__, __func__, #condition, (message));     \
        }                                                                                             \
    } while (0)

// Reports a failure that has no single condition, with `expression` as its text (often "false").
#define DOVRA_REPORT_FAILURE(expression, message)                                                     \
    ::dovra::reportAssertionFailure(__FILE__, __LINE__, __func__, (expression), (message))
