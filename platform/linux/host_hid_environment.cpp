/*
 * Looks up an already loaded symbol, calls it to fill a HostHidEnvironment, and returns the result
 * only when both members it checks are set.
 */
#include "platform/host_hid_environment.h"

#include "platform/dynamic_library.h"

namespace platform {

std::optional<HostHidEnvironment> findHostHidEnvironment()
{
    void* symbol = findLoadedSymbol(kHostHidEnvironmentSymbol);
    if (symbol == nullptr) {
        return std::nullopt;
    }
    HostHidEnvironment environment;
    reinterpret_cast<HostHidEnvironmentFn>(symbol)(&environment);
    if (!environment.backend || !environment.makeHotplugMonitor) {
        return std::nullopt;
    }
    return environment;
}

} // namespace platform
