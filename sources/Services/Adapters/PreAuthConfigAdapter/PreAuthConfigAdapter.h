/*
 * Declares the network-backed adapter, which other code creates through a shared_ptr because its
 * subscription and its answers rely on shared_from_this().
 */
#pragma once

#include "Services/Adapters/PreAuthConfigAdapter/IPreAuthConfigService.h"
#include "Utilities/Handle.h"

#include <memory>
#include <mutex>

class ICoreFramework;

class PreAuthConfigAdapter : public IPreAuthConfigAdapter, public std::enable_shared_from_this<PreAuthConfigAdapter> {
public:
    static constexpr const char* kListenerName = "PreAuthConfigAdapter";

    explicit PreAuthConfigAdapter(dovra::handle<ICoreFramework> coreFramework);

    void onNotification(const web::json::value& event, const web::json::value& extra,
                        network::NotificationDataSource source, const std::string& eventType) override;
    void initialize() override;
    void fetchPreAuthConfig(const std::string& orgId, PreAuthConfigCompletion completion) override;

private:
    // Const and set once by the constructor, so it is read without mMutex; the network handle
    // below is assigned later and needs the lock.
    const dovra::handle<ICoreFramework> mCoreFramework;
    std::mutex mMutex;
    dovra::handle<network::INetworkManager> mNetworkManager; // guarded by mMutex
};
