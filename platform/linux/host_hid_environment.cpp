#include "platform/host_hid_environment.h"

#include <dlfcn.h>

namespace platform {

std::optional<HostHidEnvironment> findHostHidEnvironment()
{
    // Only symbols already in the process are searched: nothing is loaded for this lookup.
    void* symbol = dlsym(RTLD_DEFAULT, kHostHidEnvironmentSymbol);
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
