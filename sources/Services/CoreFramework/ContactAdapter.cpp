/*
 * Keeps the network hub that initialize takes from the core and answers a self-user request at
 * once with an error.
 */
#include "Services/CoreFramework/ContactAdapter.h"

#include "Services/CoreFramework/ICoreFramework.h"

namespace transport {

ContactAdapter::ContactAdapter(dovra::handle<ICoreFramework> coreFramework) : mCoreFramework(std::move(coreFramework))
{
}

void ContactAdapter::initialize()
{
    // Fetched before the lock is taken, so no call into the core runs under mMutex.
    auto network = mCoreFramework.lock()->getNetworkManager();
    std::lock_guard lock(mMutex);
    mNetworkManager = std::move(network);
}

dovra::handle<network::INetworkManager> ContactAdapter::networkManager()
{
    std::lock_guard lock(mMutex);
    return mNetworkManager;
}

void ContactAdapter::getSelfUser(SelfUserCompletion completion)
{
    if (completion) {
        completion(kSelfUserUnavailable, AdapterParticipant());
    }
}

} // namespace transport
