#pragma once

#include "Services/Network/INetworkManager.h"

#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// Records the event registrations made with it.
class FakeNetworkManager : public network::INetworkManager {
public:
    struct Registration {
        std::weak_ptr<network::INetworkManagerCallback> callback;
        std::vector<std::string> eventNames;
        int32_t flag = 0;
    };

    void registerCallbackForEvent(std::weak_ptr<network::INetworkManagerCallback> callback,
                                  const std::vector<std::string>& eventNames, int32_t flag) override
    {
        std::lock_guard lock(mMutex);
        mRegistrations.push_back(Registration{std::move(callback), eventNames, flag});
    }

    std::vector<Registration> registrations()
    {
        std::lock_guard lock(mMutex);
        return mRegistrations;
    }

private:
    std::mutex mMutex;
    std::vector<Registration> mRegistrations; // guarded by mMutex
};

} // namespace testing_support
