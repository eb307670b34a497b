/*
 * Lets sign-in code run either against a real network hub or against one that answers nothing by
 * itself. In HubRig a request goes through the hub to a loopback HTTPS server, whose handler asks
 * the reply a test has set; catalogue fetches take the same way, because CatalogueOverHttp sends
 * them back through the hub. HoldingHub instead stores the completions it is given until a test
 * calls them or answerAll(). Answers gathers results behind a mutex, so they may arrive on another
 * thread than the one that waits.
 */
#pragma once

#include "Services/Network/BearerKinds.h"
#include "Services/Network/NetworkManager.h"
#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Services/Network/TaskManager.h"
#include "testing/Eventually.h"
#include "testing/FakeAuthenticationManager.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeMicroServices.h"
#include "testing/FakeNetworkComponents.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/NeutralNetworkManager.h"
#include "testing/TestCertificates.h"
#include "Utilities/Result.h"

#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace signin_testing {

using namespace testing_support;

// The body goes out as given and is not checked to be JSON, and the content type can be replaced,
// so a reply may claim one thing and hold another.
inline CannedReply jsonReply(uint16_t status, std::string body, std::string contentType = "application/json")
{
    CannedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", std::move(contentType)}};
    reply.body = std::move(body);
    return reply;
}

// A catalogue whose sign-in fetches are real GETs through the hub to `fetchUrl`, so a fetch fails
// the way a real one does (refused connection, unknown authority) and answers are the server's.
class CatalogueOverHttp : public FakeMicroServices {
public:
    // Separate from construction because the hub is built with this catalogue and so exists only
    // later. The hub is kept weakly, so the catalogue does not prolong its life.
    void setFetch(std::weak_ptr<network::INetworkManager> hub, std::string url)
    {
        std::lock_guard lock(mFetchMutex);
        mHub = std::move(hub);
        mFetchUrl = std::move(url);
    }

    void fetchMicroServices(FetchCompletion completion, network::CatalogType kind, const std::string& text) override
    {
        // The base class is handed no completion, so the caller's one can only be answered by the
        // exchange below.
        FakeMicroServices::fetchMicroServices(nullptr, kind, text);
        std::shared_ptr<network::INetworkManager> hub;
        std::string url;
        {
            // Hub and URL are copied out and the lock is released before the request is sent, so a
            // completion that calls setFetch() or fetches again does not block on a mutex its own
            // thread holds.
            std::lock_guard lock(mFetchMutex);
            hub = mHub.lock();
            url = mFetchUrl;
        }
        // With no hub set, or one already destroyed, nothing is sent and the completion is not
        // called.
        if (!hub) {
            return;
        }
        network::RestRequest request(network::HttpMethod::GET, url, "/signin-catalog", web::json::value::null(), {},
                                     {});
        request.tokenType = network::kNoCredentialsTokenType;
        hub->httpRestRequest(
            request,
            [completion](const network::RestResponse& response) {
                // An answer without JSON reaches the completion as a null value; the Result made
                // from the response is passed beside it either way.
                const web::json::value body = response.hasJson() ? response.json() : web::json::value::null();
                if (completion) {
                    completion(body, dovra::Result(response));
                }
            },
            DOVRA_SOURCE_LOCATION);
    }

private:
    std::mutex mFetchMutex;
    std::weak_ptr<network::INetworkManager> mHub; // guarded by mFetchMutex
    std::string mFetchUrl;                        // guarded by mFetchMutex
};

// The network hub with its real request and proxy managers in front of a loopback HTTPS server
// that every sign-in service type (37, 46, 48, 50, 62) maps to. The server answers with `reply`.
struct HubRig {
    explicit HubRig(std::shared_ptr<FakeCoreFramework> given = nullptr)
        : core(given ? std::move(given) : std::make_shared<FakeCoreFramework>())
    {
        // The server's certificate comes from this authority, so without the trust the hub's TLS
        // connections to it would be refused.
        authority.trustForThisTest();
        server = LoopbackHttpServer::tls(authority, ServerCertificate::Valid);
        server->setHandler([this](const RecordedRequest& request) { return answerFor(request); });
        for (const int32_t type : {37, 46, 48, 50, 62}) {
            catalogue->setServiceUrl(type, server->url());
        }
        auto factories = network::NetworkManagerFactories::defaults();
        // The factories return the rig's own fakes, so what a test sets on catalogue, auth or
        // kelvo acts on the very objects the hub was given.
        factories.microServices = [this](const std::shared_ptr<ICoreFramework>&) { return catalogue; };
        factories.authenticationManager = [this](network::NetworkManagerFactories::AuthenticationParts) {
            return auth;
        };
        // The device registration has tests of its own against a registration server; here a
        // sign-in stands on the authentication, which a registration failure would hide.
        factories.kelvo = [this](dovra::handle<ICoreFramework>, std::shared_ptr<network::IHttpRequestManager>,
                                 std::shared_ptr<network::IMicroServices>) { return kelvo; };
        factories.connectivityChecker = [](dovra::handle<ICoreFramework> handle,
                                           std::shared_ptr<network::IHttpRequestManager> engine) {
            return std::make_shared<FakeConnectivityChecker>(std::move(handle), std::move(engine));
        };
        hub = std::make_shared<network::NetworkManager>(core, nullptr, tasks, std::move(factories));
        hub->initComponent();
        core->setNetworkManager(hub);
        // Last, since it needs both the finished hub and the server's URL; a fetch before this
        // line would find no hub and end unanswered.
        catalogue->setFetch(hub, server->url());
    }
    // Stopped as the program's core stops it: calls still under way are cancelled and waited for,
    // so none of them ends while the process exits.
    ~HubRig()
    {
        if (hub) {
            hub->stop(std::chrono::seconds(30));
        }
        // The handler uses mutex and reply, which are declared after server and therefore
        // destroyed before it. Emptying it keeps later requests from reaching members that are
        // gone.
        server->setHandler({});
    }
    // The server handler and the factories capture this, so a rig has to stay at the address where
    // it was made.
    HubRig(const HubRig&) = delete;
    HubRig& operator=(const HubRig&) = delete;

    // Takes effect from the next request on; a request that has already copied the earlier handler
    // is still answered by that one.
    void setReply(std::function<CannedReply(const RecordedRequest&)> handler)
    {
        std::lock_guard lock(mutex);
        reply = std::move(handler);
    }
    void setReply(uint16_t status, std::string body)
    {
        setReply([status, body](const RecordedRequest&) { return jsonReply(status, body); });
    }

    // The handler is copied under the lock and called outside it, so it may call setReply()
    // itself, or block, without holding up other requests. Until a reply is set, each request gets
    // status 200 with an empty JSON object.
    CannedReply answerFor(const RecordedRequest& request)
    {
        std::function<CannedReply(const RecordedRequest&)> current;
        {
            std::lock_guard lock(mutex);
            current = reply;
        }
        return current ? current(request) : jsonReply(200, "{}");
    }

    std::shared_ptr<FakeCoreFramework> core;
    TestCertificateAuthority authority;
    std::unique_ptr<LoopbackHttpServer> server;
    std::shared_ptr<CatalogueOverHttp> catalogue = std::make_shared<CatalogueOverHttp>();
    std::shared_ptr<FakeAuthenticationManager> auth = std::make_shared<FakeAuthenticationManager>();
    std::shared_ptr<FakeKelvo> kelvo = std::make_shared<FakeKelvo>();
    std::shared_ptr<network::TaskManager> tasks = std::make_shared<network::TaskManager>("NetworkManager", nullptr);
    std::shared_ptr<network::NetworkManager> hub;
    std::mutex mutex;
    std::function<CannedReply(const RecordedRequest&)> reply; // guarded by mutex
};

// Collects the answers a completion receives.
template <typename Record>
class Answers {
public:
    // The function shares ownership of the state, so an answer that comes after this object is
    // gone is still stored in live memory.
    std::function<void(const Record&)> completion()
    {
        return [state = mState](const Record& record) {
            std::lock_guard lock(state->mutex);
            state->records.push_back(record);
        };
    }
    // Waits for the first answer.
    Record wait() const
    {
        // The lock is taken anew for each check and released in between, which lets the answering
        // thread add its record.
        const bool arrived = eventually([&] {
            std::lock_guard lock(mState->mutex);
            return !mState->records.empty();
        });
        std::lock_guard lock(mState->mutex);
        // A timeout is recorded as a test failure but does not stop the test: the caller goes on
        // with a default Record, which therefore must be default-constructible.
        if (!arrived) {
            ADD_FAILURE() << "no answer arrived";
            return Record{};
        }
        // The record stays in the list, so waiting again returns the same first answer even when
        // three have come; count() shows the others.
        return mState->records.front();
    }
    // Does not wait, so a second answer still on its way is not counted.
    size_t count() const
    {
        std::lock_guard lock(mState->mutex);
        return mState->records.size();
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<Record> records;
    };
    std::shared_ptr<State> mState = std::make_shared<State>();
};

// A hub that keeps every completion it is given, so a test decides when (and whether) the adapter
// hears back.
class HoldingHub : public testing_support::NeutralNetworkManager {
public:
    void registerCallbackForEvent(const std::shared_ptr<network::INetworkManagerCallback>& callback,
                                  const std::vector<std::string>& names, bool) override
    {
        std::lock_guard lock(mMutex);
        // The pair stores the callback weakly, so registering here does not keep it alive and a
        // test can see it expire.
        registrations.emplace_back(callback, names);
    }
    dovra::guid httpRestRequest(const network::RestRequest& request, RestCompletion completion,
                                const dovra::source::location&) override
    {
        std::lock_guard lock(mMutex);
        // Request and completion are added under one lock, so requests[i] belongs to rest[i] until
        // answerAll() empties only rest. After two answered calls, the third is requests[2] but
        // rest[0].
        requests.push_back(request);
        rest.push_back(std::move(completion));
        return dovra::guid::generate();
    }
    void refreshServiceCatalog(const std::string&, CatalogCompletion completion) override
    {
        std::lock_guard lock(mMutex);
        // Refreshes and fetches share this list in order of arrival, and nothing in it tells one
        // from the other.
        catalogs.push_back(std::move(completion));
    }
    void fetchServiceCatalog(const std::string&, CatalogCompletion completion) override
    {
        std::lock_guard lock(mMutex);
        catalogs.push_back(std::move(completion));
    }
    void obtainClientCredentialsToken(ClientCredentialsCallback completion) override
    {
        std::lock_guard lock(mMutex);
        credentials.push_back(std::move(completion));
    }
    void login(const dovra::encrypted_dovra_string&, network::LoginMethod, LoginCallback completion) override
    {
        std::lock_guard lock(mMutex);
        logins.push_back(std::move(completion));
    }
    void fetchRegionInfo(StringRecordCallback completion) override
    {
        std::lock_guard lock(mMutex);
        regions.push_back(std::move(completion));
    }
    std::u16string getServiceUrlByType(int32_t, const std::u16string& path) override
    {
        // The service type is ignored: types differ in the result only through the path.
        return u"https://id.example" + path;
    }

    // Answers everything held once, with a failure for each REST exchange.
    void answerAll()
    {
        // This one response answers the REST completions and, wrapped in a Result beside a null
        // body, the catalogue ones. The completions run on the calling thread.
        const network::RestResponse failed = network::RestResponse::httpError(500);
        for (auto& completion : rest) {
            completion(failed);
        }
        for (auto& completion : catalogs) {
            completion(web::json::value::null(), dovra::Result(failed));
        }
        for (auto& completion : credentials) {
            completion(network::RequestSucceeded);
        }
        for (auto& completion : logins) {
            completion(0);
        }
        for (auto& completion : regions) {
            completion({});
        }
        // Emptied so that a second call does not run a completion twice. The requests and
        // registrations stay for the test to read.
        rest.clear();
        catalogs.clear();
        credentials.clear();
        logins.clear();
        regions.clear();
    }

    // The hub's methods lock this when they add to the lists below, which are public; a test that
    // reads them while calls may still arrive has to lock it too.
    std::mutex mMutex;
    std::vector<std::pair<std::weak_ptr<network::INetworkManagerCallback>, std::vector<std::string>>> registrations;
    std::vector<network::RestRequest> requests;
    std::vector<RestCompletion> rest;
    std::vector<CatalogCompletion> catalogs;
    std::vector<ClientCredentialsCallback> credentials;
    std::vector<LoginCallback> logins;
    std::vector<StringRecordCallback> regions;
};

} // namespace signin_testing
