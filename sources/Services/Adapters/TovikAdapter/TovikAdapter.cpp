/*
 * Turns device-control calls into REST requests and their answers into result codes, and passes
 * cloud events on to listeners. A public method checks its arguments, builds path and body, and
 * hands both to submit with a completion; the simple room actions share the step in action, and
 * both personal device overloads share personalDevices. When the answer arrives, submit runs the
 * completion, which maps the status and calls the caller's callback. The adapter must be owned by
 * a shared_ptr, because initialize registers a shared pointer to it and submit watches it through
 * a weak one.
 */
#include "Services/Adapters/TovikAdapter/TovikAdapter.h"

#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

#include <cpprest/base_uri.h>
#include <cpprest/json.h>

#include <exception>
#include <utility>

namespace {

// Personal device requests carry this service number where the other requests carry a base URL.
constexpr int32_t kDeviceManagementService = 44;
constexpr const char* kBindRefused = "One of the required params for this API was empty - returning failure.";
constexpr const char* kUnbindRefused =
    "Either bindingUrl OR kmsMessage was empty. Need both params to be supplied to the API.";
constexpr const char* kNoSpaceId = "No Space ID";

// The caller's text becomes exactly one path segment: everything but the unreserved characters is
// percent-encoded, so a "/", "?" or "#" in it cannot change where the request goes.
std::string segment(const std::string& text)
{
    // Indexed by half a byte: "/" is 0x2F, so the high half gives "2", the low half 15 gives "F",
    // and the result is "%2F".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        // Plain char may be signed. Without the cast a UTF-8 byte such as 0xC3 could be negative,
        // and the shift below would give an index outside the table.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

// The binding URL's path from its first "/spaces/" on; empty when it has none, when it does not
// parse, or when one of its segments is a dot segment (the request would leave the binding).
std::string bindingPath(const std::string& bindingUrl)
{
    std::string path;
    try {
        path = web::uri(bindingUrl).path();
    } catch (const std::exception&) {
        return {};
    }
    // Cuts off whatever prefix the service put before the space, so "/api/v1/spaces/ab/bindings/7"
    // becomes "/spaces/ab/bindings/7". The search text ends in a slash, so a path ending in
    // "/spaces" is not accepted.
    const size_t start = path.find("/spaces/");
    if (start == std::string::npos) {
        return {};
    }
    path = path.substr(start);
    // Starts at 1 to skip the leading slash. For "/spaces/ab", of size 10, the first round reads
    // "spaces" from 1 to 7, the second reads "ab" from 8 to 10, and from then becomes 11 and ends
    // the loop.
    size_t from = 1;
    while (from <= path.size()) {
        size_t end = path.find('/', from);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string part = path.substr(from, end - from);
        try {
            // Compared in decoded form, so "%2E%2E" is refused just like "..". A segment that
            // cannot be decoded refuses the whole URL.
            part = web::uri::decode(part);
        } catch (const std::exception&) {
            return {};
        }
        if (part == "." || part == "..") {
            return {};
        }
        from = end + 1;
    }
    // Returned still percent-encoded, as it stood in the URL, so it must not go through segment
    // again: that would turn "%20" into "%2520" and encode the slashes.
    return path;
}

// For requests that go to a caller's base URL. The path must already be encoded, since nothing is
// escaped here.
network::RestRequest requestTo(network::HttpMethod method, const std::string& baseUrl, std::string path,
                               web::json::value body, network::HeaderMap headers = {})
{
    return network::RestRequest(method, baseUrl, std::move(path), std::move(body), std::move(headers), {});
}

// The body of actions without parameters. A JSON object is sent as "{}", which differs from the
// null value that the GET requests pass.
web::json::value emptyObject()
{
    return web::json::value::object();
}

// Reads an optional text member without throwing for a wrong shape: a value that is no object, a
// missing member and a member of another type all give empty text. The has_field test comes first
// because at() throws for a name that is not there.
std::string stringMember(const web::json::value& object, const char* name)
{
    if (!object.is_object() || !object.has_field(name)) {
        return {};
    }
    const web::json::value& member = object.at(name);
    return member.is_string() ? member.as_string() : std::string();
}

} // namespace

TovikAdapter::TovikAdapter(dovra::handle<network::INetworkManager> networkManager)
    : mNetworkManager(std::move(networkManager))
{
    // Tests the member, because the parameter has already been moved from at this point.
    DOVRA_ASSERT_MSG(mNetworkManager.isValid(), "");
}

// Creates the adapter inside a shared_ptr, which initialize and submit both need. An adapter
// without such an owner would have an empty weak_from_this, and submit would drop its answers. The
// caller still has to call initialize to get events.
std::shared_ptr<ITovikAdapter> TovikAdapter::make(dovra::handle<network::INetworkManager> networkManager)
{
    return std::make_shared<TovikAdapter>(std::move(networkManager));
}

void TovikAdapter::initialize()
{
    // This cannot move into the constructor, where no shared_ptr owns the object yet and
    // shared_from_this would throw.
    mNetworkManager.lock()->registerCallbackForEvent(shared_from_this(), {"tovik"}, false);
}

// Maps a failed exchange; it has no case that gives Success. Callers test for their own success
// statuses first, and a 200 that reaches this point, for instance without a JSON body, becomes
// OtherFailure. It has to stay callable without an object, because the completions use it without
// capturing this.
ITovikAdapter::BindCallbackResult TovikAdapter::bindResultOf(uint16_t status)
{
    switch (status) {
    case 400:
        return BadRequest;
    case 401:
        return Unauthorized;
    case 403:
        return Forbidden;
    case 404:
        return NotFound;
    case 409:
        return Conflict;
    case 429:
        return TooManyRequests;
    default:
        return OtherFailure;
    }
}

// The counterpart for personal device requests. 404, 409 and 429 have no case here and become
// TarskOtherFailure, where bindResultOf tells them apart.
ITovikAdapter::TARSKCallbackResult TovikAdapter::tarskResultOf(uint16_t status)
{
    switch (status) {
    case 400:
        return TarskBadRequest;
    case 401:
        return TarskUnauthorized;
    case 403:
        return TarskForbidden;
    default:
        return TarskOtherFailure;
    }
}

// Expects an event shaped like {"data":{"eventType":"tovik.space_updated","spaceUrl":"..."}}. An
// event without data and one with another eventType are dropped without a warning. If the URL
// member is missing, the listeners are still told, with empty text.
void TovikAdapter::onNotification(const web::json::value& event, const web::json::value&,
                                  network::NotificationDataSource, const std::string&)
{
    DOVRA_LOG_DEBUG("Quorel event received");
    try {
        if (!event.is_object() || !event.has_field("data")) {
            return;
        }
        const web::json::value& data = event.at("data");
        const std::string eventType = stringMember(data, "eventType");
        if (eventType == "tovik.space_updated") {
            const std::string spaceUrl = stringMember(data, "spaceUrl");
            // The URL is captured by reference, so this relies on fireNotification calling the
            // listeners before it returns. A deferred delivery would need a copy in the lambda.
            fireNotification([&spaceUrl](const std::shared_ptr<ITovikAdapterCallback>& listener) {
                listener->onTovikSpaceUpdated(spaceUrl);
            });
            DOVRA_LOG_DEBUG("Tovik Event");
        } else if (eventType == "tovik.peripheral_configuration_changed") {
            DOVRA_LOG_DEBUG("Tovik Peripheral Config Event");
            const std::string deviceUrl = stringMember(data, "deviceUrl");
            fireNotification([&deviceUrl](const std::shared_ptr<ITovikAdapterCallback>& listener) {
                listener->onTovikConfigChanged(deviceUrl);
            });
        }
    } catch (const std::exception& e) {
        // An event that cannot be read ends here with a warning, and the exception does not travel
        // on into the code that delivered the event.
        DOVRA_LOG_WARN(std::string("Failed to process Quorel event:  ") + e.what());
    }
}

// The one way out to the network for the requests that are sent. The location comes from the
// public method, so that it names the request and not this helper. The responseLog pointer is kept
// until the answer arrives and must therefore outlive the call; the callers pass string literals.
void TovikAdapter::submit(const network::RestRequest& request, const char* responseLog, Completion completion,
                          const dovra::source::location& location) const
{
    // A weak pointer, so that a pending request does not keep the adapter alive.
    std::weak_ptr<const TovikAdapter> self = weak_from_this();
    auto onAnswer = [self, responseLog, completion = std::move(completion)](const network::RestResponse& response) {
        // An answer that arrives after the adapter is gone is dropped, and the completion does not
        // run. The completions capture the caller's callback and nothing of the adapter, so the
        // lock need not be held while they run.
        if (!self.lock()) {
            return;
        }
        // An empty text switches the status line off, as personalDevices does. The pointer itself
        // must not be null.
        if (responseLog[0] != '\0') {
            DOVRA_LOG_DEBUG(std::string(responseLog) + std::to_string(response.httpStatusCode()));
        }
        // The completion both reads the JSON body and runs the caller's callback. An exception
        // from either is logged here and does not reach the network manager.
        try {
            completion(response);
        } catch (const std::exception& e) {
            DOVRA_LOG_ERROR(std::string("device-control answer handling failed: ") + e.what());
        }
    };
    mNetworkManager.lock()->httpRestRequest(request, std::move(onAnswer), location);
}

void TovikAdapter::bind(const std::string& baseUrl, const std::string& spaceId, transport::TovikBindingRequest request,
                        BindCallback callback) const
{
    // Checked before the request is built, so a refusal costs no round trip. The bindBeforeBric
    // flag has no invalid value and is not looked at.
    if (spaceId.empty() || request.conversationUrl.empty() || request.kmsMessage.empty()) {
        DOVRA_LOG_ERROR(kBindRefused);
        // A callback may be left out, and calling an empty std::function would throw. When it is
        // there, it runs on the caller's thread before bind returns, so the caller must not hold a
        // lock that the callback also takes.
        if (callback) {
            callback({BadRequest, {}}, transport::TovikBindingResponse{});
        }
        return;
    }
    web::json::value body = web::json::value::object();
    body["conversationUrl"] = web::json::value::string(request.conversationUrl);
    body["kmsMessage"] = web::json::value::string(request.kmsMessage);
    body["bindBeforeBric"] = web::json::value::boolean(request.bindBeforeBric);
    // The space id is encoded, so the id "a/b" gives "/spaces/a%2Fb/bindings" and stays a single
    // segment.
    submit(requestTo(network::HttpMethod::POST, baseUrl, "/spaces/" + segment(spaceId) + "/bindings", body),
           "Got bindings response ",
           [callback = std::move(callback)](const network::RestResponse& response) {
               if (!callback) {
                   return;
               }
               // The body is read after hasJson has confirmed that there is one. On success the
               // tracking id stays empty.
               if (response.httpStatusCode() == 200 && response.hasJson()) {
                   callback({Success, {}}, transport::readBinding(response.json()));
                   return;
               }
               // A 200 without a JSON body maps to 11 like any other status.
               callback({bindResultOf(response.httpStatusCode()), response.trackingId()},
                        transport::TovikBindingResponse{});
           },
           DOVRA_SOURCE_LOCATION);
}

void TovikAdapter::unbind(const std::string& baseUrl, const std::string& bindingUrl, const std::string& kmsMessage,
                          UnbindCallback callback) const
{
    // Refusals here and below carry no tracking id, because no exchange has taken place.
    if (bindingUrl.empty() || kmsMessage.empty()) {
        DOVRA_LOG_ERROR(kUnbindRefused);
        if (callback) {
            callback({BadRequest, {}});
        }
        return;
    }
    // Reduces the URL to its part from "/spaces/" on, so the request goes to baseUrl whatever host
    // the URL names. An empty result stands for each way in which the URL can be unusable.
    const std::string path = bindingPath(bindingUrl);
    if (path.empty()) {
        DOVRA_LOG_ERROR("The binding URL names no space binding - returning failure.");
        if (callback) {
            callback({BadRequest, {}});
        }
        return;
    }
    web::json::value body = web::json::value::object();
    body["kmsMessage"] = web::json::value::string(kmsMessage);
    // Removal is a POST to a "/delete" path with the KMS message in the body:
    // "/spaces/ab/bindings/7" becomes "/spaces/ab/bindings/7/delete".
    submit(requestTo(network::HttpMethod::POST, baseUrl, path + "/delete", body), "Got DELETE bindings response ",
           [callback = std::move(callback)](const network::RestResponse& response) {
               if (!callback) {
                   return;
               }
               // 204 is the sole success here. A 200 falls through to bindResultOf and is reported
               // as OtherFailure, unlike in action, which accepts both.
               if (response.httpStatusCode() == 204) {
                   callback({Success, {}});
                   return;
               }
               callback({bindResultOf(response.httpStatusCode()), response.trackingId()});
           },
           DOVRA_SOURCE_LOCATION);
}

// Shared by the microphone and volume requests, which differ in tail, body and log text. The tail
// is appended without encoding, so it must be a fixed path that starts with a slash and must not
// contain caller text.
void TovikAdapter::action(const std::string& baseUrl, const std::string& spaceId, const std::string& tail,
                          const web::json::value& body, const char* responseLog, ActionCallback callback,
                          const dovra::source::location& location) const
{
    if (spaceId.empty()) {
        DOVRA_LOG_ERROR(kNoSpaceId);
        if (callback) {
            callback(BadRequest);
        }
        return;
    }
    submit(requestTo(network::HttpMethod::POST, baseUrl, "/spaces/" + segment(spaceId) + tail, body), responseLog,
           [callback = std::move(callback)](const network::RestResponse& response) {
               if (!callback) {
                   return;
               }
               const uint16_t status = response.httpStatusCode();
               // Both 200 and 204 count as success, and no body is read. Another 2xx status such
               // as 202 has no case in bindResultOf and gives OtherFailure.
               callback(status == 200 || status == 204 ? Success : bindResultOf(status));
           },
           location);
}

// The service has no video path: invoking the microphone actions for a video request would mute
// the room's microphone instead, so these refuse and send nothing.
void TovikAdapter::videoMute(const std::string&, const std::string&, ActionCallback callback) const
{
    DOVRA_LOG_ERROR("Video mute has no device-control action - returning failure.");
    if (callback) {
        callback(BadRequest);
    }
}

// Refuses in the same way as videoMute: the callback gets BadRequest on the caller's thread before
// this returns.
void TovikAdapter::videoUnMute(const std::string&, const std::string&, ActionCallback callback) const
{
    DOVRA_LOG_ERROR("Video un-mute has no device-control action - returning failure.");
    if (callback) {
        callback(BadRequest);
    }
}

// The literal path names the action; the check for an empty space id and the mapping of the answer
// happen in action.
void TovikAdapter::mute(const std::string& baseUrl, const std::string& spaceId, ActionCallback callback) const
{
    action(baseUrl, spaceId, "/audio/microphones/actions/mute/invoke", emptyObject(), "Got mute response ",
           std::move(callback), DOVRA_SOURCE_LOCATION);
}

void TovikAdapter::unMute(const std::string& baseUrl, const std::string& spaceId, ActionCallback callback) const
{
    action(baseUrl, spaceId, "/audio/microphones/actions/un-mute/invoke", emptyObject(), "Got un-mute response ",
           std::move(callback), DOVRA_SOURCE_LOCATION);
}

// Carries no step size: the body is an empty object, so how far the volume moves is left to the
// service. The same holds for decreaseVolume.
void TovikAdapter::increaseVolume(const std::string& baseUrl, const std::string& spaceId,
                                  ActionCallback callback) const
{
    action(baseUrl, spaceId, "/audio/volume/actions/increase/invoke", emptyObject(), "Got volume increase response ",
           std::move(callback), DOVRA_SOURCE_LOCATION);
}

void TovikAdapter::decreaseVolume(const std::string& baseUrl, const std::string& spaceId,
                                  ActionCallback callback) const
{
    action(baseUrl, spaceId, "/audio/volume/actions/decrease/invoke", emptyObject(), "Got volume decrease response ",
           std::move(callback), DOVRA_SOURCE_LOCATION);
}

void TovikAdapter::setVolume(const std::string& baseUrl, const std::string& spaceId, int level,
                             ActionCallback callback) const
{
    web::json::value body = web::json::value::object();
    // The number travels as a JSON string, so 40 is sent as {"level":"40"}. It is not limited
    // here: -5 would go out as "-5".
    body["level"] = web::json::value::string(std::to_string(level));
    action(baseUrl, spaceId, "/audio/volume/actions/set/invoke", body, "Got volume set response ",
           std::move(callback), DOVRA_SOURCE_LOCATION);
}

void TovikAdapter::getTovikSpaces(const std::string& baseUrl, SpacesCallback callback) const
{
    submit(requestTo(network::HttpMethod::GET, baseUrl, "/spaces", web::json::value::null(),
                     {{"X-Varen-Include-Devices", ""}}),
           "Got GET /spaces TovikSpaceDocument response ",
           [callback = std::move(callback)](const network::RestResponse& response) {
               if (!callback) {
                   return;
               }
               if (response.httpStatusCode() == 200 && response.hasJson()) {
                   // The document is put into a shared constant value of its own, so the receiver
                   // can keep it after the response is gone and pass it on without copying the
                   // JSON.
                   callback(Success, {std::make_shared<const web::json::value>(response.json())});
                   return;
               }
               // The second argument is an empty response, so there is no document to read unless
               // the result is Success.
               callback(bindResultOf(response.httpStatusCode()), {});
           },
           DOVRA_SOURCE_LOCATION);
}

void TovikAdapter::requestTarskDeviceStatus(const std::string& baseUrl, const dovra::guid& accountId,
                                            const dovra::guid& organizationId, StatusCallback callback) const
{
    DOVRA_LOG_DEBUG("Requesting TARSK device status");
    // The path puts the organization before the account, the reverse of the parameter order. Keep
    // this in mind when changing either, since both are guids and the compiler will not notice a
    // swap.
    submit(requestTo(network::HttpMethod::GET, baseUrl,
                     "organization/" + organizationId.toString() + "/accounts/" + accountId.toString() + "/presence",
                     web::json::value::null()),
           "TARSK device status Response - ",
           [callback = std::move(callback)](const network::RestResponse& response) {
               if (!callback) {
                   return;
               }
               if (response.httpStatusCode() == 200 && response.hasJson()) {
                   callback(Success, transport::readConnectionStatus(response.json()));
                   return;
               }
               // A failed exchange gives the text "UNKNOWN" next to its result code, so a receiver
               // that shows just the text does not get an empty one.
               callback(bindResultOf(response.httpStatusCode()), "UNKNOWN");
           },
           DOVRA_SOURCE_LOCATION);
}

void TovikAdapter::getPersonalDevices(const dovra::guid& userId, const std::u16string& organizationId,
                                      PersonalDevicesCallback callback) const
{
    // Text from the caller may contain characters with a meaning in a path, so it is converted to
    // UTF-8 and then encoded. For example, "a b" becomes "a%20b".
    personalDevices(userId, segment(StringUtils::wideToUtf8(organizationId)), std::move(callback));
}

void TovikAdapter::getPersonalDevices(const dovra::guid& userId, const dovra::guid& organizationId,
                                      PersonalDevicesCallback callback) const
{
    personalDevices(userId, organizationId.toString(), std::move(callback));
}

// Expects the organization already in the form it has in the path, since it is inserted as it
// stands. Each of the two overloads prepares it in its own way.
void TovikAdapter::personalDevices(const dovra::guid& userId, const std::string& organizationSegment,
                                   PersonalDevicesCallback callback) const
{
    // Built directly and not through requestTo, because the request is addressed by service number
    // and has no base URL.
    network::RestRequest request(network::HttpMethod::GET, kDeviceManagementService,
                                 "organization/" + organizationSegment + "/devices/?qvsUuid=" + userId.toString(),
                                 web::json::value::null(), {}, {});
    submit(request, "",
           [callback = std::move(callback)](const network::RestResponse& response) {
               if (!callback) {
                   return;
               }
               if (response.httpStatusCode() == 200 && response.hasJson()) {
                   // A 200 whose JSON cannot be read as a device list does not count as success.
                   // It falls through to the line below, where 200 has no case of its own and
                   // gives TarskOtherFailure with an empty list.
                   if (auto devices = transport::readPersonalDevices(response.json())) {
                       callback(TarskSuccess, *devices);
                       return;
                   }
               }
               callback(tarskResultOf(response.httpStatusCode()), {});
           },
           DOVRA_SOURCE_LOCATION);
}

// Placeholders: the service operations they stand for are not offered; they answer nothing.

void TovikAdapter::getSpaceDocument(const std::string&, const std::string&, PlaceholderCallback) const
{
    // The log line is the whole effect, and the callback is destroyed uncalled. Code that waits
    // for an answer from this or another placeholder would wait without end.
    DOVRA_LOG_DEBUG("Get space Doc");
}

void TovikAdapter::getSpaceDocumentFromLink(const std::string&, PlaceholderCallback) const
{
    DOVRA_LOG_DEBUG("Get space Doc from Link");
}

void TovikAdapter::sendOccupation(const std::string&, const std::string&, const std::string&,
                                  PlaceholderCallback) const
{
    DOVRA_LOG_DEBUG("Send occupation to Tovik");
}

void TovikAdapter::sendManualOccupation(const std::string&, const std::string&, PlaceholderCallback) const
{
    DOVRA_LOG_DEBUG(" Manual occupantion to Tovik");
}

// The interface declares these methods pure virtual, so each needs a definition here; without one
// the class would be abstract and make could not create it.
void TovikAdapter::reservedRequest1(const std::string&, const std::string&, const std::string&,
                                    PlaceholderCallback) const
{
    DOVRA_LOG_DEBUG("");
}

void TovikAdapter::reservedRequest2(const std::string&, const std::string&, PlaceholderCallback) const
{
    DOVRA_LOG_DEBUG("");
}

void TovikAdapter::reservedRequest3(const std::string&, const std::string&, const std::string&,
                                    PlaceholderCallback) const
{
    DOVRA_LOG_DEBUG("");
}

void TovikAdapter::reservedRequest4(const std::string&, const std::string&, PlaceholderCallback) const
{
    DOVRA_LOG_DEBUG("");
}

// No callback means no result at all, which a caller must not take for an empty list of spaces.
void TovikAdapter::getNearbySpaces(const std::string&, const std::string&, PlaceholderCallback) const
{
    DOVRA_LOG_DEBUG("Get nearby spaces");
}

// From here on the bodies are empty, so unlike the placeholders above these calls leave no trace
// in the log.
void TovikAdapter::reservedRequest5(const std::string&, const std::string&, PlaceholderCallback) const {}

void TovikAdapter::reservedRequest6(const std::string&, const std::string&, PlaceholderCallback) const {}

void TovikAdapter::reservedRequest7(const std::string&, const std::string&, const std::string&,
                                    PlaceholderCallback) const
{
}
