#pragma once

#include "Services/Network/RestRequest.h"
#include "Utilities/Guid.h"
#include "Utilities/StructuredLog.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace network {

class IMicroServices;

// The sixth redirect of one call; the message is the call's description.
class too_many_redirects_exception : public std::exception {
public:
    explicit too_many_redirects_exception(std::string message) : mMessage(std::move(message)) {}
    const char* what() const noexcept override { return mMessage.c_str(); }

private:
    std::string mMessage;
};

// The request manager's working state of one logical call: the URLs it may use, the hosts
// already tried, retry and redirect counters, and the start time and cancellation id that carry
// over from attempt to attempt. A value used by one thread at a time; a retry is a new value
// built from the previous one, a redirect changes it in place.
class HttpRequest {
public:
    static constexpr uint32_t kMaxRedirects = 5;

    HttpRequest(const RestRequest& request, std::shared_ptr<IMicroServices> catalogue, bool integrationClient);

    // Empty when there is no default URL, else the host URL in use.
    std::string uri() const;
    std::string methodName() const;
    std::string methodWireName() const;
    bool isAcceptedStatus(uint16_t status) const;
    bool hasJsonBody() const;
    bool hasTextBody() const;
    int32_t tokenType() const;

    std::string describe(const std::string& eventName, const std::vector<StructuredLog::Field>& extraFields = {}) const;

    // Aims the call at a server's "location". The sixth redirect throws
    // too_many_redirects_exception. A location that does not parse leaves no host to send to.
    void followRedirect(const std::string& location);

    // Removes every caller header of that name, ignoring ASCII letter case.
    void dropHeader(const std::string& name);

    // The next attempt; its currentUrl is empty when no retry shall be made.
    HttpRequest buildRetry(bool is401Retry, bool clientError, std::chrono::seconds retryAfter) const;
    bool canRetryClientError(bool clientError, std::chrono::seconds retryAfter) const;
    // The server's delay when it gave one, else the back-off table's entry with jitter.
    std::chrono::seconds retryDelay() const;

    const RestRequest& request() const { return mRequest; }
    const std::string& action() const { return mRequest.action; }
    const std::string& trackingId() const { return mRequest.trackingId; }
    const std::string& defaultUrl() const { return mDefaultUrl; }
    const std::string& currentUrl() const { return mCurrentUrl; }
    const std::string& redirectUrl() const { return mRedirectUrl; }
    const std::vector<std::string>& visitedUrls() const { return mVisitedUrls; }
    uint32_t clientRetryCount() const { return mClientRetryCount; }
    uint32_t requestRetryCount() const { return mRequestRetryCount; }
    uint32_t unauthorizedRetryCount() const { return mUnauthorizedRetryCount; }
    uint32_t redirectCount() const { return mRedirectCount; }
    bool tokenRefreshRetried() const { return mTokenRefreshRetried; }
    std::chrono::seconds retryAfter() const { return mRetryAfter; }
    int64_t startTime() const { return mStartTime; }
    const dovra::guid& cancellationId() const { return mCancellationId; }

private:
    // The catalogue's host for the next attempt, given the URLs already tried.
    std::string lookupHost(const std::vector<std::string>& visited) const;
    std::string nextHost(const std::vector<std::string>& visited, bool allowRevisit) const;

    std::shared_ptr<IMicroServices> mCatalogue;
    RestRequest mRequest;
    uint32_t mClientRetryCount = 0;
    uint32_t mRequestRetryCount = 0;
    uint32_t mUnauthorizedRetryCount = 0;
    bool mTokenRefreshRetried = false;
    uint32_t mRedirectCount = 0;
    std::chrono::seconds mRetryAfter{0};
    int64_t mStartTime = 0;
    std::string mDefaultUrl;
    std::string mCurrentUrl;
    std::string mRedirectUrl;
    std::vector<std::string> mVisitedUrls;
    dovra::guid mCancellationId;
};

} // namespace network
