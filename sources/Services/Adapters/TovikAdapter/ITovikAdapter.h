/*
 * Declares the contract between callers that control shared spaces and the adapter that talks to
 * the service. Requests go out through the methods below, and their outcome comes back through a
 * callback as a result code, with data where the request has some. Cloud events take the other
 * way: they enter through the INetworkManagerCallback base and leave through the
 * NotificationHelper base to registered ITovikAdapterCallback listeners. Events flow after
 * initialize has subscribed the adapter, while requests do not depend on that call.
 */
#pragma once

// The cloud device-control adapter: requests against the device-control service for shared spaces
// and the devices in them, and the device-control events of the cloud event channel, passed on to
// its listeners.

#include "Services/Adapters/TovikAdapter/TovikRecords.h"
#include "Services/Network/INetworkManager.h"
#include "Utilities/Guid.h"
#include "Utilities/NotificationHelper.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Both handlers get the URL as the event carried it, or empty text when the event has no such
// string member, so a listener must cope with an empty URL.
class ITovikAdapterCallback {
public:
    // Called on the thread that delivered the cloud event.
    virtual void onTovikSpaceUpdated(const std::string& spaceUrl) = 0;
    // The empty body makes this handler optional; a listener interested in spaces alone overrides
    // just the other one.
    virtual void onTovikConfigChanged(const std::string& deviceUrl) {}
    virtual ~ITovikAdapterCallback() = default;
};

// Every request answers its callback once: on the thread that delivers the HTTP answer, or before
// it returns when it refuses its arguments. The placeholders send nothing and never answer.
// `baseUrl` is the caller's; the adapter neither checks nor looks it up.
class ITovikAdapter : public network::INetworkManagerCallback, public NotificationHelper<ITovikAdapterCallback> {
public:
    // Outcome of the space and device status requests. A status without an entry of its own ends
    // as OtherFailure, so 500 gives 11.
    enum BindCallbackResult : int32_t {
        Success = 0,
        BadRequest = 1, // also: arguments refused before anything was sent
        Unauthorized = 2,
        Forbidden = 3,
        NotFound = 4,
        Conflict = 5,
        TooManyRequests = 6,
        OtherFailure = 11,
    };
    // Outcome of the personal device requests, with fewer cases than BindCallbackResult. The
    // numbers of the two do not match beyond 3: 4 is NotFound there and TarskOtherFailure here, so
    // do not cast between them.
    enum TARSKCallbackResult : int32_t {
        TarskSuccess = 0,
        TarskBadRequest = 1,
        TarskUnauthorized = 2,
        TarskForbidden = 3,
        TarskOtherFailure = 4,
    };
    struct callbackResponse {
        // Holds a BindCallbackResult value as a plain integer.
        int32_t result = Success;
        // The answer's tracking id when the exchange failed; empty otherwise.
        std::string trackingId;
    };

    using BindCallback = std::function<void(callbackResponse, const transport::TovikBindingResponse&)>;
    using UnbindCallback = std::function<void(callbackResponse)>;
    using ActionCallback = std::function<void(BindCallbackResult)>;
    using SpacesCallback = std::function<void(BindCallbackResult, const transport::TovikSpaceDocumentResponse&)>;
    using StatusCallback = std::function<void(BindCallbackResult, const std::string& connectionStatus)>;
    using PersonalDevicesCallback =
        std::function<void(TARSKCallbackResult, const std::vector<transport::PersonalDeviceResponse>&)>;
    // The placeholders' callbacks are never called.
    using PlaceholderCallback = std::function<void(BindCallbackResult)>;

    ~ITovikAdapter() override = default;

    // Subscribes the adapter to the hub's device-control events; called once by its owner.
    virtual void initialize() = 0;

    // The space id and the request's conversationUrl and kmsMessage must not be empty, otherwise
    // the callback gets BadRequest before this returns.
    virtual void bind(const std::string& baseUrl, const std::string& spaceId, transport::TovikBindingRequest request,
                      BindCallback callback) const = 0;
    // Just the path of bindingUrl from "/spaces/" on is used; the host comes from baseUrl.
    virtual void unbind(const std::string& baseUrl, const std::string& bindingUrl, const std::string& kmsMessage,
                        UnbindCallback callback) const = 0;
    // Both video requests refuse with BadRequest and send nothing.
    virtual void videoMute(const std::string& baseUrl, const std::string& spaceId, ActionCallback callback) const = 0;
    virtual void videoUnMute(const std::string& baseUrl, const std::string& spaceId,
                             ActionCallback callback) const = 0;
    virtual void mute(const std::string& baseUrl, const std::string& spaceId, ActionCallback callback) const = 0;
    virtual void unMute(const std::string& baseUrl, const std::string& spaceId, ActionCallback callback) const = 0;
    virtual void increaseVolume(const std::string& baseUrl, const std::string& spaceId,
                                ActionCallback callback) const = 0;
    virtual void decreaseVolume(const std::string& baseUrl, const std::string& spaceId,
                                ActionCallback callback) const = 0;
    // The level is passed on without a range check, so limits are up to the caller.
    virtual void setVolume(const std::string& baseUrl, const std::string& spaceId, int level,
                           ActionCallback callback) const = 0;
    // On success the callback gets the service's JSON document unparsed into fields; on failure
    // the response is empty, so look at the result first.
    virtual void getTovikSpaces(const std::string& baseUrl, SpacesCallback callback) const = 0;
    virtual void getSpaceDocument(const std::string& baseUrl, const std::string& spaceId,
                                  PlaceholderCallback callback) const = 0;
    virtual void getSpaceDocumentFromLink(const std::string& link, PlaceholderCallback callback) const = 0;
    virtual void sendOccupation(const std::string& baseUrl, const std::string& spaceId, const std::string& occupation,
                                PlaceholderCallback callback) const = 0;
    virtual void sendManualOccupation(const std::string& baseUrl, const std::string& spaceId,
                                      PlaceholderCallback callback) const = 0;
    virtual void reservedRequest1(const std::string& first, const std::string& second, const std::string& third,
                                  PlaceholderCallback callback) const = 0;
    virtual void reservedRequest2(const std::string& first, const std::string& second,
                                  PlaceholderCallback callback) const = 0;
    virtual void reservedRequest3(const std::string& first, const std::string& second, const std::string& third,
                                  PlaceholderCallback callback) const = 0;
    virtual void reservedRequest4(const std::string& first, const std::string& second,
                                  PlaceholderCallback callback) const = 0;
    // The account comes before the organization. Both are guids, so swapped arguments still
    // compile. On failure the status text is "UNKNOWN".
    virtual void requestTarskDeviceStatus(const std::string& baseUrl, const dovra::guid& accountId,
                                          const dovra::guid& organizationId, StatusCallback callback) const = 0;
    virtual void getNearbySpaces(const std::string& baseUrl, const std::string& location,
                                 PlaceholderCallback callback) const = 0;
    virtual void reservedRequest5(const std::string& first, const std::string& second,
                                  PlaceholderCallback callback) const = 0;
    virtual void reservedRequest6(const std::string& first, const std::string& second,
                                  PlaceholderCallback callback) const = 0;
    virtual void reservedRequest7(const std::string& first, const std::string& second, const std::string& third,
                                  PlaceholderCallback callback) const = 0;
    // For an organization id held as text; it is percent-encoded before it enters the request
    // path. Neither overload takes a base URL, since the request names its service by number.
    virtual void getPersonalDevices(const dovra::guid& userId, const std::u16string& organizationId,
                                    PersonalDevicesCallback callback) const = 0;
    virtual void getPersonalDevices(const dovra::guid& userId, const dovra::guid& organizationId,
                                    PersonalDevicesCallback callback) const = 0;
};
