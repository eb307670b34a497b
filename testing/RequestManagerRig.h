#pragma once

#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/RequestHooks.h"
#include "testing/FakeAuthenticationManager.h"
#include "testing/FakeMicroServices.h"
#include "testing/FakeTimerManager.h"
#include "testing/LibraryLetGo.h"
#include "testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace testing_support {

// A real request manager over fakes of its neighbours: no proxy from the environment, 127.0.0.1
// counted as the cloud's own host, refreshes answered when the test says so, a manual timer.
//
// The rig notes every request the manager hands the REST library through the send slots, and its
// end waits until the library has let go of each: a test whose last step is a completion, a failed
// one above all, leaves nothing of the exchange queued for the program's exit (LibraryLetGo.h).
// A test that puts its own function in a send slot takes that slot's requests out of this count.
// The rig also holds the manager to never handing the library a cancellation token: the library's
// own cancellation closes the socket under its reads (Services/Network/ExchangeCancel.h).
struct RequestManagerRig {
    RequestManagerRig()
    {
        environment.unset("https_proxy");
        environment.unset("http_proxy");
        environment.unset("no_proxy");
        catalogue->addCloudHost("127.0.0.1");
        noteSentRequests();
        manager = std::make_shared<network::HttpRequestManager>(catalogue, proxies, authentication, timers,
                                                                "Varen Perivox");
    }

    ~RequestManagerRig()
    {
        network::sendRestRequestHook.reset();
        network::sendDataTransferRequestHook.reset();
        network::sendRawRequestHook.reset();
        network::sendUploadRequestHook.reset();
        manager.reset();
        std::vector<web::http::http_request> requests;
        {
            std::lock_guard lock(sent->mutex);
            requests.swap(sent->requests);
        }
        for (const auto& request : requests) {
            EXPECT_TRUE(libraryLetGo(request)) << "the REST library still holds a request the manager sent";
        }
    }

    RequestManagerRig(const RequestManagerRig&) = delete;
    RequestManagerRig& operator=(const RequestManagerRig&) = delete;

    struct SentRequests {
        std::mutex mutex;
        std::vector<web::http::http_request> requests; // guarded by mutex

        // A request sent again (a retry, a refreshed authorization) is noted once.
        void add(const web::http::http_request& request)
        {
            std::lock_guard lock(mutex);
            for (const auto& noted : requests) {
                if (noted._get_impl() == request._get_impl()) {
                    return;
                }
            }
            requests.push_back(request);
        }
    };

    ScopedEnvironment environment;
    std::shared_ptr<FakeMicroServices> catalogue = std::make_shared<FakeMicroServices>();
    std::shared_ptr<FakeAuthenticationManager> authentication = std::make_shared<FakeAuthenticationManager>();
    std::shared_ptr<FakeTimerManager> timers = std::make_shared<FakeTimerManager>();
    std::shared_ptr<network::ProxyManager> proxies =
        std::make_shared<network::ProxyManager>(dovra::handle<ICoreFramework>(), nullptr, nullptr);
    std::shared_ptr<SentRequests> sent = std::make_shared<SentRequests>();
    std::shared_ptr<network::HttpRequestManager> manager;

private:
    void noteSentRequests()
    {
        network::sendRestRequestHook.set([sent = sent](network::HttpClientPtr client, web::http::http_request& request,
                                                       network::TokenSourcePtr tokens, network::HttpRequest& record,
                                                       network::ResponseCompletion completion) {
            sent->add(request);
            EXPECT_EQ(tokens, nullptr) << "a REST call sent with the library's cancellation token";
            network::sendRestRequestHook.defaultFunction()(std::move(client), request, std::move(tokens), record,
                                                           std::move(completion));
        });
        network::sendDataTransferRequestHook.set(
            [sent = sent](network::HttpClientPtr client, web::http::http_request& request, network::TokenSourcePtr tokens,
                          network::DataTransferRequest& record, network::ResponseCompletion completion) {
                sent->add(request);
                EXPECT_EQ(tokens, nullptr) << "a download sent with the library's cancellation token";
                network::sendDataTransferRequestHook.defaultFunction()(std::move(client), request, std::move(tokens),
                                                                       record, std::move(completion));
            });
        network::sendRawRequestHook.set([sent = sent](network::HttpClientPtr client, web::http::http_request& request,
                                                      network::TokenSourcePtr tokens,
                                                      network::ResponseCompletion completion) {
            sent->add(request);
            EXPECT_EQ(tokens, nullptr) << "a raw request sent with the library's cancellation token";
            network::sendRawRequestHook.defaultFunction()(std::move(client), request, std::move(tokens),
                                                          std::move(completion));
        });
        network::sendUploadRequestHook.set([sent = sent](network::HttpClientPtr client, web::http::http_request& request,
                                                         network::ResponseCompletion completion) {
            sent->add(request);
            network::sendUploadRequestHook.defaultFunction()(std::move(client), request, std::move(completion));
        });
    }
};

} // namespace testing_support
