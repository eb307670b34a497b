/*
 * Asks the settings service for one organisation's platform list and hands the completion what it
 * parsed from the answer, or from the built-in document when the answer cannot be used. The object
 * must be owned by a shared_ptr, and initialize() has to run before the first fetch because it
 * stores the hub handle. The mutex covers only that handle; the answer callback works from its
 * captures and touches no member.
 */
#include "Services/Adapters/PreAuthConfigAdapter/PreAuthConfigAdapter.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StructuredLog.h"
#include "Utilities/UrlUtils.h"

#include <cpprest/json.h>

namespace {

constexpr int32_t kSettingsService = 37;
constexpr const char* kPrefix = "[PreAuthConfigAdapter] ";

} // namespace

PreAuthConfigAdapter::PreAuthConfigAdapter(dovra::handle<ICoreFramework> coreFramework)
    : mCoreFramework(std::move(coreFramework))
{
}

// Subscribing to the hub requires this handler, but the adapter acts on no event.
void PreAuthConfigAdapter::onNotification(const web::json::value&, const web::json::value&,
                                          network::NotificationDataSource, const std::string&)
{
}

void PreAuthConfigAdapter::initialize()
{
    auto handle = mCoreFramework.lock()->getNetworkManager();
    const auto hub = handle.lock();
    {
        // The lock ends before the hub is called, so a hub that calls back while registering
        // cannot run into a held mMutex.
        std::lock_guard lock(mMutex);
        mNetworkManager = handle;
    }
    // shared_from_this() throws when no shared_ptr owns the adapter, so this cannot move into the
    // constructor.
    hub->registerCallbackForEvent(shared_from_this(), {kListenerName}, false);
}

void PreAuthConfigAdapter::fetchPreAuthConfig(const std::string& orgId, PreAuthConfigCompletion completion)
{
    DOVRA_LOG_DEBUG(std::string(kPrefix) + "Started - fetch pre auth config");
    // The organisation id comes from the cloud's answer; it stays one path segment.
    const std::string path = "/orgsettings/orgs/" + UrlUtils::encodePathSegment(orgId) + "/pre-auth-config";
    network::RestRequest request(network::HttpMethod::GET, kSettingsService, path, web::json::value::null(), {}, {});
    request.endpoint = "fetchPreAuthConfig";
    dovra::handle<network::INetworkManager> hub;
    {
        // Copied out under the lock, so that the request itself runs without it.
        std::lock_guard lock(mMutex);
        hub = mNetworkManager;
    }
    hub.lock()->httpRestRequest(
        request,
        [weakSelf = weak_from_this(), completion = std::move(completion)](const network::RestResponse& rest) {
            try {
                // Once the adapter is gone the answer is dropped and the completion is not called.
                if (!weakSelf.lock()) {
                    return;
                }
                PreAuthConfig::PreAuthConfigResponse response;
                response.result = dovra::Result(rest);
                if (dovra::RootLogger::isLogLevelEnabled(dovra::RootLoggerLevel::Debug)) {
                    using StructuredLog::field;
                    const dovra::Result& result = response.result;
                    // The request path contains the organisation id, so a fixed text is logged in
                    // place of the URL.
                    DOVRA_LOG_DEBUG(kPrefix + StructuredLog::makeEvent(
                                                  "Checking Pre Auth Config Response",
                                                  {field("trackingId", result.trackingId()),
                                                   field("endpointUrl", "<redacted>"),
                                                   field("endpoint", result.endpoint()),
                                                   field("httpMethod", result.httpMethod()),
                                                   field("httpStatusCode", result.httpStatusCode()),
                                                   field("errorCode", result.errorCode()),
                                                   field("hasJson", rest.hasJson() ? "true" : "false")})
                                                  ->toString());
                }
                // A successful answer without JSON falls back as well. JSON of the wrong shape
                // still counts as usable and gives an empty list, not the built-in platforms.
                const bool usable = !rest.errorHappened() && rest.hasJson();
                response.platforms =
                    PreAuthConfig::parsePlatforms(usable ? rest.json() : PreAuthConfig::fallbackDocument());
                if (completion) {
                    completion(response);
                }
            } catch (const std::exception& error) {
                // Also catches what the completion throws, so no exception reaches the hub's
                // thread.
                DOVRA_LOG_ERROR(std::string("Exception thrown: ") + error.what());
            } catch (...) {
                DOVRA_LOG_ERROR("Unknown exception thrown");
            }
        },
        dovra::source::location(__FILE__, __LINE__, "fetchPreAuthConfig"));
}
