#pragma once

// Sign-in through the authentication manager against a loopback identity broker on HTTPS (trusted
// through the run-time test authority and passed by the pinning check), with the real encrypted
// stores in a temporary data folder and a task manager whose work runs when the test drains it
// (or, for a start on the pool, on the task library's pool).

#include "Services/DataWarehouse/Keys/EncryptionKeyStorageUtils.h"
#include "Services/FeatureSettings/FeatureSettingEntry.h"
#include "Services/Network/AuthTokenProvidersPool.h"
#include "Services/Network/AuthenticationManager.h"
#include "Services/Network/OAuthClientConfig.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/RestClient/OAuth2Records.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/FileDigest.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"
#include "Utilities/UrlUtils.h"
#include "platform/data_protection.h"

#include "testing/AssertionRecorder.h"
#include "testing/Eventually.h"
#include "testing/KeptTasks.h"
#include <cpprest/json.h> // before the fake catalogue, which answers JSON values
#include "testing/FakeMicroServices.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackConnectProxy.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/ManualScheduler.h"
#include "testing/QuickKeyDerivation.h"
#include "testing/ScopedEnvironment.h"
#include "testing/StorageRun.h"
#include "testing/TempDataFolder.h"
#include "testing/TestCertificates.h"

#include <cpprest/uri.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace signin_broker {

using network::AuthenticationManager;
using network::LoginMethod;
using testing_support::CannedReply;
using testing_support::LogCapture;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;

inline constexpr int64_t kWallStartMs = 1'700'000'000'000;
inline const std::string kIdentityUrl = "https://identity.perivox.invalid/";
inline const std::string kSecrets[] = {"browser-code-41",   "inter-access-9",  "inter-refresh-9", "cloud-access-1",
                                "cloud-refresh-1",   "kms-access-2",    "kms-refresh-2",   "given-refresh-5",
                                "given-access-6",    "legacy-refresh-8", "client-access-3", "signin-secret-77"};

inline CannedReply json(uint16_t status, std::string body)
{
    CannedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = std::move(body);
    return reply;
}

inline bool bodyHas(const RecordedRequest& request, const std::string& part)
{
    return request.body.find(part) != std::string::npos;
}

// What the request asked the broker for, by its form.
inline std::string kindOf(const RecordedRequest& request)
{
    if (request.path == "/v1/oauth2/revoke") {
        return "revoke";
    }
    for (const char* grant : {"authorization_code", "client_credentials", "refresh_token", "scope-reduction"}) {
        if (bodyHas(request, std::string("grant_type=") + grant) ||
            (std::string(grant) == "scope-reduction" && bodyHas(request, "scope-reduction"))) {
            return grant;
        }
    }
    return "other";
}

inline std::vector<std::string> kindsOf(const std::vector<RecordedRequest>& requests)
{
    std::vector<std::string> kinds;
    for (const RecordedRequest& request : requests) {
        kinds.push_back(kindOf(request));
    }
    return kinds;
}

inline std::string formValue(const RecordedRequest& request, const std::string& key)
{
    for (const auto& [name, value] : web::uri::split_query(request.body)) {
        if (name == key) {
            return web::uri::decode(value);
        }
    }
    return {};
}

// One start of the program on the data folder: real stores, the manager over the core. With
// `pool`, the manager's tasks run on the task library's pool: the parallel refresh of stored tokens
// waits on that pool for its two requests.
struct Program {
    testing_support::StorageRun storage;
    std::shared_ptr<testing_support::ManualScheduler> scheduler = std::make_shared<testing_support::ManualScheduler>();
    const bool onPool;
    std::shared_ptr<testing_support::KeptTasks> poolTasks; // the pool's tasks, waited for at the end
    std::shared_ptr<network::TaskManager> tasks;
    std::shared_ptr<network::ProxyManager> proxies;
    std::shared_ptr<AuthenticationManager> manager;
    std::atomic<int> authenticated{0};

    Program(const std::string& folder, const std::shared_ptr<network::IOAuthClientConfig>& client,
            const std::shared_ptr<network::IMicroServices>& catalogue,
            network::ProxyManager::PromptHook prompt = {}, bool pool = false)
        : storage(folder, "4242_user"), onPool(pool),
          poolTasks(pool ? std::make_shared<testing_support::KeptTasks>("signin-test") : nullptr),
          tasks(pool ? std::static_pointer_cast<network::TaskManager>(poolTasks)
                     : std::make_shared<network::TaskManager>("signin-test", scheduler))
    {
        storage.core->fakeClient()->setOAuthClientConfig(client);
        storage.core->setInstallationIdentifier("install-7");
        proxies = std::make_shared<network::ProxyManager>(storage.core, std::move(prompt), tasks);
        manager = std::make_shared<AuthenticationManager>(
            dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(storage.core)), proxies, nullptr,
            catalogue, [this] { ++authenticated; }, u"", nullptr, tasks, nullptr);
        manager->initialize();
    }
    ~Program()
    {
        scheduler->drain();
        if (poolTasks) {
            poolTasks->waitAll();
        }
        manager->shutdown();
    }

    std::string credential(const std::string& name)
    {
        const auto found = storage.warehouse->getCredential(name);
        return found ? *dovra::encrypted_std_string(found->value).decrypt() : std::string("(none)");
    }
};

struct LoginAnswers {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> answers; // guarded by mutex

    network::IAuthenticationManager::LoginCallback callback()
    {
        return [this](int code, const std::string& text) {
            std::lock_guard lock(mutex);
            answers.emplace_back(code, text);
        };
    }
    std::vector<std::pair<int, std::string>> all()
    {
        std::lock_guard lock(mutex);
        return answers;
    }
};

class AuthenticationSignIn : public testing::Test {
protected:
    AuthenticationSignIn()
    {
        mEnvironment.unset("https_proxy");
        mEnvironment.unset("HTTPS_PROXY");
        mEnvironment.unset("http_proxy");
        mEnvironment.unset("no_proxy");
        mAuthority.trustForThisTest();
        const auto secret = mProtection / "data_protection.key";
        encryption::dataProtection.set([secret] { return platform::DataProtection(secret); });
        store_testing::openStoresDerivingKeysQuickly();
        dovra::time::systemTimeSource.set([this] { return mWallMs.load(); });
        mBroker = LoopbackHttpServer::tls(mAuthority, testing_support::ServerCertificate::Valid,
                                          [this](const RecordedRequest& request) { return answer(request); });
        mCatalogue->setServiceUrl(46, mBroker->url());
        mCatalogue->setServiceUrl(48, kIdentityUrl);
        LogCapture::instance().clear();
    }
    ~AuthenticationSignIn() override
    {
        dovra::time::systemTimeSource.reset();
        database::sqliteOpenFunction.reset();
        encryption::dataProtection.reset();
    }

    // The broker: an intermediate token for the grants, the CloudApps token for the first scope
    // reduction of a sign-in and the Kms token for the second, refreshed tokens named after the
    // refresh token sent.
    CannedReply answer(const RecordedRequest& request)
    {
        if (mOverride) {
            if (auto replaced = mOverride(request)) {
                return *replaced;
            }
        }
        const std::string kind = kindOf(request);
        if (kind == "revoke") {
            return CannedReply();
        }
        if (kind == "client_credentials") {
            return json(200, R"({"token_type":"Bearer","access_token":"client-access-3","expires_in":3600})");
        }
        if (kind == "scope-reduction") {
            return (mReductions++ % 2 == 0)
                       ? json(200, R"({"token_type":"Bearer","access_token":"cloud-access-1","refresh_token":"cloud-refresh-1",)"
                                   R"("expires_in":3600,"scope":"devices"})")
                       : json(200, R"({"token_type":"Bearer","access_token":"kms-access-2","refresh_token":"kms-refresh-2",)"
                                   R"("expires_in":3600,"scope":"kms"})");
        }
        if (kind == "refresh_token") {
            const std::string sent = formValue(request, "refresh_token");
            if (sent == "cloud-refresh-1" || sent == "kms-refresh-2") {
                return json(200, R"({"token_type":"Bearer","access_token":"renewed-)" + sent + R"(","expires_in":3600})");
            }
        }
        return json(200, R"({"token_type":"Bearer","access_token":"inter-access-9","refresh_token":"inter-refresh-9","expires_in":3600})");
    }

    std::unique_ptr<Program> start(network::ProxyManager::PromptHook prompt = {}, bool pool = false)
    {
        return std::make_unique<Program>(mData->str(), mClient, mCatalogue, std::move(prompt), pool);
    }
    std::unique_ptr<Program> startOnPool() { return start({}, true); }

    std::vector<std::pair<int, std::string>> signIn(Program& program, const std::string& credential,
                                                    LoginMethod method)
    {
        LoginAnswers answers;
        program.manager->login(dovra::encrypted_dovra_string(dovra::encrypted_std_string(credential)), method,
                               answers.callback());
        program.scheduler->drain();
        // On the pool the answer comes from another thread; a drained sign-in has answered already.
        if (program.onPool) {
            testing_support::eventually([&] { return !answers.all().empty(); }, std::chrono::seconds(30));
        }
        return answers.all();
    }

    void expectNoSecretLogged()
    {
        for (const std::string& secret : kSecrets) {
            EXPECT_TRUE(LogCapture::instance().neverMentions(secret)) << secret;
        }
        if (const auto verifier = mClient->getCodeVerifier()) {
            EXPECT_TRUE(LogCapture::instance().neverMentions(*verifier->decrypt()));
        }
    }

    testing_support::ScopedEnvironment mEnvironment;
    testing_support::TestCertificateAuthority mAuthority;
    testing_support::TempDataFolder mProtection{"protection"};
    std::unique_ptr<testing_support::TempDataFolder> mData = std::make_unique<testing_support::TempDataFolder>("signin");
    std::atomic<int64_t> mWallMs{kWallStartMs};
    std::atomic<int> mReductions{0};
    std::function<std::optional<CannedReply>(const RecordedRequest&)> mOverride;
    std::unique_ptr<LoopbackHttpServer> mBroker;
    std::shared_ptr<testing_support::FakeMicroServices> mCatalogue =
        std::make_shared<testing_support::FakeMicroServices>();
    std::shared_ptr<network::OAuthClientConfig> mClient = std::make_shared<network::OAuthClientConfig>(
        "Perivox/2.0", dovra::encrypted_std_string("signin-secret-77"), dovra::encrypted_std_string("signin-id"),
        dovra::encrypted_std_string("app://signed-in"));
};

} // namespace signin_broker
