#pragma once

#include "Utilities/Handle.h"

#include <mutex>

class ICoreFramework;
namespace network {
class INetworkManager;
}

namespace transport {

// The contact and self-user adapter, as far as the client identity makes it: it takes the
// network hub from the core when initialised. The cloud device services replace the stand-in.
class IContactAdapter {
public:
    virtual ~IContactAdapter() = default;
    virtual void initialize() = 0;
};

class ContactAdapter : public IContactAdapter {
public:
    explicit ContactAdapter(dovra::handle<ICoreFramework> coreFramework);

    // Throws the handle's expired-reference exception when the core is gone.
    void initialize() override;

    dovra::handle<network::INetworkManager> networkManager();

private:
    const dovra::handle<ICoreFramework> mCoreFramework;
    std::mutex mMutex;
    dovra::handle<network::INetworkManager> mNetworkManager; // guarded by mMutex
};

} // namespace transport
