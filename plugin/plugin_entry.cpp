// The C entry points of libVarenPluginControl.so: the only symbols the library exports.

#include "control/plugin_manager.h"
#include "control/plugin_services.h"
#include "device/plugin_threads.h"
#include "families/protocol_family_setup.h"
#include "platform/dynamic_library.h"
#include "plugin_control/plugin_exports.h"

#include <mutex>

namespace {

// A program may export this function to hold a start of the plug-in between its steps (tests end
// the process there); the programs export none.
using StartStepFn = void (*)();
constexpr const char* kStartStepSymbol = "perivoxPluginStartStep";

void startStep()
{
    if (auto* step = reinterpret_cast<StartStepFn>(platform::findLoadedSymbol(kStartStepSymbol))) {
        step();
    }
}

// The raw pointer stays valid while the singleton holds the manager, that is until the next stop.
template <typename Interface, typename Create>
Interface* createFacade(const std::weak_ptr<plugin_control::IPluginLogger>* logger, Create create)
{
    // In use from here: an exit() on another thread meanwhile destroys nothing this start writes
    // or reads, the kept values below included.
    const headset_plugin::plugin_start starting;
    if (logger == nullptr) {
        return nullptr;
    }
    // Before the manager exists: its hot-plug thread enumerates at once.
    headset_plugin::install_protocol_families();
    static std::once_flag hid_environment;
    std::call_once(hid_environment, [] { plugin_control::adopt_host_hid_environment(); });
    startStep();
    auto locked = logger->lock();
    if (!locked) {
        return nullptr;
    }
    std::shared_ptr<Interface> shared = create(std::weak_ptr<plugin_control::IPluginLogger>(locked));
    return shared.get();
}

} // namespace

extern "C" {

PLUGIN_CONTROL_EXPORT plugin_control::IPluginCallControlCallback*
createPluginControlFacade(const std::weak_ptr<plugin_control::IPluginLogger>* logger)
{
    return createFacade<plugin_control::IPluginCallControlCallback>(logger, plugin_control::createPluginControl);
}

PLUGIN_CONTROL_EXPORT plugin_control::IPluginConfigCallback*
createPluginConfigFacade(const std::weak_ptr<plugin_control::IPluginLogger>* logger)
{
    return createFacade<plugin_control::IPluginConfigCallback>(logger, plugin_control::createPluginConfig);
}

PLUGIN_CONTROL_EXPORT void stopPluginControlFacade()
{
    plugin_control::stopPluginControl();
}
}
