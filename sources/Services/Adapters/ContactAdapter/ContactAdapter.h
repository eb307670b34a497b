#pragma once

#include "Services/Adapters/ContactAdapter/IContactAdapter.h"
#include "Utilities/Handle.h"

#include <memory>
#include <mutex>
#include <string>

class ICoreFramework;

namespace network {
class RestResponse;
struct RestRequest;
}

namespace transport {

// Always made with make-shared: response handlers hold it weakly, so requests in flight never
// keep it alive, and answers arriving after it is gone are dropped (except a display-name
// change's, which still reaches its caller).
class ContactAdapter : public IContactAdapter, public std::enable_shared_from_this<ContactAdapter> {
public:
    explicit ContactAdapter(dovra::handle<ICoreFramework> coreFramework);

    // Only "data" of the event is read.
    void onNotification(const web::json::value& event, const web::json::value& extra,
                        network::NotificationDataSource source, const std::string& eventType) override;

    // Throws the handle's expired-reference exception when the core is gone.
    void initialize() override;
    // Every request throws the expired-reference exception to its caller before initialize().
    void setSelfUserInfo(const dovra::guid& userId, const std::string& displayName,
                         NameChangeCompletion completion) override;
    void setSelfUserName(const std::string& displayName, NameChangeCompletion completion) override;
    void setSelfCoverImage(const std::string& imageUrl, ResultCompletion completion) override;
    void setSelfPronouns(const dovra::guid& userId, const std::string& pronouns, const std::string& visibility,
                         bool updateValue, ResultCompletion completion) override;
    void removeSelfCoverImage(ResultCompletion completion) override;
    void getSelfUser(SelfUserCompletion completion) override;
    void deleteSelfUser(const dovra::guid& userId, const dovra::guid& orgId, DeleteCompletion completion) override;
    // An empty completion is noticed only when the answer arrives.
    void getContactRecommendations(const std::string& sourceEmail, int count,
                                   RecommendationsCompletion completion) override;
    // The trimmed name up to its last blank, or all of it.
    std::string extractGivenName(const std::string& displayName) override;
    // The trimmed name after its last blank, or empty.
    std::string extractFamilyName(const std::string& displayName) override;
    // The path part of the people-insights service URL.
    std::string getPeopleInsightsPath() override;

    dovra::handle<network::INetworkManager> networkManager();

private:
    using Handler = std::function<void(const network::RestResponse&)>;

    void send(const network::RestRequest& request, Handler handler, const char* operation);
    // A handler that runs `body` only while the adapter lives.
    template <typename Body>
    Handler whileAlive(Body body);

    const dovra::handle<ICoreFramework> mCoreFramework;
    std::mutex mMutex;
    dovra::handle<network::INetworkManager> mNetworkManager; // guarded by mMutex
};

} // namespace transport
