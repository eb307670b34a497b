#pragma once

// Finds the device plug-in beside the running executable, loads it, binds its C entry points and
// connects it to the two bridges; at shut-down runs its stop function. All of it runs on the
// thread that initialises or uninitialises the accessories manager.

#include "Accessories/AccessoriesManager/AccessoriesWrappers.h"
#include "Utilities/Handle.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace accessories {

class IAccessoriesControl {
public:
    virtual ~IAccessoriesControl() = default;
    virtual std::shared_ptr<plugin_control::IPluginConfigCallback> getConfigWrapper() = 0;
    virtual std::shared_ptr<plugin_control::IPluginCallControlCallback> getControlWrapper() = 0;
    virtual void setPluginConfig(const std::weak_ptr<plugin_control::IPluginConfig>& config) = 0;
    virtual void registerPluginControl(std::shared_ptr<plugin_control::IPluginCallController> controller) = 0;
};

// The process-wide holder of the two bridges.
class AccessoriesPluginControl : public IAccessoriesControl,
                                 public std::enable_shared_from_this<AccessoriesPluginControl> {
public:
    ~AccessoriesPluginControl() override;

    static std::shared_ptr<AccessoriesPluginControl> getInstance();
    // Closes both bridges, runs the plug-in's stop functions once, and drops the instance.
    static void destroyInstance();

    void createWrappers();
    void loadLibraries();

    std::shared_ptr<plugin_control::IPluginConfigCallback> getConfigWrapper() override;
    std::shared_ptr<plugin_control::IPluginCallControlCallback> getControlWrapper() override;
    void setPluginConfig(const std::weak_ptr<plugin_control::IPluginConfig>& config) override;
    void registerPluginControl(std::shared_ptr<plugin_control::IPluginCallController> controller) override;

private:
    std::shared_ptr<AccessoriesWrapper> mControlWrapper;
    std::shared_ptr<AccessoriesConfigWrapper> mConfigWrapper;
};

struct PluginPath {
    std::string path;
    bool loadable = false;
};

class IAccessoriesLibraryLoader {
public:
    virtual ~IAccessoriesLibraryLoader() = default;
    virtual void loadPluginControl() = 0;
    virtual void loadPlugins() = 0;
    virtual std::vector<PluginPath> getExtraPluginPaths() = 0;
    virtual std::vector<PluginPath> getPluginPaths() = 0;
};

// Keeps weak references to the bridges and drives one load run. Made on first use, never dropped.
class AccessoriesPluginLoader {
public:
    static std::shared_ptr<AccessoriesPluginLoader> getInstance();

    void setAccessoriesWrapper(dovra::handle<AccessoriesWrapper> wrapper);
    void setAccessoriesConfigWrapper(dovra::handle<AccessoriesConfigWrapper> wrapper);
    void loadLibraries();

    // The folder that holds "accessories/"; empty (the default) means the running executable's
    // folder. Tests point it at a folder of their own.
    void setBaseFolder(std::filesystem::path folder);
    std::filesystem::path baseFolder() const;

private:
    dovra::handle<AccessoriesWrapper> mWrapper;
    dovra::handle<AccessoriesConfigWrapper> mConfigWrapper;
    std::filesystem::path mBaseFolder;
};

// Loads plug-ins with the dynamic loader.
class AccessoriesLinuxLibraryLoader : public IAccessoriesLibraryLoader {
public:
    AccessoriesLinuxLibraryLoader(dovra::handle<AccessoriesWrapper> wrapper,
                                  dovra::handle<AccessoriesConfigWrapper> configWrapper,
                                  std::filesystem::path baseFolder);

    void loadPluginControl() override;
    void loadPlugins() override;
    std::vector<PluginPath> getExtraPluginPaths() override { return {}; }
    std::vector<PluginPath> getPluginPaths() override;

    // "<base>/accessories/<file>"; empty when the base folder is unknown (nothing is then loaded,
    // rather than a same-named file from whatever the current directory is).
    std::string buildPluginPath(const std::string& fileName) const;
    static std::vector<PluginPath> getLoadablePlugins(const std::vector<PluginPath>& paths);

private:
    void load(const std::vector<PluginPath>& paths, bool withConfig, const char* loadedLine);

    dovra::handle<AccessoriesWrapper> mWrapper;
    dovra::handle<AccessoriesConfigWrapper> mConfigWrapper;
    std::filesystem::path mBaseFolder;
};

// The folder of the running executable; empty when it cannot be read.
std::filesystem::path executableFolder();

} // namespace accessories
