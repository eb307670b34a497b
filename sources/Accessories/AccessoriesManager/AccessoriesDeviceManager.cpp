#include "Accessories/AccessoriesManager/AccessoriesDeviceManager.h"

AccessoriesDeviceManager::AccessoriesDeviceManager(dovra::handle<ICoreFramework> core,
                                                   std::weak_ptr<AccessoriesManager> manager)
    : mCoreFramework(std::move(core)), mAccessoriesManager(std::move(manager))
{
}

void AccessoriesDeviceManager::deviceToUIChannel(const std::string&) {}

void AccessoriesDeviceManager::removeDownloadDirectory() {}

void AccessoriesDeviceManager::setAdminActivationCode(const dovra::encrypted_std_string&) {}

void AccessoriesDeviceManager::syncSchemaConfigs(bool) {}
