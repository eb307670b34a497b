#pragma once

#include "Services/Adapters/ContactAdapter/AdapterParticipant.h"
#include "Services/Network/INetworkManager.h"
#include "Utilities/Guid.h"
#include "Utilities/NotificationHelper.h"
#include "Utilities/Result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace transport {

enum class NameChangeStatus : int32_t {
    Success = 0,
    // The service answered 403.
    NotAuthorized = 1,
    // Any other failure.
    Failed = 2,
};

// Listener of the adapter's push events; called on the thread that delivers the event.
class IContactAdapterCallback {
public:
    virtual ~IContactAdapterCallback() = default;
    virtual void onDirectoryLookupResult(const dovra::guid& requestId, int sequence, bool finished,
                                         const DirectoryLookupResult& result) = 0;
};

// The REST client of the signed-in user's own identity record and of the directory services.
// Every request returns at once; its callback runs once on a network thread when the answer
// arrives.
class IContactAdapter : public network::INetworkManagerCallback, public NotificationHelper<IContactAdapterCallback> {
public:
    using NameChangeCompletion = std::function<void(NameChangeStatus, dovra::Result)>;
    using ResultCompletion = std::function<void(dovra::Result)>;
    // (code, participant): code 0 means success; an error answer still carries what its body held.
    using SelfUserCompletion = std::function<void(int, AdapterParticipant)>;
    using DeleteCompletion = std::function<void(bool)>;
    using RecommendationsCompletion = std::function<void(std::vector<AdapterContactRecommendation>, dovra::Result)>;

    ~IContactAdapter() override = default;

    // Takes the network hub from the core; the owner calls it once before the first request.
    virtual void initialize() = 0;
    virtual void setSelfUserInfo(const dovra::guid& userId, const std::string& displayName,
                                 NameChangeCompletion completion) = 0;
    virtual void setSelfUserName(const std::string& displayName, NameChangeCompletion completion) = 0;
    virtual void setSelfCoverImage(const std::string& imageUrl, ResultCompletion completion) = 0;
    virtual void setSelfPronouns(const dovra::guid& userId, const std::string& pronouns,
                                 const std::string& visibility, bool updateValue, ResultCompletion completion) = 0;
    virtual void removeSelfCoverImage(ResultCompletion completion) = 0;
    virtual void getSelfUser(SelfUserCompletion completion) = 0;
    virtual void deleteSelfUser(const dovra::guid& userId, const dovra::guid& orgId, DeleteCompletion completion) = 0;
    virtual void getContactRecommendations(const std::string& sourceEmail, int count,
                                           RecommendationsCompletion completion) = 0;
    virtual std::string extractGivenName(const std::string& displayName) = 0;
    virtual std::string extractFamilyName(const std::string& displayName) = 0;
    virtual std::string getPeopleInsightsPath() = 0;
};

} // namespace transport
