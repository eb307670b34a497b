#pragma once

// Understands the device plug-in's messages and answers them. For now it only receives what the
// accessories manager lets through; the decoding and the caches build on it.

#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Utilities/Handle.h"

#include <memory>
#include <string>

class ICoreFramework;
class AccessoriesManager;

class AccessoriesDeviceManager {
public:
    AccessoriesDeviceManager(dovra::handle<ICoreFramework> core, std::weak_ptr<AccessoriesManager> manager);
    virtual ~AccessoriesDeviceManager() = default;

    // Called synchronously on the plug-in's thread for every message past the pre-filter.
    virtual void deviceToUIChannel(const std::string& json);
    virtual void removeDownloadDirectory();
    // The administrator's activation code, as the settings hold it; kept encrypted.
    virtual void setAdminActivationCode(const dovra::encrypted_std_string& code);
    virtual void syncSchemaConfigs(bool adminMode);

protected:
    dovra::handle<ICoreFramework> mCoreFramework;
    std::weak_ptr<AccessoriesManager> mAccessoriesManager;
};
