#pragma once

// The cloud device-control adapter: tells its listeners when the cloud changed a peripheral's
// configuration.

#include "Utilities/NotificationHelper.h"

#include <string>

class ITovikAdapterCallback {
public:
    virtual void onTovikReserved1() {}
    virtual void onTovikReserved2() {}
    // Called on the adapter's thread with the peripheral's device URL.
    virtual void onTovikConfigChanged(const std::string& deviceUrl) = 0;
    virtual ~ITovikAdapterCallback() = default;
};

class ITovikAdapter : public NotificationHelper<ITovikAdapterCallback> {
public:
    virtual ~ITovikAdapter() = default;
    // Registers with the network manager for the device-control events.
    virtual void subscribeEvents() = 0;
};
