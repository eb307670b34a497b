#pragma once

#include "Services/DataWarehouse/Keys/DataFolderSource.h"

#include <memory>
#include <string>

class IFeatureSettingsManager;
class IFileUtils;
class ITimerManager;

// What the stores need of the client identity: the data folder of each store (folder kinds 0
// user, 1 roaming, 2 shared) and the client's own settings, read as text.
class IStorageClient : public IDataFolderSource {
public:
    // "" for a key the client does not know.
    virtual std::string getClientSetting(const std::string& key) = 0;
};

// What the storage subsystem uses of the core framework that owns it. The core framework
// implements it; the stores reach it through a handle and fetch each service afresh at every use.
class IStorageHost {
public:
    virtual ~IStorageHost() = default;

    // The client identity (the core framework's getTessaryClient).
    virtual std::shared_ptr<IStorageClient> getStorageClient() = 0;
    virtual std::shared_ptr<IFileUtils> getFileUtils() = 0;
    // Made on first use; never empty once the core has started.
    virtual std::shared_ptr<IFeatureSettingsManager> getFeatureSettingsManager() = 0;
    // Never empty.
    virtual std::shared_ptr<ITimerManager> getTimerManager() = 0;
    // "" when none is known.
    virtual std::string getInstallationIdentifier() = 0;
};
