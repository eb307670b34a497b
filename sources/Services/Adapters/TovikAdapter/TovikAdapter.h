/*
 * Sends device-control operations to the network hub as REST requests, and passes the hub's
 * "tovik" events on to the registered listeners. The two directions are separate: events arrive
 * once initialize() has subscribed the adapter, while an operation goes to the hub directly. An
 * operation does not wait for its answer; its callback runs when the hub delivers the response,
 * provided the adapter is still alive. Placeholder operations send nothing and do not call back.
 * Apart from the listeners, the adapter keeps no state between calls, so the operations can be
 * const.
 */
#pragma once

#include "Services/Adapters/TovikAdapter/ITovikAdapter.h"
#include "Utilities/Handle.h"

#include <memory>
#include <string>

namespace network {
// Forward declarations are enough here, because submit() and Completion name these types only by
// reference.
struct RestRequest;
class RestResponse;
} // namespace network

// Always made with make-shared: the hub holds the adapter weakly, and every request keeps a weak
// reference, so an answer that arrives after the adapter is gone calls nothing. No lock of its own:
// its one member is set by the constructor, its listeners are guarded by NotificationHelper.
class TovikAdapter : public ITovikAdapter, public std::enable_shared_from_this<TovikAdapter> {
public:
    // Subscribing is left to initialize(): the hub needs a weak reference to this object, and none
    // can be had until the constructor has finished and a shared_ptr owns the adapter.
    explicit TovikAdapter(dovra::handle<network::INetworkManager> networkManager);

    // The accessories manager's factory.
    static std::shared_ptr<ITovikAdapter> make(dovra::handle<network::INetworkManager> networkManager);

    // Subscribes to the hub's "tovik" events. Throws dovra::expired_reference_exception when the
    // hub is gone.
    void initialize() override;

    // Acts on `event` only when its "data" object has an "eventType" string that equals a known
    // type, case included; other shapes are dropped without a warning. A missing URL still reaches
    // the listeners, as an empty string. An exception from a listener is caught and logged, and
    // ends the walk for that event.
    void onNotification(const web::json::value& event, const web::json::value& extra,
                        network::NotificationDataSource source, const std::string& eventType) override;

    void bind(const std::string& baseUrl, const std::string& spaceId, transport::TovikBindingRequest request,
              BindCallback callback) const override;
    void unbind(const std::string& baseUrl, const std::string& bindingUrl, const std::string& kmsMessage,
                UnbindCallback callback) const override;
    void videoMute(const std::string& baseUrl, const std::string& spaceId, ActionCallback callback) const override;
    void videoUnMute(const std::string& baseUrl, const std::string& spaceId, ActionCallback callback) const override;
    // When the hub is gone this throws dovra::expired_reference_exception to the caller instead of
    // reporting through the callback.
    void mute(const std::string& baseUrl, const std::string& spaceId, ActionCallback callback) const override;
    void unMute(const std::string& baseUrl, const std::string& spaceId, ActionCallback callback) const override;
    // A relative step: it goes out as a single request, with no earlier read of the current level,
    // and the adapter remembers no volume.
    void increaseVolume(const std::string& baseUrl, const std::string& spaceId,
                        ActionCallback callback) const override;
    void decreaseVolume(const std::string& baseUrl, const std::string& spaceId,
                        ActionCallback callback) const override;
    void setVolume(const std::string& baseUrl, const std::string& spaceId, int level,
                   ActionCallback callback) const override;
    void getTovikSpaces(const std::string& baseUrl, SpacesCallback callback) const override;
    // A placeholder: it writes a log line, sends no request and does not run the callback, so a
    // caller must not wait for an answer.
    void getSpaceDocument(const std::string& baseUrl, const std::string& spaceId,
                          PlaceholderCallback callback) const override;
    void getSpaceDocumentFromLink(const std::string& link, PlaceholderCallback callback) const override;
    void sendOccupation(const std::string& baseUrl, const std::string& spaceId, const std::string& occupation,
                        PlaceholderCallback callback) const override;
    void sendManualOccupation(const std::string& baseUrl, const std::string& spaceId,
                              PlaceholderCallback callback) const override;
    void reservedRequest1(const std::string& first, const std::string& second, const std::string& third,
                          PlaceholderCallback callback) const override;
    void reservedRequest2(const std::string& first, const std::string& second,
                          PlaceholderCallback callback) const override;
    void reservedRequest3(const std::string& first, const std::string& second, const std::string& third,
                          PlaceholderCallback callback) const override;
    void reservedRequest4(const std::string& first, const std::string& second,
                          PlaceholderCallback callback) const override;
    void requestTarskDeviceStatus(const std::string& baseUrl, const dovra::guid& accountId,
                                  const dovra::guid& organizationId, StatusCallback callback) const override;
    void getNearbySpaces(const std::string& baseUrl, const std::string& location,
                         PlaceholderCallback callback) const override;
    void reservedRequest5(const std::string& first, const std::string& second,
                          PlaceholderCallback callback) const override;
    void reservedRequest6(const std::string& first, const std::string& second,
                          PlaceholderCallback callback) const override;
    void reservedRequest7(const std::string& first, const std::string& second, const std::string& third,
                          PlaceholderCallback callback) const override;
    void getPersonalDevices(const dovra::guid& userId, const std::u16string& organizationId,
                            PersonalDevicesCallback callback) const override;
    // Same query as the overload above, for callers that hold the organization id as a guid.
    void getPersonalDevices(const dovra::guid& userId, const dovra::guid& organizationId,
                            PersonalDevicesCallback callback) const override;

    // Static, so a status can be mapped without an adapter or a hub.
    static BindCallbackResult bindResultOf(uint16_t status);
    static TARSKCallbackResult tarskResultOf(uint16_t status);

private:
    using Completion = std::function<void(const network::RestResponse&)>;

    // Hands the request to the hub; the completion runs only while the adapter lives, after the
    // response line (`responseLog` and the status) was written. An empty `responseLog` writes none.
    void submit(const network::RestRequest& request, const char* responseLog, Completion completion,
                const dovra::source::location& location) const;
    // Shared by operations that answer through an ActionCallback; they differ in `tail`, `body`
    // and `responseLog`. `location` is passed in so that it can name the calling operation rather
    // than this helper.
    void action(const std::string& baseUrl, const std::string& spaceId, const std::string& tail,
                const web::json::value& body, const char* responseLog, ActionCallback callback,
                const dovra::source::location& location) const;
    // Takes the organization as ready text, which lets both getPersonalDevices() overloads share
    // one path.
    void personalDevices(const dovra::guid& userId, const std::string& organizationSegment,
                         PersonalDevicesCallback callback) const;

    // Does not keep the hub alive: once its owners let go, using the handle throws.
    const dovra::handle<network::INetworkManager> mNetworkManager;
};
