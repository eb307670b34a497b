#pragma once

#include "Utilities/RootLogger.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace dovra {

// Logs what a callback threw: "Exception thrown: " and the text, or "Unknown exception thrown".
inline void logCallbackException(const std::exception* error)
{
    if (error) {
        DOVRA_LOG_ERROR(std::string("Exception thrown: ") + error->what());
    } else {
        DOVRA_LOG_ERROR("Unknown exception thrown");
    }
}

// A callback for work that finishes on another thread: it does nothing once `owner` is gone,
// otherwise runs `body(owner, arguments...)`; nothing it throws (an expired handle, a caller's
// completion) leaves it.
template <typename Owner, typename Body>
auto guardedCallback(std::weak_ptr<Owner> owner, Body body)
{
    return [owner = std::move(owner), body = std::move(body)](auto&&... arguments) {
        try {
            const auto self = owner.lock();
            if (!self) {
                return;
            }
            body(*self, arguments...);
        } catch (const std::exception& error) {
            logCallbackException(&error);
        } catch (...) {
            logCallbackException(nullptr);
        }
    };
}

} // namespace dovra
