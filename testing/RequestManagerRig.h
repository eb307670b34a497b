#pragma once

#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/ProxyManager.h"
#include "testing/FakeAuthenticationManager.h"
#include "testing/FakeMicroServices.h"
#include "testing/FakeTimerManager.h"
#include "testing/ScopedEnvironment.h"

#include <memory>

namespace testing_support {

// A real request manager over fakes of its neighbours: no proxy from the environment, 127.0.0.1
// counted as the cloud's own host, refreshes answered when the test says so, a manual timer.
struct RequestManagerRig {
    RequestManagerRig()
    {
        environment.unset("https_proxy");
        environment.unset("http_proxy");
        environment.unset("no_proxy");
        catalogue->addCloudHost("127.0.0.1");
        manager = std::make_shared<network::HttpRequestManager>(catalogue, proxies, authentication, timers,
                                                                "Varen Perivox");
    }

    ScopedEnvironment environment;
    std::shared_ptr<FakeMicroServices> catalogue = std::make_shared<FakeMicroServices>();
    std::shared_ptr<FakeAuthenticationManager> authentication = std::make_shared<FakeAuthenticationManager>();
    std::shared_ptr<FakeTimerManager> timers = std::make_shared<FakeTimerManager>();
    std::shared_ptr<network::ProxyManager> proxies =
        std::make_shared<network::ProxyManager>(dovra::handle<ICoreFramework>(), nullptr, nullptr);
    std::shared_ptr<network::HttpRequestManager> manager;
};

} // namespace testing_support
