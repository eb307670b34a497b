/*
 * Sends REST requests about the signed-in user and contact recommendations, and passes directory
 * lookup events on to listeners. A request method builds its body with requestFor, wraps the
 * completion in a handler and gives both to send, which uses the network manager that initialize
 * must have stored first. Answers come back later through the handler, bound to the adapter's
 * lifetime by whileAlive except in setSelfUserName. Events take a separate path through
 * onNotification. The stored network manager is the state shared between calls, and mMutex guards
 * it.
 */
#include "Services/Adapters/ContactAdapter/ContactAdapter.h"

#include "Services/Adapters/ContactAdapter/ContactJson.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/GuardedCallback.h"
#include "Utilities/JsonUtils.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/UrlUtils.h"

#include <cpprest/json.h>

#include <exception>
#include <utility>

namespace transport {

using network::HttpMethod;
using web::json::value;

namespace {

// The number selects the service and travels beside the path in each request. The one for people
// insights also serves to look up that service's URL in getPeopleInsightsPath.
constexpr int32_t kAvatarService = 5;
constexpr int32_t kKestrumService = 7;
constexpr int32_t kIdentityLookupService = 12;
constexpr int32_t kIdentityService = 48;
constexpr int32_t kPeopleInsightsService = 49;

constexpr const char* kData = "data";
constexpr const char* kEventType = "eventType";
constexpr const char* kCurrentVersion = "currentVersion";
constexpr const char* kPreviousVersion = "previousVersion";
constexpr const char* kSchemas = "schemas";
constexpr const char* kCoreSchema = "urn:scim:schemas:core:1.0";
constexpr const char* kExtensionSchema = "urn:scim:schemas:extension:varen:quarvel:1.0";
constexpr const char* kScimUsersPath = "/identity/scim/v1/Users/";
constexpr const char* kRecommendationsPath = "graph.listOneOnOneRecommendations";
constexpr const char* kRecommendationsTag = "[PeopleInsights graph.listOneOnOneRecommendations] ";
constexpr const char* kCoverImagePath = "coverImages/users/me";
// Reported by getContactRecommendations when the request succeeded but its answer held no JSON, so
// callers can tell this from a failed request.
constexpr int32_t kNoJsonError = 1505;

// Starts the body for the SCIM user updates. A SCIM resource names the schemas its attributes come
// from, so setSelfUserInfo and setSelfPronouns both begin here and add their own fields.
value scimBody()
{
    value body = value::object();
    body[kSchemas] = value::array({value::string(kCoreSchema), value::string(kExtensionSchema)});
    return body;
}

// Each request in this adapter is built here, so the logging setting below applies to them all. A
// request constructed directly would miss it.
network::RestRequest requestFor(HttpMethod method, int32_t service, std::string path, value body)
{
    network::RestRequest request(method, service, std::move(path), std::move(body), {}, {});
    // The paths carry the user's and organisation's ids, and the host names the user's cloud:
    // the transport's descriptions of these requests show no URL at all.
    request.uriLogging = network::UriLogging::none;
    return request;
}

// The HTTP status matters only once an error is reported. A 403 becomes NotAuthorized, and any
// other error, with or without an HTTP status, becomes Failed.
NameChangeStatus nameChangeStatus(const network::RestResponse& response)
{
    if (!response.errorHappened()) {
        return NameChangeStatus::Success;
    }
    if (response.httpStatusCode() == 403) {
        DOVRA_LOG_WARN("Not having credentials to set self user name.");
        return NameChangeStatus::NotAuthorized;
    }
    DOVRA_LOG_ERROR("Failed set self user name.");
    return NameChangeStatus::Failed;
}

void answerNameChange(const IContactAdapter::NameChangeCompletion& completion, const network::RestResponse& response)
{
    // The status is worked out before the completion is checked, so a failure is logged even when
    // nobody waits for the answer.
    const NameChangeStatus status = nameChangeStatus(response);
    if (completion) {
        completion(status, dovra::Result(response));
    }
}

void answerResult(const IContactAdapter::ResultCompletion& completion, const network::RestResponse& response)
{
    if (completion) {
        completion(dovra::Result(response));
    }
}

// Turns one lookup event into a listener call. An answer can be spread over several events, which
// is why the request id, the sequence number and the finished flag go along with the results.
void onDirectoryLookup(ContactAdapter& adapter, const value& data)
{
    DOVRA_LOG_DEBUG("Received quorel event for directory lookup");
    dovra::guid requestId;
    int32_t sequence = 0;
    bool finished = false;
    const bool hasRequestId = JsonUtils::getGuid(data, "requestId", requestId);
    const bool hasSequence = JsonUtils::getInt(data, "sequence", sequence);
    const bool hasFinished = JsonUtils::getBool(data, "finished", finished);
    // Presence is tracked apart from the values, because a sequence of 0 and a finished flag of
    // false are valid content. If one of the three fields is missing, the event is dropped and no
    // listener hears of it.
    if (!hasRequestId || !hasSequence || !hasFinished) {
        DOVRA_LOG_ERROR("hasFinished: " + std::to_string(int(hasFinished)) + ", hasRequestId: " +
                        std::to_string(int(hasRequestId)) + "hasSequence :" + std::to_string(int(hasSequence)));
        return;
    }
    DirectoryLookupResult result;
    parseDirectoryLookupResult(data, result);
    DOVRA_LOG_DEBUG("Notifying for requestId: " + requestId.toString() + ", sequenceNumber : " +
                    std::to_string(sequence) + ", finished : " + std::to_string(int(finished)) +
                    ", numResults : " + std::to_string(result.results.size()) + "(QV) + " +
                    std::to_string(result.orgResults.size()) + "(Org), notFoundIds num : " +
                    std::to_string(result.notFoundIds.size()));
    // The lambda captures local variables by reference, so it relies on fireNotification calling
    // the listeners before this function returns. Deferring the calls would require captures by
    // value.
    adapter.fireNotification([&](const std::shared_ptr<IContactAdapterCallback>& listener) {
        listener->onDirectoryLookupResult(requestId, sequence, finished, result);
    });
}

} // namespace

ContactAdapter::ContactAdapter(dovra::handle<ICoreFramework> coreFramework) : mCoreFramework(std::move(coreFramework))
{
}

// Must run before any request, since send takes the manager stored here. The manager is fetched
// before mMutex is taken, so the core framework is not called under the lock.
void ContactAdapter::initialize()
{
    auto network = mCoreFramework.lock()->getNetworkManager();
    std::lock_guard lock(mMutex);
    mNetworkManager = std::move(network);
}

// Returns a copy of the handle made under the lock. Callers then use the manager without holding
// mMutex, so a slow call or one that comes back into the adapter does not block on it.
dovra::handle<network::INetworkManager> ContactAdapter::networkManager()
{
    std::lock_guard lock(mMutex);
    return mNetworkManager;
}

// Ties a response handler to the adapter through a weak reference, so a pending request does not
// keep the adapter alive. This needs an adapter owned by a shared pointer, or the weak reference
// is empty from the start. The body receives only the response, so it has to capture whatever else
// it uses.
template <typename Body>
ContactAdapter::Handler ContactAdapter::whileAlive(Body body)
{
    return dovra::guardedCallback(weak_from_this(),
                                  [body = std::move(body)](ContactAdapter&, const network::RestResponse& response) {
                                      body(response);
                                  });
}

void ContactAdapter::send(const network::RestRequest& request, Handler handler, const char* operation)
{
    // The file and line recorded here are the same for each request, so the operation name is what
    // tells the calling methods apart.
    networkManager().lock()->httpRestRequest(request, std::move(handler),
                                             dovra::source::location(__FILE__, __LINE__, operation));
}

// Fetches the user's own record. The completion gets 0 on success or the status or error code on
// failure, together with the participant in both cases.
void ContactAdapter::getSelfUser(SelfUserCompletion completion)
{
    DOVRA_LOG_DEBUG("++++++++++++++++++++++++++++++++++++");
    auto handler = whileAlive([completion = std::move(completion)](const network::RestResponse& response) {
        AdapterParticipant participant;
        // Parsing does not depend on success, so an error answer with JSON may still fill fields.
        // Without JSON the participant keeps its defaults, even when the code passed on is 0.
        if (response.hasJson()) {
            parseParticipant(response.json(), participant);
            DOVRA_LOG_DEBUG("Found externally linked accounts: " +
                            std::to_string(participant.externallyLinkedAccounts.size()));
            // The name goes on the logger's block list before the completion runs, so it is
            // registered by the time the caller handles the record.
            if (!participant.displayName.empty()) {
                dovra::RootLogger::blockListString(participant.displayName);
            }
        }
        if (response.errorHappened()) {
            DOVRA_LOG_ERROR("Error occurred when looking up self against QV: statusCode=" +
                            std::to_string(response.statusOrErrorCode()));
        }
        if (completion) {
            completion(response.errorHappened() ? response.statusOrErrorCode() : 0, std::move(participant));
        }
    });
    send(requestFor(HttpMethod::GET, kIdentityLookupService, "users", value::null()), std::move(handler),
         "getSelfUser");
}

// Sends the display name as one plain field to the lookup service. In contrast, setSelfUserInfo
// sends SCIM data to the identity service and splits the name into its parts.
void ContactAdapter::setSelfUserName(const std::string& displayName, NameChangeCompletion completion)
{
    value body = value::object();
    body["displayName"] = value::string(displayName);
    // This answer reaches its caller even when the adapter is gone by then.
    Handler handler = [completion = std::move(completion)](const network::RestResponse& response) {
        // This handler does not go through whileAlive, so it catches exceptions itself. Otherwise
        // a throwing completion would send its exception into the network code that called the
        // handler.
        try {
            answerNameChange(completion, response);
        } catch (const std::exception& error) {
            dovra::logCallbackException(&error);
        } catch (...) {
            // A null pointer stands for an exception that does not derive from std::exception and
            // so has no message to log.
            dovra::logCallbackException(nullptr);
        }
    };
    send(requestFor(HttpMethod::PATCH, kIdentityLookupService, "users/user", std::move(body)), std::move(handler),
         "setSelfUserName");
}

// Updates the split name and the full name in one request so that they stay in step. For " A B C "
// the given name is "A B", the family name "C" and the display name "A B C".
void ContactAdapter::setSelfUserInfo(const dovra::guid& userId, const std::string& displayName,
                                     NameChangeCompletion completion)
{
    value body = scimBody();
    value name = value::object();
    name["givenName"] = value::string(extractGivenName(displayName));
    // A name of one word gives an empty family name. The field is still sent, not left out.
    name["familyName"] = value::string(extractFamilyName(displayName));
    body["name"] = std::move(name);
    body["displayName"] = value::string(StringUtils::trim(displayName));
    auto handler = whileAlive([completion = std::move(completion)](const network::RestResponse& response) {
        answerNameChange(completion, response);
    });
    send(requestFor(HttpMethod::PATCH, kIdentityService, kScimUsersPath + userId.toString(), std::move(body)),
         std::move(handler), "setSelfUserInfo");
}

// Chooses between three bodies: visibility alone, removal of the pronouns, or a new value with its
// visibility. The flag updateValue is tested first, so empty pronouns mean removal only when it is
// true.
void ContactAdapter::setSelfPronouns(const dovra::guid& userId, const std::string& pronouns,
                                     const std::string& visibility, bool updateValue, ResultCompletion completion)
{
    value body = scimBody();
    if (!updateValue) {
        // Only the visibility is sent and the pronouns argument is ignored, so a caller can change
        // who sees the pronouns without supplying them again.
        value shape = value::object();
        shape["visibility"] = value::string(visibility);
        body["pronouns"] = std::move(shape);
    } else if (pronouns.empty()) {
        // In SCIM 1.x, meta.attributes lists attributes to be removed from the resource. Clearing
        // is therefore a request of its own kind, and the visibility argument plays no part in it.
        value meta = value::object();
        meta["attributes"] = value::array({value::string("pronouns")});
        body["meta"] = std::move(meta);
    } else {
        value shape = value::object();
        shape["value"] = value::string(pronouns);
        shape["visibility"] = value::string(visibility);
        body["pronouns"] = std::move(shape);
    }
    auto handler = whileAlive([completion = std::move(completion)](const network::RestResponse& response) {
        if (response.errorHappened()) {
            if (response.httpStatusCode() == 403) {
                DOVRA_LOG_WARN("Not having credentials to set self pronoun.");
            } else {
                DOVRA_LOG_ERROR("Failed to set self pronoun.");
            }
        }
        // The caller receives the result after an error too. The branches above only decide how it
        // is logged.
        answerResult(completion, response);
    });
    send(requestFor(HttpMethod::PATCH, kIdentityService, kScimUsersPath + userId.toString(), std::move(body)),
         std::move(handler), "setSelfPronouns");
}

// Uses the same path as removeSelfCoverImage. The HTTP method alone decides between setting and
// removing, so the two must keep using one path.
void ContactAdapter::setSelfCoverImage(const std::string& imageUrl, ResultCompletion completion)
{
    value body = value::object();
    body["avatarUrl"] = value::string(imageUrl);
    auto handler = whileAlive([completion = std::move(completion)](const network::RestResponse& response) {
        answerResult(completion, response);
    });
    send(requestFor(HttpMethod::PATCH, kAvatarService, kCoverImagePath, std::move(body)), std::move(handler),
         "setSelfCoverImage");
}

void ContactAdapter::removeSelfCoverImage(ResultCompletion completion)
{
    auto handler = whileAlive([completion = std::move(completion)](const network::RestResponse& response) {
        answerResult(completion, response);
    });
    send(requestFor(HttpMethod::DELETE, kAvatarService, kCoverImagePath, value::null()), std::move(handler),
         "removeSelfCoverImage");
}

// Addresses the user beneath the organisation, so both ids must belong together. The completion
// learns only whether the deletion worked, and the error code goes to the log alone.
void ContactAdapter::deleteSelfUser(const dovra::guid& userId, const dovra::guid& orgId, DeleteCompletion completion)
{
    auto handler = whileAlive([completion = std::move(completion)](const network::RestResponse& response) {
        const bool deleted = !response.errorHappened();
        if (!deleted) {
            DOVRA_LOG_ERROR("Failed to delete user with code: " + std::to_string(response.errorCode()));
        }
        if (completion) {
            completion(deleted);
        }
    });
    send(requestFor(HttpMethod::DELETE, kKestrumService,
                    "organization/" + orgId.toString() + "/users/" + userId.toString(), value::null()),
         std::move(handler), "deleteSelfUser");
}

// Asks for up to the given count on behalf of the source address. With a completion set, each path
// through the handler calls it once: with an error, with the missing JSON code, or with the parsed
// list.
void ContactAdapter::getContactRecommendations(const std::string& sourceEmail, int count,
                                               RecommendationsCompletion completion)
{
    value body = value::object();
    body["source_email"] = value::string(sourceEmail);
    body["count"] = value::number(count);
    auto handler = whileAlive([completion = std::move(completion)](const network::RestResponse& response) {
        // Without a receiver the answer has no use, so the handler leaves before it looks at
        // errors or parses anything.
        if (!completion) {
            DOVRA_LOG_WARN("No callback function provided");
            return;
        }
        std::vector<AdapterContactRecommendation> recommendations;
        if (response.errorHappened()) {
            DOVRA_LOG_ERROR(std::string(kRecommendationsTag) + "Response error: " +
                            std::to_string(response.statusOrErrorCode()));
            // The result is built from both codes with an empty message, so the caller gets the
            // HTTP status and the error code separately, unlike the single combined number in the
            // log.
            completion({}, dovra::Result(response.httpStatusCode(), response.errorCode(), std::string()));
            return;
        }
        if (!response.hasJson()) {
            DOVRA_LOG_WARN(std::string(kRecommendationsTag) + "Response does not have JSON");
            completion({}, dovra::Result(kNoJsonError));
            return;
        }
        // The returned flag travels inside the result, apart from the list. The caller can thus
        // read it even when the list is empty.
        const bool listed = parseRecommendations(response.json(), recommendations);
        // The size has to be read before the list is moved into the completion below.
        DOVRA_LOG_DEBUG(std::string(kRecommendationsTag) + "success response with count:[" +
                        std::to_string(recommendations.size()) + "]");
        completion(std::move(recommendations), dovra::Result::withValue(listed));
    });
    send(requestFor(HttpMethod::POST, kPeopleInsightsService, kRecommendationsPath, std::move(body)),
         std::move(handler), "getContactRecommendations");
}

// Takes everything before the last blank, so middle names stay with the given name: "A B C" gives
// "A B". A single word is returned whole, and an empty name stays empty.
std::string ContactAdapter::extractGivenName(const std::string& displayName)
{
    // Trimming comes first because a trailing blank would otherwise be found as the last one, and
    // "A B " would yield "A B" as the given name.
    const std::string name = StringUtils::trim(displayName);
    const size_t blank = name.rfind(' ');
    return blank == std::string::npos ? name : name.substr(0, blank);
}

// Takes the word after the last blank, the counterpart of extractGivenName. Both must trim and
// split alike, or a word could be lost or appear in both parts.
std::string ContactAdapter::extractFamilyName(const std::string& displayName)
{
    const std::string name = StringUtils::trim(displayName);
    const size_t blank = name.rfind(' ');
    return blank == std::string::npos ? std::string() : name.substr(blank + 1);
}

// Splits the service's URL and returns only the path, converted from UTF-16 to UTF-8. Like the
// requests, it needs the manager stored by initialize.
std::string ContactAdapter::getPeopleInsightsPath()
{
    const std::u16string url = networkManager().lock()->getServiceUrlByType(kPeopleInsightsService, u"");
    return StringUtils::wideToUtf8(UrlUtils::splitBaseAndPath(url, UrlUtils::kParseStrict).second);
}

void ContactAdapter::onNotification(const value& event, const value&, network::NotificationDataSource,
                                    const std::string&)
{
    // Parsing and the listeners run inside this block, so a standard exception from a malformed
    // event or a listener is logged here and does not reach the code that delivers events.
    try {
        value data;
        // The fields of interest, the event type included, sit inside the "data" object and not at
        // the top level, so an event without it cannot be sorted.
        if (!JsonUtils::getValue(event, kData, data)) {
            DOVRA_LOG_WARN("Missing contact event data field");
            return;
        }
        std::string eventType;
        if (!JsonUtils::getString(data, kEventType, eventType)) {
            DOVRA_LOG_WARN("Missing correct contact event type field");
            return;
        }
        DOVRA_LOG_DEBUG("Contacts eventType = " + eventType);
        // User state events are dropped here without a warning. They must leave before the version
        // checks below, which would log one for each event lacking those fields.
        if (eventType == "usersub.userstate") {
            return;
        }
        // Lookup events also branch off before the version checks, as they are identified by
        // request id and sequence number instead.
        if (eventType == "directory.lookup") {
            onDirectoryLookup(*this, data);
            return;
        }
        std::string version;
        if (!JsonUtils::getString(data, kCurrentVersion, version)) {
            DOVRA_LOG_WARN("currentServerVersion is null, return");
            return;
        }
        if (!JsonUtils::getString(data, kPreviousVersion, version)) {
            DOVRA_LOG_WARN("previousServerVersion is null, return");
            return;
        }
    } catch (const std::exception& error) {
        DOVRA_LOG_WARN(std::string("Failed to process Quorel event for buddy contact:  ") + error.what());
    }
}

} // namespace transport
