// The registration's wire side: the requests to the device-registration service, the body of a
// new registration, the ETag they carry, and how an answer is read into the state.
#include "Services/Network/Kelvo/KelvoImpl.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/DataWarehouse/IDataWarehouse.h"
#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/IMicroServices.h"
#include "Services/Network/Kelvo/KelvoSettings.h"
#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/Assert.h"
#include "Utilities/DurationTimer.h"
#include "Utilities/JsonUtils.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/UrlUtils.h"

#include <cpprest/json.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace network {

namespace {

// Sends the three registration requests (POST for a new device, PUT to renew one, GET to read its
// configuration) and takes their answers into the state. A full answer goes through
// processRegistrationResponse, which checks the toggles, stores the record, reads user,
// organisation and URLs from it, and caches the ETag. The renewal and the read send that ETag
// back, so the service can answer 304 for an unchanged record. Callbacks hold the object weakly
// and carry the session they were started for. mMutex guards the record text, the ids, the region
// and the extra payload.
constexpr int32_t kDeviceRegistrationService = 27;
constexpr int32_t kPreferenceTypeCode = 2;
constexpr const char* kEtagToggle = "kelvo-etag-enabled";
// Sent as "userid" by every installation: the service wants an address, not the user's own.
constexpr const char* kPlaceholderUserAddress = "desktop@device.invalid";

// Keys a feature-toggle entry of an answer must not carry.
constexpr std::array<const char*, 6> kDisallowedKeys = {
    "Devices", "ExtraKelvo", "QuarvelOverride", "CloudAppsRefreshTokenKey", "KMSRefreshTokenKey", "RefreshToken",
};

// Used by all three requests, so each asks for the same parts of the record and their answers can
// be read by the same code.
std::string upstreamServicesQuery()
{
    UrlQueryBuilder query("");
    query.params.emplace_back("includeUpstreamServices", "features,settings,websocket");
    return query.toString();
}

// Compares text, not pointers, because key is a std::string. The match is exact and
// case-sensitive.
bool isDisallowed(const std::string& key)
{
    return std::any_of(kDisallowedKeys.begin(), kDisallowedKeys.end(),
                       [&](const char* disallowed) { return key == disallowed; });
}

// Merges payload into target in place. Objects present on both sides are merged field by field;
// anything else, arrays and null included, replaces the old value whole. With capabilities holding
// two false flags, a payload of {"capabilities": {"sdpSupported": true}} changes that flag and
// keeps groupCallSupported. Both arguments must be objects, since as_object throws otherwise.
void mergeObjects(web::json::value& target, const web::json::value& payload)
{
    for (const auto& [name, value] : payload.as_object()) {
        if (target.has_field(name) && target.at(name).is_object() && value.is_object()) {
            mergeObjects(target[name], value);
        } else {
            target[name] = value;
        }
    }
}

} // namespace

// Bodies -------------------------------------------------------------------------------------------------

web::json::value KelvoImpl::buildRegistrationBody()
{
    web::json::value body = web::json::value::object(true);
    body["deviceType"] = web::json::value::string(getDeviceType());
    body["userid"] = web::json::value::string(kPlaceholderUserAddress);
    body["localizedModel"] = web::json::value::string("DESKTOP");
    body["model"] = web::json::value::string("DESKTOP");
    body["name"] = web::json::value::string("DESKTOP");
    body["systemName"] = web::json::value::string("DESKTOP");
    body["systemVersion"] = web::json::value::string("42");
    body["clientAddress"] = web::json::value::string("127.0.0.1");
    {
        std::lock_guard lock(mMutex);
        // Country and region are sent as a pair or not at all: with "US" and an empty region code,
        // both fields go out as null.
        const bool both = !mRegionInfo.countryCode.empty() && !mRegionInfo.regionCode.empty();
        body["countryCode"] = both ? web::json::value::string(mRegionInfo.countryCode) : web::json::value::null();
        body["regionCode"] = both ? web::json::value::string(mRegionInfo.regionCode) : web::json::value::null();
    }
    web::json::value capabilities = web::json::value::object(true);
    capabilities["sdpSupported"] = web::json::value::boolean(false);
    capabilities["groupCallSupported"] = web::json::value::boolean(false);
    body["capabilities"] = capabilities;
    // Runs last so that the extra payload can override any field set above. The block before it
    // has already released mMutex, which this call takes itself.
    applyExtraPayload(body);
    return body;
}

// Copies the text under the lock, then parses and merges without it. A text that does not parse,
// or is not an object, leaves the body as it was and the request still goes out.
void KelvoImpl::applyExtraPayload(web::json::value& body)
{
    std::string extra;
    {
        std::lock_guard lock(mMutex);
        extra = mExtraPayload;
    }
    if (extra.empty()) {
        return;
    }
    try {
        const web::json::value payload = web::json::value::parse(extra);
        if (payload.is_object() && body.is_object()) {
            mergeObjects(body, payload);
        }
    } catch (const web::json::json_exception&) {
        DOVRA_LOG_WARN("Failed to parse out custom KELVO payload.");
    } catch (const std::exception&) {
        DOVRA_LOG_WARN("Failed to parse out custom KELVO payload, generic error.");
    }
}

// Returns whether the header was added. Callers keep the answer, because a 304 has a meaning only
// for a request that carried an ETag. Both the toggle and a cached, non-empty ETag are needed.
bool KelvoImpl::addFeatureToggleEtag(RestRequest& request)
{
    if (!StringUtils::toBool(featureSetting(kEtagToggle))) {
        DOVRA_LOG_DEBUG("Feature toggle Etag is not enabled");
        return false;
    }
    const std::string etag = featureSetting(kelvo_settings::kEtag);
    if (etag.empty()) {
        DOVRA_LOG_DEBUG("No cached feature toggle Etag");
        return false;
    }
    // With this header, HTTP lets the server answer 304 without a body when its current ETag still
    // matches.
    request.headers["If-None-Match"] = etag;
    DOVRA_LOG_DEBUG("Cached feature toggle ETag value is: " + etag);
    return true;
}

// Requests ---------------------------------------------------------------------------------------------

void KelvoImpl::doInitialKelvoRegistration(const web::json::value& body, Completion completion, uint64_t session)
{
    // Stops the refresh timer's old schedule before the request goes out;
    // processRegistrationResponse starts it anew after a full answer.
    resetRefreshTimer();
    RestRequest request(HttpMethod::POST, kDeviceRegistrationService, "devices" + upstreamServicesQuery(), body, {},
                        {});
    request.endpoint = "doInitialKelvoRegistration";
    // The body is sent as given and without an ETag. The session travels with the callback so that
    // the answer can be matched to the registration that asked for it.
    mHttpRequestManager->submitRestRequest(
        request,
        [weakSelf = weak_from_this(), completion = std::move(completion), session](const RestResponse& response) {
            if (const auto self = weakSelf.lock()) {
                self->onInitialRegistrationAnswer(response, completion, session);
            }
        },
        dovra::source::location(__FILE__, __LINE__, "doInitialKelvoRegistration"));
}

void KelvoImpl::reRegisterKelvoWithServer(web::json::value body, Completion completion, uint64_t session)
{
    // Must come before the body is moved into the request. The parameter is a copy, so the merge
    // does not change the caller's value.
    applyExtraPayload(body);
    resetRefreshTimer();
    RestRequest request(HttpMethod::PUT, mMicroServices->getDeviceUrl(), upstreamServicesQuery(), std::move(body), {},
                        {});
    request.endpoint = "reRegisterKelvoWithServer";
    const bool sentEtag = addFeatureToggleEtag(request);
    // Shared, so that copies of the callback read the same timer; it is created just before the
    // request is submitted and read when the answer arrives.
    const auto duration = std::make_shared<dovra::duration_timer>();
    mHttpRequestManager->submitRestRequest(
        request,
        [weakSelf = weak_from_this(), completion = std::move(completion), sentEtag, duration,
         session](const RestResponse& response) {
            if (const auto self = weakSelf.lock()) {
                // Passes sentEtag along so that the handler can tell an expected 304 from one that
                // no ETag was sent for.
                self->onRenewalAnswer(response, sentEtag, duration->elapsedMs(), completion, session);
            }
        },
        dovra::source::location(__FILE__, __LINE__, "reRegisterKelvoWithServer"));
}

// Reads the existing registration without renewing it. No completion is taken: the outcome shows
// only in the state and the log.
void KelvoImpl::fetchConfiguration(uint64_t session)
{
    RestRequest request(HttpMethod::GET, mMicroServices->getDeviceUrl(), upstreamServicesQuery(),
                        web::json::value::null(), {}, {});
    request.endpoint = "fetchConfiguration";
    const bool sentEtag = addFeatureToggleEtag(request);
    mHttpRequestManager->submitRestRequest(
        request,
        [weakSelf = weak_from_this(), sentEtag, session](const RestResponse& response) {
            const auto self = weakSelf.lock();
            // An answer for a session that is no longer current is dropped here, before it can
            // overwrite the record of a newer one.
            if (!self || !self->isCurrent(session)) {
                return;
            }
            // Three outcomes: a JSON body replaces the record, a 304 to a request that sent an
            // ETag keeps it, and anything else is logged and leaves the state untouched.
            if (!response.errorHappened() && response.hasJson()) {
                DOVRA_LOG_DEBUG("Succesfully retrieved configuration for the existing KELVO registration.");
                self->processRegistrationResponse(response);
            } else if (sentEtag && response.httpStatusCode() == 304) {
                DOVRA_LOG_DEBUG("The existing KELVO registration is unchanged.");
                self->keepUnchangedRecord();
            } else {
                DOVRA_LOG_WARN("Failed to fetch config from KELVO.");
            }
        },
        dovra::source::location(__FILE__, __LINE__, "fetchConfiguration"));
}

// Answers ----------------------------------------------------------------------------------------------

void KelvoImpl::processRegistrationResponse(const RestResponse& response)
{
    // Has to be read before parseDeviceRecord, which can replace the user id; afterwards the old
    // one could no longer be compared.
    const dovra::guid previousUserId = getUserId();
    const web::json::value& body = response.json();
    clearPlantorEntitlements();
    parseFeatureToggles(body);
    parseDeviceRecord(body);
    storeFeatureToggleEtag(response);
    const dovra::guid currentUserId = getUserId();
    // Only a change from one known user to another is reported. Going from no user to A is a first
    // registration and stays silent, as does A to A; A to B notifies the warehouse.
    if (!previousUserId.isNull() && previousUserId != currentUserId) {
        const auto owner = core();
        // Either the core or the warehouse may already be gone, in which case the notice is
        // skipped and the rest of the answer is still handled.
        if (const auto warehouse = owner ? owner->getDataWarehouse().reference().lock() : nullptr) {
            warehouse->onUserChanged();
        }
    }
    mHadSuccessfulRegistration = true;
    startRefreshTimer(0);
}

// Turns the two entitlements off before the new answer is read, so a value left by an earlier
// registration does not outlive it. A key that is empty or already false is not written again.
void KelvoImpl::clearPlantorEntitlements()
{
    for (const char* key : {"plantor-uc", "plantor-ec"}) {
        const std::string value = featureSetting(key);
        if (!value.empty() && StringUtils::toBool(value)) {
            DOVRA_LOG_DEBUG(std::string("Clearing plantor entitlement [") + key + "]");
            setFeatureSetting(key, "false", true);
        }
    }
}

void KelvoImpl::parseFeatureToggles(const web::json::value& body)
{
    // An answer without features is accepted: the method returns and the device record is still
    // read.
    if (!body.is_object() || !body.has_field("features")) {
        return;
    }
    DOVRA_LOG_DEBUG("Parsing feature flags coming from KELVO.");
    const web::json::value& features = body.at("features");
    if (!features.is_object()) {
        return;
    }
    struct Group {
        const char* name;
        const char* line;
    };
    // Groups are visited in this fixed order. One that is absent is passed over, and
    // parseToggleList ignores one that is not an array.
    for (const Group& group : {Group{"user", "Parsing user toggles."}, Group{"developer", "Parsing developer toggles."},
                               Group{"entitlement", "Parsing entitlements."}}) {
        if (features.has_field(group.name)) {
            DOVRA_LOG_DEBUG(group.line);
            parseToggleList(features.at(group.name));
        }
    }
}

void KelvoImpl::parseToggleList(const web::json::value& list)
{
    if (!list.is_array()) {
        return;
    }
    for (const auto& entry : list.as_array()) {
        // A malformed entry is skipped instead of ending the loop, so the entries after it are
        // still checked. The type test also keeps as_string from throwing.
        if (!entry.is_object() || !entry.has_field("key") || !entry.at("key").is_string()) {
            continue;
        }
        const std::string key = entry.at("key").as_string();
        if (entry.has_field("val") && entry.at("val").is_string() && isDisallowed(key)) {
            // The value of such a key can be a credential: it is never written out.
            DOVRA_LOG_WARN("Disallowed KELVO value with key and value: " + key + "=<redacted>");
        }
    }
}

// webSocketUrl marks a body as a device record. Without it the method returns before anything is
// stored, and the earlier record stays in memory and in the settings.
void KelvoImpl::parseDeviceRecord(const web::json::value& body)
{
    if (!body.is_object() || !body.has_field("webSocketUrl")) {
        DOVRA_REPORT_FAILURE("false", "");
        return;
    }
    // Taken from the whole body, so the text in the settings keeps the developer toggles that
    // storeDevicesJson removes from the copy in memory.
    const std::string serialised = body.serialize();
    storeDevicesJson(body);
    const auto owner = core();
    if (const auto settings = owner ? owner->getFeatureSettingsManager() : nullptr) {
        settings->setToggle(kelvo_settings::kDevices, serialised, kelvo_settings::kUserSource, nullptr, true, TASK_URGENCY_HIGH);
    }
    // Reads the record back from memory, so storeDevicesJson has to run first.
    parseDeviceInfo(getDevicesJson());
}

void KelvoImpl::storeDevicesJson(const web::json::value& body)
{
    // Works on a copy, so erasing the developer group leaves the caller's answer intact. The field
    // tests come first because at and erase throw on a missing key.
    web::json::value copy = body;
    if (copy.is_object() && copy.has_field("features") && copy.at("features").is_object() &&
        copy.at("features").has_field("developer")) {
        copy["features"].erase("developer");
    }
    const std::string serialised = copy.serialize();
    // Taken only for the assignment; copying and serialising happen before it.
    std::lock_guard lock(mMutex);
    mDevices = serialised;
}

// Gives null both when no record is held and when the text does not parse. The error_code overload
// reports a bad text without throwing, and parseDeviceInfo ignores the null.
web::json::value KelvoImpl::getDevicesJson()
{
    std::string devices;
    {
        std::lock_guard lock(mMutex);
        devices = mDevices;
    }
    if (devices.empty()) {
        return web::json::value::null();
    }
    std::error_code error;
    const web::json::value parsed = web::json::value::parse(devices, error);
    return error ? web::json::value::null() : parsed;
}

void KelvoImpl::parseDeviceInfo(const web::json::value& record)
{
    if (!record.is_object()) {
        return;
    }
    const auto owner = core();
    // Fetched before mMutex is taken. It may be null; the user id is then kept in memory only.
    const auto warehouse = owner ? owner->getDataWarehouse().reference().lock() : nullptr;
    {
        std::lock_guard lock(mMutex);
        std::string url;
        if (JsonUtils::getString(record, "url", url)) {
            mMicroServices->setDeviceUrl(url);
        }
        dovra::guid userId;
        // A null id counts as missing, so an answer without a usable userId keeps the one already
        // known.
        if (JsonUtils::getGuid(record, "userId", userId) && !userId.isNull()) {
            mSelfUserId = userId;
            if (warehouse) {
                warehouse->setPreferenceValues({FeatureSettingEntry("selfUserId", userId.toString(),
                                                                    kPreferenceTypeCode, true)},
                                               nullptr, TASK_URGENCY_NORMAL);
            }
        } else if (mSelfUserId.isNull()) {
            DOVRA_ASSERT(!mSelfUserId.isNull());
        }
    }
    {
        // parseOrgIdLocked relies on the caller holding mMutex, as its name says.
        std::lock_guard lock(mMutex);
        parseOrgIdLocked(record);
        DOVRA_LOG_DEBUG("After parse: mSelfUserId:" + mSelfUserId.toString());
        mMicroServices->updateWebSocketUrl(record);
    }
    DOVRA_LOG_DEBUG("0 Org setting parsed out of KELVO response - save them now");
}

// The caller must hold mMutex. An answer without orgId leaves the earlier value in place.
void KelvoImpl::parseOrgIdLocked(const web::json::value& record)
{
    std::string orgId;
    if (JsonUtils::getString(record, "orgId", orgId)) {
        mOrgId = orgId;
        DOVRA_LOG_DEBUG("mOrgId is set: " + orgId);
    }
}

void KelvoImpl::storeFeatureToggleEtag(const RestResponse& response)
{
    const std::optional<std::string> etag = response.header("ETag");
    if (etag) {
        setFeatureSetting(kelvo_settings::kEtag, *etag, false);
        DOVRA_LOG_DEBUG("Recieved feature toggle eTag: " + *etag + " caching for next request");
    } else {
        // An answer without an ETag clears the cached one. Otherwise the next request would send
        // the tag of an older answer, and a 304 could then confirm a record that is no longer the
        // one held. The empty value makes addFeatureToggleEtag send no header.
        setFeatureSetting(kelvo_settings::kEtag, "", false);
        DOVRA_LOG_DEBUG("Recieved no feature toggle eTag.");
    }
}

} // namespace network
