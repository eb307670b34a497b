#pragma once

#include "Services/Network/NetworkManager.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/TaskManager.h"
#include "testing/FakeAuthenticationManager.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeMicroServices.h"
#include "testing/FakeNetworkComponents.h"
#include "testing/ManualScheduler.h"

#include <memory>
#include <string>
#include <vector>

namespace hub_testing {

using namespace testing_support;

// A network hub over faked components. Tasks queue on a manual scheduler unless the rig is made
// with the real pool; `journal` lists the components in the order the hub made them.
struct HubRig {
    explicit HubRig(bool realPool = false)
        : scheduler(realPool ? nullptr : std::make_shared<ManualScheduler>()),
          tasks(std::make_shared<network::TaskManager>("NetworkManager", scheduler))
    {
    }

    // Work still queued (a sign-out posted by the last handle, say) runs before the rig goes.
    ~HubRig()
    {
        hub.reset();
        drain();
    }
    HubRig(const HubRig&) = delete;
    HubRig& operator=(const HubRig&) = delete;

    std::shared_ptr<FakeCoreFramework> core = std::make_shared<FakeCoreFramework>();
    std::shared_ptr<CallJournal> journal = std::make_shared<CallJournal>();
    std::shared_ptr<FakeMicroServices> catalogue = std::make_shared<FakeMicroServices>();
    std::shared_ptr<FakeAuthenticationManager> auth = std::make_shared<FakeAuthenticationManager>();
    std::shared_ptr<FakeHttpRequestManager> http = std::make_shared<FakeHttpRequestManager>();
    std::shared_ptr<FakeKelvo> kelvo = std::make_shared<FakeKelvo>(journal);
    std::shared_ptr<FakeConnectivityChecker> checker;
    std::shared_ptr<FakeQuorelConnectionFactory> connections = std::make_shared<FakeQuorelConnectionFactory>();
    std::shared_ptr<ManualScheduler> scheduler;
    std::shared_ptr<network::TaskManager> tasks;
    // Leave the HTTP engine to the hub's own default (with the fakes around it).
    bool realHttp = false;
    bool nullHttp = false;
    std::shared_ptr<network::NetworkManager> hub;

    network::NetworkManagerFactories factories()
    {
        auto defaults = network::NetworkManagerFactories::defaults();
        network::NetworkManagerFactories made;
        made.microServices = [this](const std::shared_ptr<ICoreFramework>&) {
            journal->add("microServices");
            return catalogue;
        };
        made.proxyManager = [this, defaults](dovra::handle<ICoreFramework> handle,
                                             std::shared_ptr<network::ITaskManager> taskManager) {
            journal->add("proxyManager");
            return defaults.proxyManager(std::move(handle), std::move(taskManager));
        };
        made.authenticationManager = [this](network::NetworkManagerFactories::AuthenticationParts) {
            journal->add("authenticationManager");
            return auth;
        };
        made.httpRequestManager =
            [this, defaults](network::NetworkManagerFactories::HttpParts parts) -> std::shared_ptr<network::IHttpRequestManager> {
            journal->add("httpRequestManager");
            if (nullHttp) {
                return nullptr;
            }
            return realHttp ? defaults.httpRequestManager(std::move(parts)) : http;
        };
        made.kelvo = [this](dovra::handle<ICoreFramework>, std::shared_ptr<network::IHttpRequestManager>,
                            std::shared_ptr<network::IMicroServices>) {
            journal->add("kelvo");
            return kelvo;
        };
        made.handlerManager = [this](dovra::handle<ICoreFramework> handle) {
            journal->add("handlerManager");
            return std::make_shared<network::QuorelConnectionHandlerManager>(std::move(handle));
        };
        made.connectivityChecker = [this](dovra::handle<ICoreFramework> handle,
                                          std::shared_ptr<network::IHttpRequestManager> engine) {
            journal->add("connectivityChecker");
            checker = std::make_shared<FakeConnectivityChecker>(std::move(handle), std::move(engine));
            return checker;
        };
        made.connectionManager = [this](network::QuorelConnectionManagerType kind,
                                        network::QuorelConnectionManagerArgs args) {
            journal->add("connection:" + args.name);
            return connections->make(kind, std::move(args));
        };
        return made;
    }

    std::shared_ptr<network::NetworkManager> build(std::shared_ptr<network::IHttpRequestManager> given = nullptr)
    {
        hub = std::make_shared<network::NetworkManager>(core, std::move(given), tasks, factories());
        hub->setLogoutWaits({20, 20, 20});
        return hub;
    }

    std::shared_ptr<network::NetworkManager> buildAndInit()
    {
        build();
        hub->initComponent();
        return hub;
    }

    // The first connection manager made (the main one, after initComponent).
    std::shared_ptr<FakeQuorelConnectionManager> manager(size_t index = 0) { return connections->made().at(index); }

    int drain() { return scheduler ? scheduler->drain() : 0; }
};

} // namespace hub_testing
