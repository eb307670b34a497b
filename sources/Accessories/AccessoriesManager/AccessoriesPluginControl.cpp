/*
 * Loads the headset plug-in libraries and connects them with the program through two wrappers, one
 * for call control and one for configuration. The control singleton owns the wrappers and gives
 * the loader singleton handles to them; a load run then opens the libraries, calls their factory
 * functions, stores the returned callbacks in the wrappers and gives the plug-ins the program's
 * controller and config. createWrappers has to run first, because registration without wrappers
 * does nothing and a load needs live handles. destroyInstance shuts things down in the opposite
 * direction: forwarding closes, the plug-ins stop, and the singleton's reference goes.
 */
#include "Accessories/AccessoriesManager/AccessoriesPluginControl.h"

#include "Utilities/RootLogger.h"
#include "platform/dynamic_library.h"

#include <plugin_control/plugin_exports.h>

#include <system_error>

namespace accessories {

namespace {

// Both singletons in one place so that their order at exit is fixed: members go in reverse, so
// the loader's reference goes before the plug-in control's.
struct Singletons {
    std::shared_ptr<AccessoriesPluginControl> control;
    std::shared_ptr<AccessoriesPluginLoader> loader;
};

// The static is built on the first call, so it does not depend on the order in which other files'
// globals are initialised.
Singletons& singletons()
{
    static Singletons instance;
    return instance;
}

} // namespace

// On Linux this link names the running binary, for example /opt/app/bin/tool, which gives
// /opt/app/bin. The working directory and argv play no part. The error_code overload keeps a
// failed read from throwing; the result is then an empty path, which buildPluginPath refuses.
std::filesystem::path executableFolder()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.is_absolute()) {
        return {};
    }
    return exe.parent_path();
}

AccessoriesPluginControl::~AccessoriesPluginControl()
{
    DOVRA_LOG_DEBUG("");
}

// Creates the object without wrappers. After destroyInstance the next call makes a fresh one,
// which needs createWrappers again before it can be used.
std::shared_ptr<AccessoriesPluginControl> AccessoriesPluginControl::getInstance()
{
    auto& control = singletons().control;
    if (!control) {
        control = std::make_shared<AccessoriesPluginControl>();
    }
    return control;
}

void AccessoriesPluginControl::destroyInstance()
{
    auto& control = singletons().control;
    // Looks at the slot directly instead of calling getInstance, which would create an object just
    // to destroy it.
    if (!control) {
        return;
    }
    if (control->mControlWrapper) {
        // No call may be inside the plug-in while it stops, nor start after.
        if (control->mConfigWrapper) {
            control->mConfigWrapper->closeForwarding();
        }
        control->mControlWrapper->stopPlugins();
    }
    // Drops the singleton's reference only; whoever still holds a shared pointer keeps the object
    // alive.
    control.reset();
}

// Can be repeated: existing wrappers are kept, and their handles are set on the loader again. The
// handles are built from weak references, so the loader does not keep the wrappers alive.
// weak_from_this works here because make_shared has already given each wrapper an owner.
void AccessoriesPluginControl::createWrappers()
{
    auto loader = AccessoriesPluginLoader::getInstance();
    if (!mControlWrapper) {
        mControlWrapper = std::make_shared<AccessoriesWrapper>();
    }
    loader->setAccessoriesWrapper(dovra::handle<AccessoriesWrapper>(mControlWrapper->weak_from_this()));
    if (!mConfigWrapper) {
        mConfigWrapper = std::make_shared<AccessoriesConfigWrapper>();
    }
    loader->setAccessoriesConfigWrapper(dovra::handle<AccessoriesConfigWrapper>(mConfigWrapper->weak_from_this()));
}

void AccessoriesPluginControl::loadLibraries()
{
    AccessoriesPluginLoader::getInstance()->loadLibraries();
}

std::shared_ptr<plugin_control::IPluginConfigCallback> AccessoriesPluginControl::getConfigWrapper()
{
    // Null until createWrappers has run.
    return mConfigWrapper;
}

std::shared_ptr<plugin_control::IPluginCallControlCallback> AccessoriesPluginControl::getControlWrapper()
{
    return mControlWrapper;
}

// Dropped silently when there is no config wrapper yet, so call it after createWrappers.
void AccessoriesPluginControl::setPluginConfig(const std::weak_ptr<plugin_control::IPluginConfig>& config)
{
    if (mConfigWrapper) {
        mConfigWrapper->setPluginConfig(config);
    }
}

void AccessoriesPluginControl::registerPluginControl(std::shared_ptr<plugin_control::IPluginCallController> controller)
{
    if (mControlWrapper) {
        mControlWrapper->registerPluginControl(std::move(controller));
    }
}

std::shared_ptr<AccessoriesPluginLoader> AccessoriesPluginLoader::getInstance()
{
    auto& loader = singletons().loader;
    if (!loader) {
        loader = std::make_shared<AccessoriesPluginLoader>();
    }
    return loader;
}

void AccessoriesPluginLoader::setAccessoriesWrapper(dovra::handle<AccessoriesWrapper> wrapper)
{
    mWrapper = std::move(wrapper);
}

void AccessoriesPluginLoader::setAccessoriesConfigWrapper(dovra::handle<AccessoriesConfigWrapper> wrapper)
{
    mConfigWrapper = std::move(wrapper);
}

void AccessoriesPluginLoader::setBaseFolder(std::filesystem::path folder)
{
    mBaseFolder = std::move(folder);
}

// A folder that was set wins; otherwise the executable's folder is looked up anew on each call,
// and may be empty if that fails.
std::filesystem::path AccessoriesPluginLoader::baseFolder() const
{
    return mBaseFolder.empty() ? executableFolder() : mBaseFolder;
}

void AccessoriesPluginLoader::loadLibraries()
{
    // The run works on copies of the handles and the folder, so a later setter call on this object
    // affects the next run, not this one.
    auto loader = std::make_shared<AccessoriesLinuxLibraryLoader>(mWrapper, mConfigWrapper, baseFolder());
    // A bridge dropped before the run ends the run; the program goes on without devices.
    try {
        DOVRA_LOG_DEBUG("load library for 3rd-Party headsets");
        // The try covers both passes: if a wrapper has expired during this first one, the second
        // is not attempted either.
        loader->loadPluginControl();
        DOVRA_LOG_DEBUG("load library for Varen headsets");
        loader->loadPlugins();
    } catch (const dovra::expired_reference_exception& e) {
        DOVRA_LOG_ERROR(std::string("plugin load run ended: ") + e.what());
    }
}

AccessoriesLinuxLibraryLoader::AccessoriesLinuxLibraryLoader(dovra::handle<AccessoriesWrapper> wrapper,
                                                             dovra::handle<AccessoriesConfigWrapper> configWrapper,
                                                             std::filesystem::path baseFolder)
    : mWrapper(std::move(wrapper)), mConfigWrapper(std::move(configWrapper)), mBaseFolder(std::move(baseFolder))
{
}

// Joins base folder, plug-in folder and file name. A relative base is refused because the result
// would then depend on the working directory. The file name must be relative, since operator/ lets
// an absolute right-hand path replace everything before it. An empty result means that there is no
// path to load.
std::string AccessoriesLinuxLibraryLoader::buildPluginPath(const std::string& fileName) const
{
    if (mBaseFolder.empty() || !mBaseFolder.is_absolute()) {
        DOVRA_LOG_ERROR("executable folder unknown, no plugin path for " + fileName);
        return {};
    }
    DOVRA_LOG_DEBUG("module path: " + mBaseFolder.string() + "/");
    const auto path = (mBaseFolder / plugin_control::kPluginFolder / fileName).string();
    DOVRA_LOG_DEBUG("dll path is: [" + path + "]");
    return path;
}

// Gives one entry, already marked loadable, or none when the path could not be built; load then
// has nothing to do.
std::vector<PluginPath> AccessoriesLinuxLibraryLoader::getPluginPaths()
{
    const auto path = buildPluginPath(plugin_control::kPluginFileName);
    if (path.empty()) {
        return {};
    }
    return {PluginPath{path, true}};
}

// Keeps the order of the entries, which is also the order in which load opens them.
std::vector<PluginPath> AccessoriesLinuxLibraryLoader::getLoadablePlugins(const std::vector<PluginPath>& paths)
{
    std::vector<PluginPath> kept;
    for (const auto& entry : paths) {
        if (entry.loadable) {
            DOVRA_LOG_INFO("loadable headset plugin: [" + entry.path + "]");
            kept.push_back(entry);
        }
    }
    return kept;
}

void AccessoriesLinuxLibraryLoader::loadPluginControl()
{
    load(getLoadablePlugins(getExtraPluginPaths()), false, "complete loading headset plugin: [");
}

void AccessoriesLinuxLibraryLoader::loadPlugins()
{
    load(getLoadablePlugins(getPluginPaths()), true, "complete loading headset config plugin: [");
}

// Handles the libraries one after another. A library that does not open is skipped, and a missing
// function is logged without stopping the other lookups. An expired wrapper is different: the
// exception leaves this loop and ends the run in AccessoriesPluginLoader::loadLibraries.
// withConfig adds the lookup of the config factory, and loadedLine is the log text up to the path.
void AccessoriesLinuxLibraryLoader::load(const std::vector<PluginPath>& paths, bool withConfig,
                                         const char* loadedLine)
{
    for (const auto& entry : paths) {
        const auto& path = entry.path;
        const auto library = platform::DynamicLibrary::open(path);
        if (!library.isLoaded()) {
            DOVRA_LOG_ERROR("failed to load headset plugin: [" + path + "] with error: [" + library.error() + "]");
            continue;
        }
        DOVRA_LOG_INFO(loadedLine + path + "]");

        auto missing = [&](const char* name, const std::string& error) {
            DOVRA_LOG_ERROR(std::string("failed to load injection method: [") + name + "] of [" + path +
                            "] with error: [" + error + "]");
        };
        auto found = [&](const char* name) {
            DOVRA_LOG_INFO(std::string("complete loading injection method: [") + name + "] of [" + path + "]");
        };

        // Shared by the lookups below, so each failure is logged before the next lookup can
        // overwrite the text.
        std::string error;
        if (auto* symbol = library.symbol(plugin_control::kCreatePluginControlFacadeName, error)) {
            found(plugin_control::kCreatePluginControlFacadeName);
            // The cast checks nothing: the function type declared in the plug-in header must match
            // what the library really exports, or the call is undefined behaviour.
            auto create = reinterpret_cast<plugin_control::CreatePluginControlFacadeFn>(symbol);
            // The plug-in receives a pointer to this local weak_ptr, valid only while the block
            // runs; to log later it has to copy the weak_ptr. Being weak, that copy does not keep
            // the wrapper alive.
            const std::weak_ptr<plugin_control::IPluginLogger> logger = mWrapper.reference();
            if (auto* control = create(&logger)) {
                // The wrapper learns of the callback before the plug-in gets the controller, so it
                // already holds the callback when the plug-in can first use the controller.
                mWrapper.lock()->addPluginCallback(control);
                DOVRA_LOG_INFO("complete adding plugin callback into accessories wrapper");
                control->registerPluginControl(mWrapper.lock()->getPluginControl());
                DOVRA_LOG_INFO("complete registering plugin controller into headset plugin: [" + path + "]");
            } else {
                DOVRA_LOG_ERROR(std::string("failed to get IPluginCallControlCallback from method: [") +
                                plugin_control::kCreatePluginControlFacadeName + "] of [" + path + "]");
            }
        } else {
            missing(plugin_control::kCreatePluginControlFacadeName, error);
        }

        // Independent of the block above: the config factory is tried even if the control factory
        // is missing or returned null.
        if (withConfig) {
            if (auto* symbol = library.symbol(plugin_control::kCreatePluginConfigFacadeName, error)) {
                found(plugin_control::kCreatePluginConfigFacadeName);
                auto create = reinterpret_cast<plugin_control::CreatePluginConfigFacadeFn>(symbol);
                const std::weak_ptr<plugin_control::IPluginLogger> logger = mConfigWrapper.reference();
                if (auto* config = create(&logger)) {
                    mConfigWrapper.lock()->addPluginCallback(config);
                    DOVRA_LOG_INFO("complete adding plugin callback into accessories config wrapper");
                    config->setPluginConfig(mConfigWrapper.lock()->getPluginConfig());
                    DOVRA_LOG_INFO("complete registering plugin config into headset plugin: [" + path + "]");
                } else {
                    DOVRA_LOG_ERROR(std::string("failed to get IPluginConfigCallback from method: [") +
                                    plugin_control::kCreatePluginConfigFacadeName + "] of [" + path + "]");
                }
            } else {
                missing(plugin_control::kCreatePluginConfigFacadeName, error);
            }
        }

        // Not tied to the factories' success: a library that exports a stop function gets it
        // recorded even if neither factory gave an object.
        if (auto* symbol = library.symbol(plugin_control::kStopPluginControlFacadeName, error)) {
            auto stop = reinterpret_cast<plugin_control::StopPluginControlFacadeFn>(symbol);
            // The function pointer is captured by value, because the local variable is gone by the
            // time the wrapper can call it. destroyInstance asks the same wrapper to stop the
            // plug-ins.
            mWrapper.lock()->addStopPlugin([stop] { stop(); });
            DOVRA_LOG_INFO("complete adding stop plugin into accessories wrapper");
        } else {
            missing(plugin_control::kStopPluginControlFacadeName, error);
        }
    }
}

} // namespace accessories
