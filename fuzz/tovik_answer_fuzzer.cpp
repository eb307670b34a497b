// Device-control answers and events as the adapter reads them: the bytes are a JSON text handed to
// the binding, presence and personal-devices readers, and to the event handler both as the event
// itself and as its "data". None may throw or read out of bounds.
#include "Services/Adapters/TovikAdapter/TovikAdapter.h"
#include "testing/NeutralNetworkManager.h"

#include <cpprest/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

class CountingListener : public ITovikAdapterCallback {
public:
    void onTovikSpaceUpdated(const std::string& spaceUrl) override { seen += spaceUrl.size(); }
    void onTovikConfigChanged(const std::string& deviceUrl) override { seen += deviceUrl.size(); }
    size_t seen = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto hub = std::make_shared<testing_support::NeutralNetworkManager>();
    static const auto adapter = std::make_shared<TovikAdapter>(dovra::handle<network::INetworkManager>(hub));
    static const auto listener = [] {
        auto made = std::make_shared<CountingListener>();
        adapter->registerCallback(made);
        return made;
    }();

    web::json::value body;
    try {
        body = web::json::value::parse(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0;
    }
    (void)transport::readBinding(body);
    (void)transport::readConnectionStatus(body);
    (void)transport::readPersonalDevices(body);

    const web::json::value extra = web::json::value::null();
    adapter->onNotification(body, extra, network::NotificationDataSource::QuorelConnection, "tovik");
    web::json::value wrapped = web::json::value::object();
    wrapped["data"] = body;
    adapter->onNotification(wrapped, extra, network::NotificationDataSource::QuorelConnection, "tovik");
    return 0;
}
