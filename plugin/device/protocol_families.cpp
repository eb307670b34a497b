/*
 * Gives each protocol family its log name and keeps the one factory that makes protocol objects.
 * Setting and reading the factory share a mutex.
 */
#include "device/protocol_families.h"

#include "platform/kept.h"

#include <mutex>

namespace headset_plugin {
namespace {

std::mutex factory_mutex;
platform::kept<family_factory> factory_in_use_kept;
family_factory& factory_in_use = *factory_in_use_kept; // guarded by factory_mutex

} // namespace

const char* family_name(protocol_family family)
{
    switch (family) {
    case protocol_family::qaro:
        return "qaro";
    case protocol_family::px:
        return "px";
    case protocol_family::ob:
        return "ob";
    case protocol_family::zib:
        return "zib";
    case protocol_family::accessories:
        return "accessories";
    case protocol_family::generic:
        return "generic";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

void set_family_factory(family_factory factory)
{
    std::lock_guard lock(factory_mutex);
    factory_in_use = std::move(factory);
}

family_factory current_family_factory()
{
    std::lock_guard lock(factory_mutex);
    // Returned as a copy, so the caller runs it without the lock and a later replacement leaves it
    // intact.
    return factory_in_use;
}

} // namespace headset_plugin
