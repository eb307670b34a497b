// The program's own network clients, wired as the program wires them, against the loopback maker's
// cloud that they find through the policy file alone (CloudProgramRig.h).

#include "CloudProgramRig.h"

#include "Accessories/AccessoriesManager/HeadsetUpgradeManager.h"
#include "Services/Adapters/ContactAdapter/ContactAdapter.h"
#include "Services/Adapters/TarskAdapter/TarskAdapter.h"
#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/FileDigest.h"
#include "Utilities/Time.h"

#include "testing/RestAnswers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

namespace {

using namespace cloud_testing;

bool isAuthorizationHeader(const std::string& name)
{
    return StringUtils::toLower(name) == "authorization";
}

// How many exchanges of a code for tokens the broker saw.
size_t codeExchanges(const MakerCloud& cloud)
{
    size_t count = 0;
    for (const auto& request : cloud.received()) {
        count += request.path == "/v1/oauth2/token" &&
                         request.body.find("grant_type=authorization_code") != std::string::npos
                     ? 1
                     : 0;
    }
    return count;
}

TEST_F(CloudProgram, TheCatalogueComesFromTheHostsOfThePolicyFile)
{
    startProgram();
    EXPECT_EQ(hub->getServiceUrlByType(50, u""), StringUtils::utf8ToWide(cloud->url() + "/orvel/api/v1"));

    std::promise<std::pair<web::json::value, bool>> answered;
    hub->refreshServiceCatalog(cloud->account().email, [&answered](const web::json::value& body,
                                                                    const dovra::Result& result) {
        answered.set_value({body, result.isSuccess()});
    });
    auto answer = answered.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto [body, success] = answer.get();
    EXPECT_TRUE(success);
    ASSERT_EQ(cloud->logOf(Endpoint::Catalogue).size(), 1u);
    EXPECT_EQ(cloud->logOf(Endpoint::Catalogue)[0].path.rfind("/orvel/api/v1/", 0), 0u);
    // The registration service is now the cloud's, as the catalogue named it.
    EXPECT_EQ(hub->getServiceUrlByType(27, u""), StringUtils::utf8ToWide(cloud->url() + "/kelvo/v1"));
    EXPECT_TRUE(LogCapture::instance().neverMentions(cloud->account().email));
}

TEST_F(CloudProgram, FirstStartSignsInThroughThePageRegistersAndConnectsTheEventChannel)
{
    startProgram();
    const std::string url = authorizationUrl();
    ASSERT_EQ(url.rfind(cloud->url() + "/v1/oauth2/authorize?", 0), 0u) << "the broker of the policy file";

    // Opening the page grants nothing; a wrong password keeps the browser on the page.
    EXPECT_FALSE(signInThroughThePage(url, "wrong password"));
    EXPECT_EQ(cloud->formsAccepted(), 0u);
    EXPECT_EQ(cloud->formsRefused(), 1u);

    const auto redirect = signInThroughThePage(url, cloud->account().password);
    ASSERT_TRUE(redirect);
    EXPECT_EQ(cloud->formsRefused(), 1u) << "an accepted form is not counted as refused";
    EXPECT_TRUE(client->matchesAuthorizationState(redirect->state));
    ASSERT_EQ(login(redirect->code), 0);

    ASSERT_TRUE(eventually([&] { return cloud->eventChannel().connectionsOpened() == 1u; }));
    const auto upgrades = cloud->eventChannel().upgradeRequests();
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_EQ(testing_support::findHeader(upgrades[0], "Authorization"), "Bearer " + cloud->lastCloudAccessToken());

    auto listener = std::make_shared<EventListener>();
    hub->registerCallbackForEvent(listener, {"device"}, false);
    cloud->pushEvent(R"({"data": {"eventType": "device.control", "deviceId": "d-1", "setting": "sidetone"}})");
    ASSERT_TRUE(eventually([&] { return listener->now().size() == 1; }));
    EXPECT_NE(listener->now()[0].find("sidetone"), std::string::npos);

    // Each request once; whatever the cloud gave out travels in an Authorization header alone.
    EXPECT_EQ(codeExchanges(*cloud), 1u);
    EXPECT_EQ(countOf(Endpoint::Registration, "POST"), 1u);
    EXPECT_EQ(countOf(Endpoint::Revoke, "POST"), 1u) << "the intermediate token is revoked";
    for (const LoggedRequest& entry : cloud->log()) {
        SCOPED_TRACE(entry.method + " " + entry.path);
        EXPECT_FALSE(entry.tokenInUrl);
        for (const std::string& header : entry.tokenHeaders) {
            EXPECT_TRUE(isAuthorizationHeader(header)) << header;
        }
    }
    EXPECT_FALSE(cloud->logOf(Endpoint::Registration).at(0).tokenHeaders.empty()) << "registration is signed in";
    EXPECT_TRUE(LogCapture::instance().neverMentions(cloud->lastCloudAccessToken()));
    EXPECT_TRUE(LogCapture::instance().neverMentions(redirect->code));
}

// The broker gives tokens only for the code of the page the program itself opened: the verifier of
// that page, once. The program takes a redirect only with the state it sent.
TEST_F(CloudProgram, TheTokenExchangeHoldsToTheChallengeAndTheState)
{
    startProgram();
    const auto earlier = signInThroughThePage(authorizationUrl(), cloud->account().password);
    ASSERT_TRUE(earlier);
    // A second page makes a new verifier and state: the earlier code and its state are stale.
    const std::string later = authorizationUrl();
    EXPECT_FALSE(client->matchesAuthorizationState(earlier->state));
    EXPECT_NE(login(earlier->code), 0) << "a code with another page's verifier";

    const auto current = signInThroughThePage(later, cloud->account().password);
    ASSERT_TRUE(current);
    EXPECT_FALSE(client->matchesAuthorizationState(current->state + "x"));
    EXPECT_TRUE(client->matchesAuthorizationState(current->state));
    EXPECT_EQ(login(current->code), 0);
    // Let the channel of the sign-in open first: see settleChannel.
    settleChannel(1);
    EXPECT_NE(login(current->code), 0) << "a code is good once";
    EXPECT_EQ(codeExchanges(*cloud), 3u);
}

constexpr int32_t kNoFlags = 1;

// The program's pings are answered with pongs and the cloud's own ping sets the program's clock
// offset; when the cloud drops the channel the program connects again at its reconnection time,
// and an event pushed then arrives once.
TEST_F(CloudProgram, TheEventChannelAnswersPingsAndComesBackAfterTheCloudDropsIt)
{
    startProgram();
    signIn();
    ASSERT_TRUE(eventually([&] { return heard(NetworkEventArgs::QuorelConnectionRestored, kNoFlags); }));
    // The server counts a websocket as opened once its answer to the upgrade is written, which the
    // program can see before the server's thread gets there.
    ASSERT_TRUE(eventually([&] { return cloud->eventChannel().connectionsOpened() == 1u; }));

    // A channel silent for its ping time checks itself with a ping, which the cloud answers.
    channelClock->advance(std::chrono::milliseconds(network::QuorelNetworkConnection::Options().incomingPingTimeoutMs));
    ASSERT_TRUE(eventually([&] { return cloud->eventChannel().pingsReceived().size() == 1; }));
    EXPECT_FALSE(heard(NetworkEventArgs::QuorelConnectionLost, 0));
    EXPECT_EQ(cloud->eventChannel().connectionsOpened(), 1u) << "the pong kept the channel";

    // The cloud's own ping carries its time, by which the program sets its clock offset; one
    // second either way covers the time the ping took.
    cloud->pingWithServerTime();
    std::optional<int64_t> offset;
    ASSERT_TRUE(eventually([&] {
        for (const auto& line : LogCapture::instance().lines()) {
            if (line.message.rfind("set offset:", 0) == 0) {
                offset = std::stoll(line.message.substr(11));
                return true;
            }
        }
        return false;
    }));
    EXPECT_LE(std::llabs(*offset), 1000);

    cloud->dropEventChannels();
    ASSERT_TRUE(eventually([&] { return cloud->eventChannel().openConnections() == 0 && reconnectionTimers() == 1; }));
    fireReconnection();
    ASSERT_TRUE(eventually([&] { return cloud->eventChannel().connectionsOpened() == 2; }));
    ASSERT_TRUE(eventually([&] { return cloud->eventChannel().openConnections() == 1; }));

    auto listener = std::make_shared<EventListener>();
    hub->registerCallbackForEvent(listener, {"device"}, false);
    cloud->pushEvent(R"({"data": {"eventType": "device.control", "deviceId": "d-1", "setting": "ring"}})");
    ASSERT_TRUE(eventually([&] { return listener->now().size() == 1; }));
    EXPECT_EQ(countOf(Endpoint::Registration, "POST"), 1u);
    EXPECT_EQ(codeExchanges(*cloud), 1u);
}

// A channel the program cannot trust or the cloud refuses stays closed: nothing is opened, no
// event could come through it, and the program waits for its next attempt.
TEST_F(CloudProgram, AnEventChannelThatFailsItsHandshakeIsNeverOpened)
{
    struct Case {
        const char* name;
        std::function<void(MakerCloud&, bool failing)> fail;
    };
    const std::vector<Case> cases = {
        {"certificate of another authority",
         [](MakerCloud& c, bool failing) {
             c.fail(Endpoint::EventChannel, failing ? Fault::WrongCertificate : Fault::None);
         }},
        {"upgrade refused", [](MakerCloud& c, bool failing) { c.refuseEventChannel(failing ? 503 : 0); }},
        {"upgrade answered 500",
         [](MakerCloud& c, bool failing) { c.fail(Endpoint::EventChannel, failing ? Fault::ServerError : Fault::None); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t opened = cloud->eventChannel().connectionsOpened();
        c.fail(*cloud, true);
        startProgram();
        signIn();
        ASSERT_TRUE(eventually([&] { return reconnectionTimers() == 1; }));
        EXPECT_EQ(cloud->eventChannel().connectionsOpened(), opened);
        EXPECT_FALSE(heard(NetworkEventArgs::QuorelConnectionRestored, kNoFlags));
        stopProgram();
        c.fail(*cloud, false);
    }
}

class HotDeskListener : public ITarskAdapterCallback {
public:
    void onHotdeskSessionChanged() override { ++heard; }
    std::atomic<int> heard{0};
};

struct InventoryAnswer {
    std::string duration;
    std::string peripherals;
    int32_t code;
};

// The device-management reporter as the program makes it: its report goes to the service the
// catalogue names, signed in, under the organisation the user's own record names (which the
// sign-in stores as "orgUuid"), and the service's event comes back to it through the event channel.
TEST_F(CloudProgram, AnInventoryReportReachesDeviceManagementAndItsEventComesBackThroughTheChannel)
{
    startProgram();
    signIn();
    ASSERT_TRUE(eventually([&] { return cloud->eventChannel().connectionsOpened() == 1u; }));
    std::promise<bool> catalogued;
    hub->refreshServiceCatalog(cloud->account().email, [&catalogued](const web::json::value&, const dovra::Result& result) {
        catalogued.set_value(result.isSuccess());
    });
    ASSERT_TRUE(catalogued.get_future().get());
    // The user's own record, read by the program's contact adapter (made as the client identity
    // makes it) as the sign-in does.
    auto contacts = std::make_shared<transport::ContactAdapter>(
        dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(run->core)));
    contacts->initialize();
    std::promise<std::pair<int, std::string>> self;
    contacts->getSelfUser(
        [&self](int code, transport::AdapterParticipant participant) {
            self.set_value({code, participant.orgId.isNull() ? std::string() : participant.orgId.toString()});
        });
    const auto [selfCode, organisation] = self.get_future().get();
    ASSERT_EQ(selfCode, 0);
    ASSERT_EQ(organisation, cloud->account().organisationId);
    run->core->setFeatureSetting("orgUuid", organisation, false, {});
    cloud->setDeviceAnswer("install-7", R"({"duration": 900, "peripherals": [{"serial": "R1", "ttl": 5}]})");

    auto reporter = std::make_shared<TarskAdapter>(
        dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(run->core)));
    reporter->initialize();
    auto listener = std::make_shared<HotDeskListener>();
    reporter->registerCallback(listener);
    reporter->setReadyToPost(true);
    std::promise<InventoryAnswer> answered;
    const ITarskAdapter::Inventory headset = {
        {"serial", "R1"},     {"model", "Varen 141 MS"},   {"product", "headset"},
        {"vendor", "Varen"},  {"type", "headset"},         {"deviceId", "dev-R1"},
        {"softwareVersion", "1.2.3"}, {"connectionType", "usb"}, {"connectionStatus", "connected"}};
    reporter->postInventory({headset}, [&answered](const std::string& duration, const std::string& peripherals,
                                                   int32_t code) { answered.set_value({duration, peripherals, code}); });
    const InventoryAnswer answer = answered.get_future().get();
    EXPECT_EQ(answer.code, 200);
    EXPECT_EQ(answer.duration, "900");
    EXPECT_EQ(web::json::value::parse(answer.peripherals), web::json::value::parse(R"([{"serial": "R1", "ttl": 5}])"));

    const auto reports = cloud->logOf(Endpoint::DeviceManagement);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].method, "POST");
    EXPECT_EQ(reports[0].path,
              "/device-management/v1/organization/" + cloud->account().organisationId + "/devices/install-7/status/");
    EXPECT_EQ(reports[0].tokenHeaders, std::vector<std::string>{"Authorization"});
    EXPECT_FALSE(reports[0].tokenInUrl);
    for (const auto& request : cloud->received()) {
        if (request.path == reports[0].path) {
            EXPECT_NE(request.body.find("\"R1\""), std::string::npos) << request.body;
        }
    }

    cloud->pushEvent(R"({"data": {"eventType": "tarsk.hotdesk_session_changed", "deviceId": "install-7"}})");
    ASSERT_TRUE(eventually([&] { return listener->heard.load() == 1; }));
    EXPECT_EQ(cloud->eventChannel().connectionsOpened(), 1u);
}

// A restart signs in with the refresh tokens the first start stored: no page, no code, a renewed
// token on the event channel.
TEST_F(CloudProgram, ARestartSignsInWithTheStoredRefreshTokensWithoutThePage)
{
    startProgram();
    signIn();
    ASSERT_TRUE(eventually([&] { return cloud->eventChannel().connectionsOpened() == 1u; }));
    const std::string firstToken = cloud->lastCloudAccessToken();
    stopProgram();

    // Two hours on: the stored access tokens (an hour each) have run out.
    const int64_t later = dovra::time::systemTimeSource() + 2 * 3600 * 1000;
    dovra::time::systemTimeSource.set([later] { return later; });
    startProgram();
    std::atomic<int> answer{-1};
    hub->login(dovra::encrypted_dovra_string(), network::LoginMethod::RefreshToken,
               [&answer](int result) { answer = result; });
    ASSERT_TRUE(eventually([&] { return answer.load() != -1; }));
    EXPECT_EQ(answer.load(), 0);
    ASSERT_TRUE(eventually([&] { return cloud->eventChannel().connectionsOpened() == 2u; }));

    size_t refreshes = 0;
    for (const auto& request : cloud->received()) {
        refreshes += request.body.find("grant_type=refresh_token") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(refreshes, 2u) << "the devices token and the key-service token";
    EXPECT_EQ(cloud->formsAccepted(), 1u);
    EXPECT_EQ(codeExchanges(*cloud), 1u);
    EXPECT_NE(cloud->lastCloudAccessToken(), firstToken);
    const auto upgrades = cloud->eventChannel().upgradeRequests();
    ASSERT_EQ(upgrades.size(), 2u);
    EXPECT_EQ(testing_support::findHeader(upgrades[1], "Authorization"), "Bearer " + cloud->lastCloudAccessToken());
    for (const LoggedRequest& entry : cloud->log()) {
        EXPECT_FALSE(entry.tokenInUrl) << entry.path;
    }
}

struct ManifestAnswer {
    FirmwareUpgradeCallbackErrorCode code;
    ManifestInfo info;
};
struct DownloadAnswer {
    bool success;
    std::string path;
    int code;
};

TEST_F(CloudProgram, FirmwareIsTakenOnlyWhenThePackageHasTheManifestsDigest)
{
    startProgram();
    const std::string good(40000, 'g');
    const std::string bad(40000, 'b');
    cloud->offerFirmware({"Varen 470", "1-0-2-17", good, true});
    cloud->offerFirmware({"Varen 640", "3-3-31", bad, false});
    auto upgrades = std::make_shared<HeadsetUpgradeManager>(
        dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(run->core)), nullptr);

    const auto manifestOf = [&](const std::string& model) {
        std::promise<ManifestAnswer> answered;
        upgrades->downloadManifest(model, "Stable",
                                   [&answered](FirmwareUpgradeCallbackErrorCode code, const ManifestInfo& info,
                                               const dovra::Result&) { answered.set_value({code, info}); });
        return answered.get_future().get();
    };
    const auto downloadOf = [&](const ManifestInfo& info) {
        std::promise<DownloadAnswer> answered;
        upgrades->download(info, [&answered](bool success, std::string path, int code) {
            answered.set_value({success, std::move(path), code});
        });
        return answered.get_future().get();
    };

    const ManifestAnswer right = manifestOf("Varen 470");
    ASSERT_EQ(right.code, FirmwareUpgradeCallbackErrorCode::Success);
    EXPECT_EQ(right.info.url.rfind(cloud->url() + "/packages/", 0), 0u);
    const DownloadAnswer taken = downloadOf(right.info);
    ASSERT_TRUE(taken.success) << taken.code;
    EXPECT_EQ(CryptoUtils::sha256OfFile(taken.path), CryptoUtils::sha256({good}));
    upgrades->cleanupDownload(taken.path);

    const ManifestAnswer wrong = manifestOf("Varen 640");
    ASSERT_EQ(wrong.code, FirmwareUpgradeCallbackErrorCode::Success);
    const DownloadAnswer refused = downloadOf(wrong.info);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.code, HeadsetUpgradeManager::kChecksumMismatch);
    EXPECT_FALSE(std::filesystem::exists(refused.path));

    EXPECT_EQ(countOf(Endpoint::FirmwareManifest, "GET"), 2u);
    EXPECT_EQ(countOf(Endpoint::FirmwarePackage, "GET"), 2u);
    for (const auto& entry : cloud->log()) {
        EXPECT_TRUE(entry.tokenHeaders.empty()) << entry.path << ": the upgrade service takes no credentials";
    }
}

// Each way an endpoint can fail reaches the program's request as the failure it is, and in time:
// the request's own (short) time-out ends a hang, and an answer slower than it. A time-out is a
// transport failure the request manager tries once more before it answers (whether the cloud gets
// to read the second try while it still holds the first depends on its listener's free threads); a
// cut body fails while the answer's JSON is read.
TEST_F(CloudProgram, EachFaultReachesTheClientAsTheFailureItIs)
{
    struct Case {
        const char* name;
        Fault fault;
        uint16_t status;  // the answer's HTTP status, 0 for none
        int32_t error;    // the failure, 0 for none
        size_t requests;  // what reached the cloud, at least
        bool exactly;
    };
    const std::vector<Case> cases = {
        {"server error", Fault::ServerError, 500, 0, 1, true},
        {"service unavailable", Fault::Unavailable, 503, 0, 1, true},
        {"hang past the time-out", Fault::Hang, 0, 12002, 1, false},
        {"answer slower than the time-out", Fault::Slow, 0, 12002, 1, false},
        {"certificate of another authority", Fault::WrongCertificate, 0, 12045, 0, true},
        {"body cut short", Fault::CutBody, 0, 1506, 1, true},
    };
    startProgram();
    cloud->offerFirmware({"Varen 470", "1-0-2-17", std::string(4000, 'g'), true});
    cloud->setSlowAnswerDelay(std::chrono::seconds(3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cloud->fail(Endpoint::FirmwareManifest, c.fault);
        writePolicy();
        const size_t before = cloud->logOf(Endpoint::FirmwareManifest).size();
        const auto base = RegistryUtils::readString(RegistryUtils::Root::LocalMachine, R"(Software\Varen\Varen Perivox)",
                                                    "ClientUpgradeUrl");
        ASSERT_TRUE(base);
        network::RestRequest request(network::HttpMethod::GET, *base,
                                     "/client-upgrade/api/v1/accessories/upgrade/@me?channel=stable&model=Varen%20470",
                                     web::json::value::null(), {}, {});
        request.tokenType = network::kNoCredentialsTokenType;
        request.timeout = std::chrono::seconds(1);
        testing_support::RestAnswers answers;
        hub->httpRestRequest(request, answers.completion(), DOVRA_SOURCE_LOCATION);
        ASSERT_TRUE(answers.waitFor(1));
        const auto answer = answers.all().at(0);
        EXPECT_TRUE(answer.errorHappened());
        if (c.status != 0) {
            EXPECT_EQ(answer.httpStatusCode(), c.status);
        } else {
            EXPECT_EQ(answer.errorCode(), c.error);
        }
        const size_t seen = cloud->logOf(Endpoint::FirmwareManifest).size() - before;
        if (c.exactly) {
            EXPECT_EQ(seen, c.requests);
        } else {
            EXPECT_GE(seen, c.requests);
        }
        cloud->fail(Endpoint::FirmwareManifest, Fault::None);
    }
}

// What one of the program's callers of an endpoint heard.
struct CallerOutcome {
    bool answered = false; // the caller heard back
    bool failed = false;   // and what it heard was a failure
};

template <typename Answer>
std::optional<Answer> waitFor(std::future<Answer> future)
{
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        return std::nullopt;
    }
    return future.get();
}

// Every endpoint failing in each way (a server error, a certificate of another authority, a body
// cut short) answers the program's own caller of it with a failure: no hang, no success made up
// from half an answer. Each row runs a fresh program on a fresh data folder.
TEST_F(CloudProgram, EachEndpointFailingAnswersItsCallerWithAFailure)
{
    const auto signInGivesCode = [](CloudProgram& t) {
        const auto redirect = t.signInThroughThePage(t.authorizationUrl(), t.cloud->account().password);
        return redirect ? t.login(redirect->code) : -2;
    };
    const auto catalogue = [](CloudProgram& t) {
        std::promise<bool> answered;
        t.hub->refreshServiceCatalog(t.cloud->account().email,
                                     [&answered](const web::json::value&, const dovra::Result& result) {
                                         answered.set_value(result.isSuccess());
                                     });
        const auto success = waitFor(answered.get_future());
        return CallerOutcome{success.has_value(), success && !*success};
    };
    const auto firmware = [](CloudProgram& t, bool package) {
        auto upgrades = std::make_shared<HeadsetUpgradeManager>(
            dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(t.run->core)), nullptr);
        std::promise<std::pair<FirmwareUpgradeCallbackErrorCode, ManifestInfo>> manifest;
        upgrades->downloadManifest("Varen 470", "Stable",
                                   [&manifest](FirmwareUpgradeCallbackErrorCode code, const ManifestInfo& info,
                                               const dovra::Result&) { manifest.set_value({code, info}); });
        const auto offered = waitFor(manifest.get_future());
        if (!package || !offered || offered->first != FirmwareUpgradeCallbackErrorCode::Success) {
            return CallerOutcome{offered.has_value(), offered && offered->first != FirmwareUpgradeCallbackErrorCode::Success};
        }
        std::promise<DownloadAnswer> downloaded;
        upgrades->download(offered->second, [&downloaded](bool success, std::string path, int code) {
            downloaded.set_value({success, std::move(path), code});
        });
        const auto answer = waitFor(downloaded.get_future());
        return CallerOutcome{answer.has_value(), answer && !answer->success && !std::filesystem::exists(answer->path)};
    };
    struct Row {
        Endpoint endpoint;
        std::function<CallerOutcome(CloudProgram&)> call;
    };
    // The account check asks the discovery service again.
    const auto activationCheck = [&](CloudProgram& t) {
        std::promise<bool> answered;
        t.hub->fetchServiceCatalog(t.cloud->account().email,
                                   [&answered](const web::json::value&, const dovra::Result& result) {
                                       answered.set_value(result.isSuccess());
                                   });
        const auto success = waitFor(answered.get_future());
        return CallerOutcome{success.has_value(), success && !*success};
    };
    const std::vector<Row> rows = {
        {Endpoint::Catalogue, catalogue},
        {Endpoint::ActivationCheck, activationCheck},
        {Endpoint::CodeExchange,
         [&](CloudProgram& t) {
             const int code = signInGivesCode(t);
             return CallerOutcome{true, code != 0 && code != -2};
         }},
        {Endpoint::Token,
         [&](CloudProgram& t) {
             const int code = signInGivesCode(t);
             return CallerOutcome{true, code != 0 && code != -2};
         }},
        {Endpoint::Registration,
         [&](CloudProgram& t) {
             const size_t opened = t.cloud->eventChannel().connectionsOpened();
             const int code = signInGivesCode(t);
             return CallerOutcome{true, code != 0 && code != -2 && t.cloud->eventChannel().connectionsOpened() == opened};
         }},
        {Endpoint::DeviceManagement,
         [&](CloudProgram& t) {
             t.run->core->setFeatureSetting("orgUuid", t.cloud->account().organisationId, false, {});
             const size_t opened = t.cloud->eventChannel().connectionsOpened();
             if (signInGivesCode(t) != 0 || !catalogue(t).answered) {
                 return CallerOutcome{};
             }
             t.settleChannel(opened + 1);
             auto reporter = std::make_shared<TarskAdapter>(
                 dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(t.run->core)));
             reporter->initialize();
             reporter->setReadyToPost(true);
             std::promise<int32_t> answered;
             reporter->postInventory({{{"serial", "R1"}, {"type", "headset"}, {"model", "Varen 141 MS"}}},
                                     [&answered](const std::string&, const std::string&, int32_t code) {
                                         answered.set_value(code);
                                     });
             const auto code = waitFor(answered.get_future());
             return CallerOutcome{code.has_value(), code && *code != 200};
         }},
        {Endpoint::FirmwareManifest, [&](CloudProgram& t) { return firmware(t, false); }},
        {Endpoint::FirmwarePackage, [&](CloudProgram& t) { return firmware(t, true); }},
    };
    cloud->offerFirmware({"Varen 470", "1-0-2-17", std::string(20000, 'g'), true});
    for (const Fault fault : {Fault::ServerError, Fault::WrongCertificate, Fault::CutBody}) {
        for (const Row& row : rows) {
            // The code exchange shares the sign-in page's host, which this test's page reader
            // reaches as the program does, and the account check discovery's: another authority
            // there is met at the page or at discovery first.
            if ((row.endpoint == Endpoint::CodeExchange || row.endpoint == Endpoint::ActivationCheck) &&
                fault == Fault::WrongCertificate) {
                continue;
            }
            SCOPED_TRACE(std::string(testing_cloud::nameOf(row.endpoint)) + ", " + testing_cloud::nameOf(fault));
            data = std::make_unique<testing_support::TempDataFolder>("cloud-row");
            cloud->fail(row.endpoint, fault);
            startProgram();
            const CallerOutcome outcome = row.call(*this);
            EXPECT_TRUE(outcome.answered);
            EXPECT_TRUE(outcome.failed);
            stopProgram();
            cloud->fail(row.endpoint, Fault::None);
        }
    }
    for (const LoggedRequest& entry : cloud->log()) {
        EXPECT_FALSE(entry.atImpostor) << entry.path << ": a refused handshake lets no request through";
    }
}

} // namespace
