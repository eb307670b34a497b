#pragma once

#include "Services/DataWarehouse/StorageHost.h"

// The client identity. As far as the stores use it, it is their storage client: the one data
// folder the core's start stored (whatever the folder kind) and the client settings, which this
// system's client answers with an empty text for every key.
class ITessaryClient : public IStorageClient {
public:
    ~ITessaryClient() override = default;
};
