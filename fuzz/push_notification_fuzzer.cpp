// Pushed notification texts as the network hub takes them: parsed, held back or processed, typed
// and routed. The first byte says whether the user holds valid tokens (held back texts are then
// released); the rest is the text. Nothing may escape the hub, and every text ends processed or
// dropped.
#include "Services/Network/NetworkManager.h"
#include "Services/Network/TaskManager.h"
#include "testing/FakeAuthenticationManager.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeMicroServices.h"
#include "testing/FakeNetworkComponents.h"
#include "testing/ManualScheduler.h"

#include <cpprest/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

// Drives a real NetworkManager, surrounded by fakes, with one pushed text per input. Hub wires the
// manager to a task manager on a manual scheduler, and the entry point drains that scheduler
// before it returns. The one Hub serves the whole run, so whatever state an input leaves in the
// manager is there for the next. The listener, registered for several event names, reads the extra
// value on each delivery.
class Listener : public network::INetworkManagerCallback {
public:
    void onNotification(const web::json::value&, const web::json::value& extra, network::NotificationDataSource,
                        const std::string&) override
    {
        heard += extra.is_null() ? 1 : 2;
    }
    size_t heard = 0;
};

struct Hub {
    Hub()
    {
        // Starts from the default factories and replaces four before the manager is built. Two
        // lambdas capture this, which works because the members are initialised before the
        // constructor body runs and the Hub, made once with new, is neither moved nor deleted.
        network::NetworkManagerFactories factories = network::NetworkManagerFactories::defaults();
        factories.microServices = [this](const std::shared_ptr<ICoreFramework>&) { return catalogue; };
        factories.authenticationManager = [this](network::NetworkManagerFactories::AuthenticationParts) {
            return auth;
        };
        factories.kelvo = [](auto&&...) { return std::make_shared<testing_support::FakeKelvo>(); };
        factories.connectionManager = [](network::QuorelConnectionManagerType kind,
                                         network::QuorelConnectionManagerArgs args) {
            return std::make_shared<testing_support::FakeQuorelConnectionManager>(kind, std::move(args));
        };
        hub = std::make_shared<network::NetworkManager>(core, http, tasks, factories);
        hub->initComponent();
        hub->registerCallbackForEvent(listener, {"", "tovik", "tarsk", "vossik", "conversation"}, false);
    }

    std::shared_ptr<testing_support::FakeCoreFramework> core = std::make_shared<testing_support::FakeCoreFramework>();
    std::shared_ptr<testing_support::FakeMicroServices> catalogue =
        std::make_shared<testing_support::FakeMicroServices>();
    std::shared_ptr<testing_support::FakeAuthenticationManager> auth =
        std::make_shared<testing_support::FakeAuthenticationManager>();
    std::shared_ptr<testing_support::FakeHttpRequestManager> http =
        std::make_shared<testing_support::FakeHttpRequestManager>();
    // Members are initialised in declaration order and tasks is built from scheduler, so scheduler
    // must stay above it.
    std::shared_ptr<testing_support::ManualScheduler> scheduler = std::make_shared<testing_support::ManualScheduler>();
    std::shared_ptr<network::TaskManager> tasks = std::make_shared<network::TaskManager>("NetworkManager", scheduler);
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
    std::shared_ptr<network::NetworkManager> hub;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Hub* rig = new Hub();
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The same byte sets both the token state and the source, so they are tied: 6 gives valid
    // tokens with source 2, 7 gives no valid tokens with source 3.
    rig->auth->validTokens = data[0] % 2 == 0;
    rig->hub->onPushNotification(static_cast<network::NotificationDataSource>(data[0] % 4), text);
    // The tokens must count as valid before the event is raised, or a text held back under an odd
    // first byte would still meet the state that held it.
    rig->auth->validTokens = true;
    rig->hub->onNetworkEvent(NetworkEventArgs::UserAuthenticated);
    rig->scheduler->drain();
    return 0;
}
