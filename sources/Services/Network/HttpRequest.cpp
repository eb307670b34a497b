/*
 * Holds the state of one REST call across redirects and retries: the address in use, the hosts
 * tried and the counters that bound the attempts. The constructor separates the base address from
 * the action, so that a retry can change the host and keep the path. followRedirect alters the
 * request in place, while buildRetry leaves it alone and returns a copy, whose empty current URL
 * means that no retry is allowed. canRetryClientError tests for exactly that, and retryDelay
 * belongs on the copy.
 */
#include "Services/Network/HttpRequest.h"

#include "Services/Network/IMicroServices.h"
#include "Services/Network/NetworkHelpers.h"
#include "Services/Network/RequestHooks.h"
#include "Services/Network/RequestUrls.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"
#include "Utilities/UrlUtils.h"

#include <algorithm>

namespace network {

namespace {

constexpr const char* kRedacted = "<redacted>";
constexpr uint32_t kMaxRetriesInAll = 10;
constexpr uint32_t kMaxUnauthorizedRetries = 2;
constexpr uint32_t kMaxClientRetries = 5;
constexpr uint32_t kMaxServerRetriesOnKnownHosts = 2;
// One hour in milliseconds, counted from the construction of the first request, because retry
// copies keep mStartTime.
constexpr int64_t kRetryWindowMs = 3'600'000;

// The path of a parsed URL, extended by its query pairs as they stand (still encoded): encoding
// them again would turn "%20" into "%2520".
std::string pathWithQuery(const UrlParts& parts)
{
    std::string path = parts.path;
    if (parts.query.empty()) {
        return path;
    }
    std::vector<std::string> pairs;
    for (const auto& [key, value] : parts.query) {
        pairs.push_back(key + "=" + value);
    }
    return path + "?" + StringUtils::join(pairs, "&");
}

std::string queryOf(const std::string& action)
{
    const size_t mark = action.find('?');
    return mark == std::string::npos ? std::string() : action.substr(mark + 1);
}

} // namespace

HttpRequest::HttpRequest(const RestRequest& request, std::shared_ptr<IMicroServices> catalogue, bool integrationClient)
    : mCatalogue(std::move(catalogue))
    , mRequest(request)
    , mStartTime(dovra::time::getSystemTimeMs())
{
    if (mRequest.trackingId.empty()) {
        mRequest.trackingId = generateTrackingId(integrationClient);
    }
    mDefaultUrl = mRequest.url;
    if (mDefaultUrl.empty() && mCatalogue) {
        mDefaultUrl = mCatalogue->getServiceUrlByType(mRequest.serviceType, "");
    }
    UrlParts parts;
    if (!mDefaultUrl.empty() && UrlUtils::parseUrl(mDefaultUrl, parts)) {
        // The path and query of the configured URL move into the action here, before mDefaultUrl
        // is cut down to its base; otherwise they would be lost.
        mRequest.action = UrlUtils::joinUrl(pathWithQuery(parts), mRequest.action);
    }
    mDefaultUrl = urls::baseOf(mDefaultUrl);
    // An empty list says that no host was tried yet. The lookup reads mDefaultUrl, so it has to
    // follow the trimming above.
    mCurrentUrl = lookupHost({});
    mCancellationId = dovra::guid::generate();
}

std::string HttpRequest::uri() const
{
    return mDefaultUrl.empty() ? std::string() : mCurrentUrl;
}

std::string HttpRequest::methodName() const
{
    return methodLogName(mRequest.method);
}

std::string HttpRequest::methodWireName() const
{
    return network::methodWireName(mRequest.method);
}

bool HttpRequest::isAcceptedStatus(uint16_t status) const
{
    const auto& accepted = mRequest.acceptedStatusCodes;
    return std::find(accepted.begin(), accepted.end(), status) != accepted.end();
}

bool HttpRequest::hasJsonBody() const
{
    return methodCarriesBody(mRequest.method) && !mRequest.body.is_null();
}

bool HttpRequest::hasTextBody() const
{
    return methodCarriesBody(mRequest.method) && !mRequest.textBody.first.empty() &&
           !mRequest.textBody.second.empty();
}

int32_t HttpRequest::tokenType() const
{
    if (mRequest.tokenType != 0) {
        return mRequest.tokenType;
    }
    // A type left at 0 stays 0 only if the catalogue knows the current address; otherwise it
    // becomes 6, which is kNoCredentialsTokenType. As uri() follows redirects and host changes,
    // the answer can change during a request's life.
    return mCatalogue && mCatalogue->isDovraService(uri()) ? 0 : 6;
}

std::string HttpRequest::describe(const std::string& eventName, const std::vector<StructuredLog::Field>& extraFields) const
{
    using StructuredLog::field;
    const UriLogging mode = mRequest.uriLogging;
    const bool full = mode == UriLogging::full;
    const auto shown = [full](const std::string& url) { return full ? urls::withoutUserInfo(url) : kRedacted; };

    std::vector<StructuredLog::Field> fields;
    // A mode that is neither none nor full still shows this address, while the action and the
    // other URLs are redacted.
    fields.push_back(field("uri", mode == UriLogging::none ? std::string("Not logging uri for request")
                                                           : urls::withoutUserInfo(uri())));
    fields.push_back(field("method", methodName()));
    fields.push_back(field("action", full ? mRequest.action : std::string(kRedacted)));
    fields.push_back(field("defaultUrl", shown(mDefaultUrl)));
    fields.push_back(field("currentUrl", shown(mCurrentUrl)));
    fields.push_back(field("retryable", mRequest.retryable));
    fields.push_back(field("trackingId", mRequest.trackingId));
    fields.push_back(field("cancellationId", mCancellationId));
    if (mRequestRetryCount != 0 || mClientRetryCount != 0) {
        fields.push_back(field("requestRetryCount", static_cast<int32_t>(mRequestRetryCount)));
        fields.push_back(field("clientRetryCount", static_cast<int32_t>(mClientRetryCount)));
        if (full) {
            auto visited = std::make_shared<StructuredLog::Array>();
            for (const auto& url : mVisitedUrls) {
                visited->add(std::make_shared<StructuredLog::String>(urls::withoutUserInfo(url)));
            }
            fields.emplace_back("visitedUrls", visited);
        }
    }
    if (!mRedirectUrl.empty()) {
        fields.push_back(field("redirectUrl", shown(mRedirectUrl)));
    }
    fields.insert(fields.end(), extraFields.begin(), extraFields.end());
    return StructuredLog::makeEvent(eventName, std::move(fields))->toString();
}

void HttpRequest::followRedirect(const std::string& location)
{
    if (++mRedirectCount > kMaxRedirects) {
        throw too_many_redirects_exception(describe("Too many redirects in request"));
    }
    // Read before the action is replaced below. An action "items?top=5" redirected to "/v2/items"
    // becomes "/v2/items?top=5"; a location with a query of its own keeps just that one.
    const std::string oldQuery = queryOf(mRequest.action);
    mRedirectUrl = urls::resolveLocation(mDefaultUrl, location);
    const auto [base, rest] = urls::splitBase(mRedirectUrl);
    mCurrentUrl = urls::baseOf(mRedirectUrl);
    mRequest.action = rest == "/" ? std::string() : rest;
    if (!oldQuery.empty() && mRequest.action.find('?') == std::string::npos) {
        mRequest.action += "?" + oldQuery;
    }
}

void HttpRequest::dropHeader(const std::string& name)
{
    removeHeader(mRequest.headers, name);
}

std::string HttpRequest::lookupHost(const std::vector<std::string>& visited) const
{
    if (mCatalogue) {
        return mCatalogue->hostLookup(mDefaultUrl, visited);
    }
    // Without a catalogue every address is one it does not know, and such an address is used as
    // it stands; only a retry that would go back to the host that failed first finds nothing.
    if (mDefaultUrl.empty() || visited.empty()) {
        return mDefaultUrl;
    }
    std::string host;
    std::string firstTried;
    UrlUtils::getHost(mDefaultUrl, host);
    UrlUtils::getHost(visited.front(), firstTried);
    return host == firstTried ? std::string() : mDefaultUrl;
}

std::string HttpRequest::nextHost(const std::vector<std::string>& visited, bool allowRevisit) const
{
    std::string host = lookupHost(visited);
    if (!host.empty() || visited.empty() || !allowRevisit) {
        return host;
    }
    // Goes round the tried hosts in order: with {a, b} visited, b follows a, and after b it starts
    // again at a. The search finds the first entry, so repeated entries do not disturb the cycle.
    const auto current = std::find(visited.begin(), visited.end(), mCurrentUrl);
    if (current == visited.end() || current + 1 == visited.end()) {
        return visited.front();
    }
    return *(current + 1);
}

HttpRequest HttpRequest::buildRetry(bool is401Retry, bool clientError, std::chrono::seconds retryAfter) const
{
    DOVRA_LOG_DEBUG("Building retry, is401Retry:" + std::to_string(is401Retry ? 1 : 0) + ", clientError: " +
                    std::to_string(clientError ? 1 : 0) + ", retryAfterSeconds: " + std::to_string(retryAfter.count()));

    HttpRequest candidate(*this);
    candidate.mRedirectUrl.clear();
    candidate.mRetryAfter = retryAfter;
    // Recorded before any lookup, so that nextHost counts the address just used as visited and can
    // find its place in the list.
    if (const std::string tried = uri(); !tried.empty()) {
        candidate.mVisitedUrls.push_back(tried);
    }
    const auto refuse = [&candidate]() {
        // Only the URL is cleared; the counters of a refused copy may already be raised.
        candidate.mCurrentUrl.clear();
        return candidate;
    };

    // Counts the retries already made, of all three sorts together: with nine behind it a request
    // may still get a tenth.
    if (mClientRetryCount + mRequestRetryCount + mUnauthorizedRetryCount >= kMaxRetriesInAll) {
        return refuse();
    }
    if (is401Retry) {
        ++candidate.mUnauthorizedRetryCount;
        candidate.mTokenRefreshRetried = true;
        // Stays on the same host and passes twice; the third is refused. Neither `retryable` nor
        // the method matters here.
        return candidate.mUnauthorizedRetryCount > kMaxUnauthorizedRetries ? refuse() : candidate;
    }
    if (clientError) {
        ++candidate.mClientRetryCount;
        candidate.mCurrentUrl = candidate.nextHost(candidate.mVisitedUrls, true);
        // Client errors may return to tried hosts, up to five times, and also skip the checks on
        // `retryable`, method and elapsed time.
        return candidate.mClientRetryCount > kMaxClientRetries ? refuse() : candidate;
    }
    if (!mRequest.retryable || methodIsNeverRetried(mRequest.method)) {
        return refuse();
    }
    const int64_t elapsed = dovra::time::getSystemTimeMs() - mStartTime;
    // The wait counts as well: 3,590 s elapsed plus a 20 s wait makes 3,610,000 ms and is refused,
    // while a 10 s wait just fits.
    if (elapsed + retryAfter.count() * 1000 > kRetryWindowMs) {
        return refuse();
    }
    ++candidate.mRequestRetryCount;
    candidate.mCurrentUrl = candidate.nextHost(candidate.mVisitedUrls, false);
    if (candidate.mCurrentUrl.empty()) {
        candidate.mCurrentUrl = candidate.nextHost(candidate.mVisitedUrls, true);
        // Applies only when the lookup offers no further host. With a single host, the first and
        // second retries go back to it and the third is refused; a new host is not held to this
        // limit.
        if (candidate.mRequestRetryCount > kMaxServerRetriesOnKnownHosts) {
            return refuse();
        }
    }
    return candidate;
}

bool HttpRequest::canRetryClientError(bool clientError, std::chrono::seconds retryAfter) const
{
    // Builds a whole retry and discards it, so this request's counters and visited hosts stay
    // unchanged.
    return !buildRetry(false, clientError, retryAfter).currentUrl().empty();
}

std::chrono::seconds HttpRequest::retryDelay() const
{
    // buildRetry stores the wait and raises the count on the copy, so asking the failed request
    // would use the previous attempt's values. Retries after a 401 do not add to the count.
    return std::chrono::seconds(retryDelaySeconds(mRetryAfter.count(), mClientRetryCount + mRequestRetryCount));
}

} // namespace network
