#pragma once

#include "Utilities/Guid.h"
#include "Utilities/Handle.h"

#include <functional>
#include <mutex>
#include <string>

class ICoreFramework;
namespace network {
class INetworkManager;
}

namespace transport {

// A cloud user as the contact service describes it.
struct AdapterParticipant {
    // From "name" or "displayName".
    std::string displayName;
    // The first of "emails", or "emailAddress" or "email".
    std::string emailAddress;
    // From "entryUUID", "id" or "identity".
    dovra::guid userId;
    // From "orgId".
    dovra::guid orgId;
};

// The contact and self-user adapter, as far as the client identity makes it: it takes the
// network hub from the core when initialised. The cloud device services replace the stand-in.
class IContactAdapter {
public:
    // (error code, participant): error 0 means success.
    using SelfUserCompletion = std::function<void(int, AdapterParticipant)>;
    static constexpr int kSelfUserUnavailable = 1;

    virtual ~IContactAdapter() = default;
    virtual void initialize() = 0;
    // The signed-in user; the completion runs once, on a network thread or inside the call.
    virtual void getSelfUser(SelfUserCompletion completion) = 0;
};

class ContactAdapter : public IContactAdapter {
public:
    explicit ContactAdapter(dovra::handle<ICoreFramework> coreFramework);

    // Throws the handle's expired-reference exception when the core is gone.
    void initialize() override;
    // The contact service is not reached yet: answers kSelfUserUnavailable inside the call.
    void getSelfUser(SelfUserCompletion completion) override;

    dovra::handle<network::INetworkManager> networkManager();

private:
    const dovra::handle<ICoreFramework> mCoreFramework;
    std::mutex mMutex;
    dovra::handle<network::INetworkManager> mNetworkManager; // guarded by mMutex
};

} // namespace transport
