// The core's start: the order in which it makes and starts its services, the installation
// identifier over real stores, and what a failed shared store leaves behind.

#include "CoreTestSupport.h"

#include "Services/CoreFramework/ILoginManager.h"
#include "Services/DataWarehouse/IDataWarehouse.h"
#include "Services/DataWarehouse/StorageStart.h"
#include "Services/Network/NetworkManager.h"
#include "Services/Network/RestRequest.h"
#include "Services/Network/TransportErrors.h"
#include "Utilities/Guid.h"
#include "Utilities/StringUtils.h"

#include "testing/Gate.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/RestAnswers.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"
#include "testing/TestCertificates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

using testing_support::LogCapture;
using testing_support::TempDataFolder;

namespace {

// Starts a core built on test doubles and reads the outcome from its getters, from a journal of
// calls and from the captured log. The switches on TestCore choose between fake and real stores
// and network hub, and they are set before start because start is what makes the services.
// Comparing the whole journal with a list checks order, while counting an entry checks only
// whether a step ran. The log capture is one shared instance, so a test that looks for a line
// clears it before its start. The last tests cover a core that was never started and handles that
// outlive their core.
std::string guestStore()
{
    // The journal writes a store opening as "init " and the user identifier, so the entry is built
    // from the guest configuration instead of repeating its name here.
    return "init " + guestDatabaseConfig().userIdentifier;
}

// The one Info line that starts with `prefix`; its rest.
std::string loggedAfter(const std::string& prefix)
{
    for (const auto& line : LogCapture::instance().lines()) {
        // With position 0, rfind can match only at the very beginning. A search for "Installation
        // Identifier: " therefore passes over "Creating Installation Identifier: ...", which
        // merely contains it.
        if (line.message.rfind(prefix, 0) == 0) {
            return line.message.substr(prefix.size());
        }
    }
    // No match gives an empty string, which a comparison with a real identifier then fails.
    return {};
}

} // namespace

TEST(CoreFrameworkStart, MakesItsServicesInOrderAndStartsTheStoresAroundThem)
{
    // The feedback folder lies in the program's data folder, which asking for it makes: the test's own.
    TempDataFolder data("core-feedback");
    // Locals go in reverse order: the core first, then this override, and the folder last, so the
    // core never outlives the folder it was pointed at.
    testing_support::ScopedEnvironment environment;
    environment.set("VAREN_PERIVOX_DATA_DIR", data.str());
    auto core = std::make_shared<TestCore>();

    ASSERT_TRUE(core->start("/data/folder"));

    // The whole list is compared, so an extra, missing or swapped call fails the test. The
    // identifier is read and then written because the fake store holds none yet.
    const std::vector<std::string> expected = {
        "createTessaryClient",
        "createDataWarehouse",
        "createNetworkManager",
        // The pre-login services take the network hub, so they are initialised right after it.
        "client initialize",
        guestStore(),
        "createFeatureSettingsManager",
        "createLoginManager",
        "initSharedDatabase",
        "getInstallationId",
        "setInstallationId",
        "network updateRequiredScopes",
    };
    EXPECT_EQ(core->journal->entries(), expected);
    EXPECT_EQ(core->getTessaryClient()->getDataFolder(), "/data/folder");
    EXPECT_GT(core->getStartTime(), 0);
    EXPECT_TRUE(core->getLoginManager().isValid());
    EXPECT_TRUE(core->getDataWarehouse().isValid());
    EXPECT_NE(core->getFeatureSettingsManager(), nullptr);
    // The feedback folder follows the environment variable and not the folder passed to start,
    // which is "/data/folder" here.
    EXPECT_EQ(core->getFeedbackFolderPath("report"), (data / "report").string());
}

TEST(CoreFrameworkStart, SendsTheScopeListsOnceTheInstallationIdIsKnown)
{
    auto core = std::make_shared<TestCore>();
    ASSERT_TRUE(core->start("/data/folder"));

    const auto updates = core->network->scopeUpdates();
    ASSERT_EQ(updates.size(), 1u);
    // Both lists are separated by single spaces and compared as text, so their order counts. The
    // required list is the cloud apps list with "dovra:kms" added at its end.
    EXPECT_EQ(updates[0].requiredScopes,
              u"Identity:Organization Identity:SCIM dovra:all halvosquare:get_conversation dovra:kms");
    EXPECT_EQ(updates[0].cloudAppsScopes, u"Identity:Organization Identity:SCIM dovra:all halvosquare:get_conversation");
}

TEST(CoreFrameworkStart, KeepsAStoredInstallationIdentifier)
{
    auto core = std::make_shared<TestCore>();
    // Seeded before the start, since the start itself reads the identifier.
    core->warehouse->installationId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    LogCapture::instance().clear();

    ASSERT_TRUE(core->start("/data/folder"));

    EXPECT_EQ(core->getInstallationIdentifier(), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    // An identifier that was found is used as it is and not written back; only a start that finds
    // none stores one.
    EXPECT_EQ(core->journal->count("setInstallationId"), 0u);
    EXPECT_EQ(loggedAfter("Installation Identifier: "), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
}

TEST(CoreFrameworkStart, AFailedSharedStoreEndsTheStartWithoutIdentifierOrScopes)
{
    auto core = std::make_shared<TestCore>();
    // Makes the shared store's initialisation fail while the guest store before it still opens.
    core->warehouse->sharedAnswer = false;
    LogCapture::instance().clear();

    EXPECT_FALSE(core->start("/data/folder"));

    EXPECT_EQ(core->getInstallationIdentifier(), "");
    EXPECT_TRUE(core->network->scopeUpdates().empty());
    // The start ends at the shared store, so the identifier is not even asked for, and the scope
    // update that follows it in a full start does not happen either.
    EXPECT_EQ(core->journal->count("getInstallationId"), 0u);
    EXPECT_EQ(LogCapture::instance().count("Datawarehouse initialization failed. Will return", "Info"), 1u);
    // What was made before the shared store stays usable.
    EXPECT_TRUE(core->getLoginManager().isValid());
    EXPECT_NE(core->getFeatureSettingsManager(), nullptr);
    EXPECT_NE(core->getTessaryClient(), nullptr);
}

TEST(CoreFrameworkStart, AFailedGuestStoreDoesNotStopTheStart)
{
    auto core = std::make_shared<TestCore>();
    core->warehouse->userStoreOpens = false;

    EXPECT_TRUE(core->start("/data/folder"));
    // The identifier depends on the shared store alone, so it is still made when the guest store
    // stays closed.
    EXPECT_FALSE(core->getInstallationIdentifier().empty());
}

TEST(CoreFrameworkStart, TheCoreMakesItsOwnNetworkHub)
{
    auto core = std::make_shared<TestCore>();
    core->realNetwork = true;
    EXPECT_TRUE(core->start("/data/folder"));

    // The cast succeeds only for the program's own hub class, which proves that the core did not
    // fall back to the fake.
    const auto hub = std::dynamic_pointer_cast<network::NetworkManager>(core->getNetworkManager().lock());
    ASSERT_TRUE(hub);
    EXPECT_EQ(core->getRegistrationMode(), 1);
    EXPECT_FALSE(core->isAuthenticated());
    // The start alone leaves isAuthenticated false. The restored network event turns it true
    // without a sign-in taking part.
    hub->onNetworkEvent(NetworkEventArgs::NetworkRestored);
    EXPECT_TRUE(core->isAuthenticated());
    // The hub's main event channel exists from its initialisation and is not up before a sign-in.
    EXPECT_TRUE(hub->initComponent());
    EXPECT_EQ(hub->quorelConnectionState(), 0u);
    EXPECT_TRUE(hub->getKelvoUserId().isNull());
}

// A call through the hub the program runs with that names its own URL (a firmware manifest, the
// update check) reaches its server whatever the service catalogue holds.
TEST(CoreFrameworkStart, TheCoresOwnHubSendsACallToTheUrlItNames)
{
    testing_support::ScopedEnvironment environment;
    // Proxy settings of the machine that runs the test could send the request elsewhere than to
    // the loopback server.
    environment.unset("https_proxy");
    environment.unset("no_proxy");
    testing_support::TestCertificateAuthority authority;
    // The server's certificate comes from this authority, so it has to be trusted before the hub
    // makes its TLS connection.
    authority.trustForThisTest();
    auto server = testing_support::LoopbackHttpServer::tls(
        authority, testing_support::ServerCertificate::Valid, [](const testing_support::RecordedRequest&) {
            return testing_support::CannedReply{200, {{"Content-Type", "application/json"}}, R"({"latest":"9.1"})"};
        });
    auto core = std::make_shared<TestCore>();
    core->realNetwork = true;
    ASSERT_TRUE(core->start("/data/folder"));
    testing_support::RestAnswers answers;
    core->getNetworkManager().lock()->httpRestRequest(
        network::RestRequest(network::HttpMethod::GET, server->url(), "/updates/latest.json", web::json::value::null(),
                             {}, {}),
        answers.completion(), DOVRA_SOURCE_LOCATION);
    // The call is asynchronous: without this wait the answers could be read before the completion
    // has run.
    ASSERT_TRUE(answers.waitFor(1));
    const auto got = answers.all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].errorHappened()) << got[0].errorCode();
    // Exactly one request reached the server, so the call was not sent twice.
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].path, "/updates/latest.json");
}

// Shutting the core down with its own hub: a request the server never answers is cancelled and
// its caller answered before the accessories manager lets go of the plug-in (whose threads may
// be waiting for that answer), and before shutdown returns.
TEST(CoreFrameworkShutdown, AnswersTheRequestsInFlightBeforeThePlugInIsLetGo)
{
    testing_support::ScopedEnvironment environment;
    environment.unset("https_proxy");
    environment.unset("no_proxy");
    testing_support::TestCertificateAuthority authority;
    authority.trustForThisTest();
    // Declared before the server because the handler refers to it: the gate is then destroyed
    // after the server that may still be using it.
    testing_support::Gate gate;
    auto server = testing_support::LoopbackHttpServer::tls(
        authority, testing_support::ServerCertificate::Valid, [&gate](const testing_support::RecordedRequest&) {
            gate.wait();
            return testing_support::CannedReply{200, {{"Content-Type", "application/json"}}, "{}"};
        });
    auto core = std::make_shared<TestCore>();
    core->realNetwork = true;
    ASSERT_TRUE(core->start("/data/folder"));
    core->setAccessoriesManagerFactory(
        [&](const std::shared_ptr<ICoreFramework>&) { return std::make_shared<JournalingAccessories>(core->journal); });
    // The result is dropped. The call is there so that the accessories manager exists and the
    // shutdown has one to uninitialise.
    core->getAccessoriesManager();
    // The completion captures its own copy of this pointer and does not reach through the core
    // while that is shutting down.
    const auto journal = core->journal;
    core->getNetworkManager().lock()->httpRestRequest(
        network::RestRequest(network::HttpMethod::GET, server->url(), "/never", web::json::value::null(), {}, {}),
        [journal](const network::RestResponse& response) {
            journal->add("answered " + std::to_string(response.errorCode()));
        },
        DOVRA_SOURCE_LOCATION);
    // Only when the handler is held is the request surely in flight; a shutdown before that might
    // meet a request that was never sent.
    ASSERT_TRUE(gate.waitUntilHeld());
    // Drops the entries of the start, so that the list below holds only what the shutdown causes.
    journal->clear();

    core->shutdown(0, {}, 500);
    const std::vector<std::string> expected{"answered " + std::to_string(network::winhttp::kOperationCancelled),
                                            "accessories uninitialize"};
    // Two entries in this order show that the caller is answered once, with the cancellation code,
    // and before the plug-in's manager is let go.
    EXPECT_EQ(journal->entries(), expected);
    gate.open(); // the server waits for its handler as it goes
}

TEST(CoreFrameworkStart, WithoutANetworkHubTheCoreStillStarts)
{
    auto core = std::make_shared<TestCore>();
    // With the fake switched off and realNetwork left alone, the core gets no hub at all, and its
    // handle is invalid.
    core->fakeNetwork = false;

    EXPECT_TRUE(core->start("/data/folder"));
    EXPECT_FALSE(core->getNetworkManager().isValid());
    EXPECT_FALSE(core->isAuthenticated());
    EXPECT_FALSE(core->getInstallationIdentifier().empty());
}

// Two runs of the program on one data folder, with the real stores.
TEST(CoreFrameworkStart, CreatesTheInstallationIdentifierOnceAndReadsItBackAtTheNextStart)
{
    // Set up once around both runs, so the second reads the stores under the same protection as
    // the first wrote them.
    ScopedDataProtection protection;
    TempDataFolder folder("core-start");
    std::string created;
    {
        // The inner block ends the first core before the second one opens the same folder.
        auto core = std::make_shared<TestCore>();
        core->fakeWarehouse = false;
        LogCapture::instance().clear();
        ASSERT_TRUE(core->start(folder.str()));
        created = loggedAfter("Creating Installation Identifier: ");
        EXPECT_EQ(core->getInstallationIdentifier(), created);
        // Done while the core still lives, because its warehouse handle expires with it.
        drainStores(*core->getDataWarehouse().lock());
    }
    EXPECT_TRUE(dovra::guid::isValidString(created));
    EXPECT_EQ(created, StringUtils::toLower(created));
    EXPECT_TRUE(std::filesystem::exists(folder / "dovra_shared_store.db"));

    auto again = std::make_shared<TestCore>();
    again->fakeWarehouse = false;
    // Without this, the first run's "Creating" line would still be there and the count of 0 below
    // would fail.
    LogCapture::instance().clear();
    ASSERT_TRUE(again->start(folder.str()));
    EXPECT_EQ(again->getInstallationIdentifier(), created);
    EXPECT_EQ(loggedAfter("Installation Identifier: "), created);
    EXPECT_EQ(LogCapture::instance().count("Creating Installation Identifier: "), 0u);
}

// A data folder that cannot hold a store (a file stands where the folder should be).
TEST(CoreFrameworkStart, AnUnwritableDataFolderGivesAFailedStartWithRealStores)
{
    ScopedDataProtection protection;
    TempDataFolder folder("core-start");
    // A path to an existing file, so no store file can be created beneath it.
    const auto blocked = folder.writeFile("not-a-folder", "x");

    auto core = std::make_shared<TestCore>();
    core->fakeWarehouse = false;
    EXPECT_FALSE(core->start(blocked.string()));
    EXPECT_EQ(core->getInstallationIdentifier(), "");
    EXPECT_TRUE(core->network->scopeUpdates().empty());
}

TEST(CoreFramework, GettersBeforeStartAnswerEmpty)
{
    // The plain class instead of TestCore, and start is not called, so no service has been made.
    auto core = std::make_shared<CoreFramework>();

    EXPECT_FALSE(core->getDataWarehouse().isValid());
    EXPECT_FALSE(core->getLoginManager().isValid());
    EXPECT_FALSE(core->getNetworkManager().isValid());
    EXPECT_EQ(core->getTessaryClient(), nullptr);
    EXPECT_EQ(core->getStartTime(), 0);
    EXPECT_EQ(core->getInstallationIdentifier(), "");
    EXPECT_EQ(core->getFeatureSetting("admin-mode-enabled", {}), "");
    // Locking an invalid handle throws instead of returning null; callers that cannot be sure have
    // to ask isValid first.
    EXPECT_THROW(core->getLoginManager().lock(), dovra::expired_reference_exception);
    EXPECT_TRUE(core->getDefaultGuid().isNull());
}

TEST(CoreFramework, HandlesExpireWithTheCore)
{
    auto core = std::make_shared<TestCore>();
    ASSERT_TRUE(core->start("/data/folder"));
    // Both handles are taken while valid. Neither keeps its service alive, so locking them throws
    // once the owners are gone.
    const auto login = core->getLoginManager();
    const auto warehouse = core->getDataWarehouse();
    core->warehouse.reset();
    core.reset();

    EXPECT_THROW(login.lock(), dovra::expired_reference_exception);
    EXPECT_THROW(warehouse.lock(), dovra::expired_reference_exception);
}
