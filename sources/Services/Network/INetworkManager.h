#pragma once

#include "Services/Network/LoginMethod.h"
#include "Utilities/Guid.h"
#include "Utilities/SourceLocation.h"
#include "Utilities/StrongType.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace web::json {
class value;
}
namespace dovra {
class encrypted_dovra_string;
class Result;
}

namespace network {

struct DataTransferRequest;
struct RestRequest;
class RestResponse;

// Where a cloud notification came from (pushed in, or delivered by an event-channel connection).
enum class NotificationDataSource : int32_t;

// Listener of the network hub's cloud notifications, subscribed per event name.
class INetworkManagerCallback {
public:
    virtual void onNotification(const web::json::value& event, const web::json::value& extra,
                                NotificationDataSource source, const std::string& eventType) = 0;
    virtual ~INetworkManagerCallback() = default;
};

// The network hub, as far as the foundation, storage and core layers use it.
class INetworkManager {
public:
    using LoginCallback = std::function<void(int)>;
    using ScopesCallback = std::function<void()>;
    using RestCompletion = std::function<void(const RestResponse&)>;
    using Finished = dovra::DovraStrongType<dovra::FinishedBoolTag, bool>;
    // (progress, finished, bytes of a chunk downloaded to memory, tracking id, outcome): the last
    // call has `finished` set, or carries a failed outcome.
    using DownloadCallback = std::function<void(int progress, Finished finished, const std::vector<uint8_t>& data,
                                                const std::string& trackingId, const dovra::Result& result)>;

    virtual ~INetworkManager() = default;

    // The listener is held weakly and receives the notifications of the named events.
    virtual void registerCallbackForEvent(std::weak_ptr<INetworkManagerCallback> callback,
                                          const std::vector<std::string>& eventNames, int32_t flag) = 0;

    // Starts the hub's components once; later calls only answer true.
    virtual bool initComponent() = 0;
    // Sign-out: unregisters the desktop device and revokes the refresh tokens, each bounded in
    // time; blocks the calling thread meanwhile.
    virtual void onLogout() = 0;
    // The base URL the service catalogue keeps for `serviceType`, with `path` appended; empty when
    // the catalogue has no entry.
    virtual std::u16string getServiceUrlByType(int32_t serviceType, const std::u16string& path) = 0;
    // The first list carries the key-management scope as well. The completion may never run.
    virtual void updateRequiredScopes(const std::u16string& requiredScopes, const std::u16string& cloudAppsScopes,
                                      ScopesCallback completion) = 0;
    // The completion gets 0 on success, else the failure code; it runs on a pool thread.
    virtual void login(const dovra::encrypted_dovra_string& credential, LoginMethod method,
                       LoginCallback completion) = 0;
    virtual std::u16string getAuthorizationUrl(const std::u16string& email, const std::u16string& provider,
                                               bool darkTheme, bool providerSupported,
                                               const std::u16string& redirectUri) = 0;
    // False after the hub saw the network go, true after it came back.
    virtual bool isNetworkAvailable() = 0;
    // Restarts the token-refresh retry loop when no valid tokens are held.
    virtual void retryTokenRefresh() = 0;

    // Sends the REST call; the completion runs once on a network thread. After the transport was
    // shut down the call returns the null guid and the completion never runs.
    virtual dovra::guid httpRestRequest(const RestRequest& request, RestCompletion completion,
                                        const dovra::source::location& location) = 0;
    // Writes the body of the request's URL to its `localPath`; progress reports may come before
    // the final call.
    virtual void downloadContentToFile(const DataTransferRequest& request, DownloadCallback callback,
                                       const dovra::source::location& location) = 0;
    // Hands the body of the request's URL to the callback chunk by chunk.
    virtual void downloadContent(const DataTransferRequest& request, DownloadCallback callback,
                                 const dovra::source::location& location) = 0;
};

} // namespace network
