// Device-management answers and cloud events as the inventory reporter takes them. The first byte
// chooses: even, an answer to a post (the next two bytes its HTTP status, the rest its body, JSON
// when it parses); odd, an event of the "tarsk" family for onNotification. An answer reaches the
// caller once, with a decimal duration and the status as its code; nothing escapes either entry.
#include "Services/Adapters/TarskAdapter/TarskAdapter.h"
#include "Services/Network/RestResponse.h"
#include "testing/FakeCoreFramework.h"

#include <cpprest/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class Listener : public ITarskAdapterCallback {
public:
    void onHotdeskSessionChanged() override { ++heard; }
    size_t heard = 0;
};

void answer(uint16_t status, const std::string& body)
{
    network::RestResponse response = network::RestResponse::fromText(status, "fuzz", body);
    try {
        response = network::RestResponse::fromJson(status, "fuzz", web::json::value::parse(body), false);
    } catch (const std::exception&) {
    }
    if (TarskAdapter::isThrottled(response)) {
        return;
    }
    int calls = 0;
    TarskAdapter::handleResult(response, [&](const std::string& duration, const std::string& peripherals,
                                             int32_t code) {
        ++calls;
        if (duration.empty() || duration.find_first_not_of("-0123456789") != std::string::npos) {
            std::abort();
        }
        if (code != response.statusOrErrorCode()) {
            std::abort();
        }
        if (!peripherals.empty()) {
            web::json::value::parse(peripherals); // what the plug-in receives is JSON text
        }
    });
    if (calls != 1) {
        std::abort();
    }
}

void event(const std::string& text)
{
    web::json::value value;
    try {
        value = web::json::value::parse(text);
    } catch (const std::exception&) {
        return;
    }
    static const auto core = std::make_shared<testing_support::FakeCoreFramework>();
    static const auto adapter = std::make_shared<TarskAdapter>(dovra::handle<ICoreFramework>(core));
    static const auto listener = [] {
        auto made = std::make_shared<Listener>();
        adapter->registerCallback(made);
        return made;
    }();
    const size_t before = listener->heard;
    adapter->onNotification(value, web::json::value::null(), network::NotificationDataSource::QuorelConnection,
                            "tarsk");
    if (listener->heard > before + 1) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    if (data[0] % 2 == 1) {
        event(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
        return 0;
    }
    if (size < 3) {
        return 0;
    }
    const auto status = static_cast<uint16_t>(data[1] << 8 | data[2]);
    answer(status, std::string(reinterpret_cast<const char*>(data) + 3, size - 3));
    return 0;
}
