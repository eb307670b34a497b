// The program's own update check and installer download against the loopback service, the
// manifest and version rules, and the log-collection sequences.

#include "holmar/ViewModels/ApplicationSupportViewModel/ApplicationSupportViewModel.h"

#include "Utilities/FileDigest.h"
#include "Utilities/PolicyValues.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/ApplicationConfigureViewModel.h"
#include "platform/known_folders.h"

#include "testing/Eventually.h"
#include "testing/HttpClientNetworkManager.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"
#include "testing/ViewModelRig.h"

#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace holmar::viewModels;
using testing_support::CannedReply;
using testing_support::FakeAccessoriesManager;
using testing_support::HttpClientNetworkManager;
using testing_support::LogCapture;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;

// Runs the view model against a real HTTP client and a loopback server, with fakes for the core,
// its settings and the accessories service. The fixture wires these together. A test then sets the
// replies, starts an operation, waits until the network is idle, and compares the recorded events
// in order. That wait matters because completions arrive on network threads. The rules for
// manifests, versions, file names and installer type are static functions, so their tests need no
// fixture.
constexpr const char* kManifestPath = "/client-upgrade/api/v1/tiraz/upgrade/@me";
// SHA-256 of "installer bytes".
const std::string kBytes = "installer bytes";

// An empty content type sends no such header at all, which is what the 404 fallback in answer()
// uses.
CannedReply reply(uint16_t status, const std::string& contentType, std::string body)
{
    CannedReply made;
    made.status = status;
    if (!contentType.empty()) {
        made.headers = {{"Content-Type", contentType}};
    }
    made.body = std::move(body);
    return made;
}

class Recorder : public IApplicationSupportViewModelCallback {
public:
    void onUpgradeAvailableEvent(bool available, std::string version) override
    {
        add("upgrade " + std::to_string(available) + " " + version);
    }
    void onUpgradeCheckFailed() override { add("check failed"); }
    void onInstallerDownloadResult(bool success, std::string path) override
    {
        // An empty path leaves a trailing space, so a download that fetched nothing reads
        // "download 0 " in the expectations.
        add("download " + std::to_string(success) + " " + path);
    }
    void onLogCollectionCompleted(std::string zip) override { add("zip " + zip); }
    void onAccessoryLogCollectionCompleted(std::string folder) override { add("folder " + folder); }
    void onAccessoryLogButtonChanged(AccessoryLogButton button) override
    {
        add("button " + button.buttonText + " " + std::to_string(button.buttonEnabled));
    }
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex);
        // Taking the events also empties the list, so each expectation sees only what happened
        // since the previous take.
        return std::exchange(events, {});
    }
    size_t size()
    {
        std::lock_guard lock(mutex);
        return events.size();
    }

private:
    void add(std::string event)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

// Reports the end of a collection inside the call, as the real service does when no accessory
// has the serial.
class ImmediateLogAccessories : public FakeAccessoriesManager {
public:
    // While false, a collection stays open until the test fires the event itself.
    bool immediate = false;
    void collectAccLogs(const std::string& folder, const std::string& serial) override
    {
        FakeAccessoriesManager::collectAccLogs(folder, serial);
        if (immediate) {
            // Listeners run here, before collectAccLogs has returned to the view model. The view
            // model must therefore have noted the pending collection before it calls out, and must
            // not hold its non-recursive lock during the call, or this would deadlock.
            mLogCollectionCompletedEvent->fire();
        }
    }
};

// Builds a fresh view model for each test and owns everything it reaches. The framework and the
// core stay in shared pointers here because the view model's constructor throws once either is
// gone.
class ApplicationSupportViewModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log capture is shared by the whole process. Lines left by an earlier test could
        // satisfy a contains() or break a neverMentions() in this one.
        LogCapture::instance().clear();
        // Moves the program's data folder into the temporary folder. installerFolder() builds its
        // expected path from the same place, so the two must change together.
        environment.set("VAREN_PERIVOX_DATA_DIR", (folder.path() / "data").string());
        // Replies are looked up at each request, so a test can change them while the server is
        // running. The server has to exist before the next line can read its address.
        server = LoopbackHttpServer::plain([this](const RecordedRequest& request) { return answer(request); });
        setUpgradeService(server->url());
        // The core receives its services before the framework and the view models are built from
        // it.
        core->setFeatureSettingsManager(settings);
        core->setAccessoriesManager(accessories);
        core->setNetworkManager(network);
        framework = holmar::createHolmarFramework(dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)),
                                                  std::make_shared<testing_support::FakeResourceLoader>(), std::string());
        const dovra::handle<holmar::IHolmarFramework> handle(framework);
        // The test keeps this object and hands it to the view model, so a log path set on it later
        // is the one the view model uses.
        preferences = std::make_shared<ApplicationConfigureViewModel>(handle);
        viewModel = std::make_shared<ApplicationSupportViewModel>(handle, preferences);
        // Subscribes to the log-collection event. Without it, firing that event in a test would
        // not reach the view model.
        viewModel->initialize();
        viewModel->registerCallback(recorder);
    }

    // The machine policy naming the update service; an empty address names none.
    void setUpgradeService(const std::string& url)
    {
        const auto policy = folder.path() / "policy.json";
        std::ofstream file(policy);
        // In a raw string the doubled backslash stays as two characters, which JSON then reads as
        // one. The three braces opened here are closed by the "}}}" below, with or without the
        // value between them.
        file << R"({"HKEY_LOCAL_MACHINE":{"Software\\Varen\\Varen Perivox":{)";
        if (!url.empty()) {
            // The address goes into the JSON unescaped, so it must hold no quote or backslash.
            file << R"("ClientUpgradeUrl":{"type":"REG_SZ","value":")" << url << R"("})";
        }
        file << "}}}";
        // Closed before the store is set, so that the whole text is on disk when the policy is
        // read.
        file.close();
        // The lambda outlives this function, so it takes the path by value. Setting the store
        // again is what lets a test change the service's address midway.
        RegistryUtils::policyStore.set(
            [policy] { return platform::PolicyStore(policy, platform::PolicyStore::Ownership::TrustAnyOwner); });
    }

    void TearDown() override
    {
        // Stopped while the server, the view model and the recorder still exist, since a late
        // completion would call into them.
        network->shutdown();
        // The policy store is static. Left in place, it would point later tests at this test's
        // file.
        RegistryUtils::policyStore.reset();
    }

    CannedReply answer(const RecordedRequest& request)
    {
        std::lock_guard lock(mutex);
        // Only the path is matched, never the query: a request for "/pkg/setup.msi?token=abc" gets
        // the reply stored for "/pkg/setup.msi". Paths without a reply get an empty 404.
        const auto found = replies.find(request.path);
        return found == replies.end() ? reply(404, "", "") : found->second;
    }
    void serve(const std::string& path, CannedReply reply)
    {
        std::lock_guard lock(mutex);
        replies[path] = std::move(reply);
    }
    void serveManifest(const std::string& body, uint16_t status = 200)
    {
        serve(kManifestPath, reply(status, "application/json", body));
    }
    // Runs one update check to its end (answered or dropped).
    void check()
    {
        // Read before the call. A quick answer could otherwise be counted already, and the wait
        // below would run out for nothing.
        const size_t before = network->finishedCount();
        // Names a channel other than "stable" on purpose, so that the query test can show the
        // argument has no effect on the request.
        viewModel->checkUpgradeAvailable("beta");
        // A failed ASSERT leaves only this helper. The calling test records the failure but
        // carries on.
        ASSERT_TRUE(testing_support::eventually([&] { return network->finishedCount() > before; }));
        // The count may have moved for an earlier call that finished late; this one is done once
        // nothing is in flight.
        ASSERT_TRUE(network->waitUntilIdle());
    }
    // Runs one installer download to its end: its event heard and its transfer finished. A transfer
    // counts itself finished only after its last report, so returning on the event alone let that
    // count arrive during the next check(), which took it for its own answer.
    std::string download()
    {
        const size_t before = recorder->size();
        viewModel->downloadInstaller();
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
        // The wait needs an event to come, so a download that reports nothing must not be run
        // through this helper.
        EXPECT_TRUE(testing_support::eventually([&] { return recorder->size() > before; }));
        EXPECT_TRUE(network->waitUntilIdle());
        const auto events = recorder->take();
        // Returns the last event only and drops earlier ones, since take() has emptied the list.
        return events.empty() ? std::string() : events.back();
    }
    std::string offer(const std::string& location, const std::string& checksum)
    {
        web::json::value manifest;
        manifest["version"] = web::json::value::string("4.2.1.0");
        manifest["packageLocation"] = web::json::value::string(location);
        manifest["checksum"] = web::json::value::string(checksum);
        web::json::value body;
        body["manifest"] = manifest;
        return body.serialize();
    }
    std::string installerFolder() const { return (folder.path() / "data" / "Installer").string(); }

    testing_support::TempDataFolder folder{"app-support"};
    testing_support::ScopedEnvironment environment;
    std::unique_ptr<LoopbackHttpServer> server;
    std::mutex mutex;
    std::map<std::string, CannedReply> replies; // guarded by mutex
    std::shared_ptr<testing_support::FakeFeatureSettingsManager> settings =
        std::make_shared<testing_support::FakeFeatureSettingsManager>();
    std::shared_ptr<ImmediateLogAccessories> accessories = std::make_shared<ImmediateLogAccessories>();
    std::shared_ptr<HttpClientNetworkManager> network = std::make_shared<HttpClientNetworkManager>();
    std::shared_ptr<testing_support::FakeCoreFramework> core = std::make_shared<testing_support::FakeCoreFramework>();
    std::shared_ptr<holmar::IHolmarFramework> framework;
    std::shared_ptr<IApplicationConfigureViewModel> preferences;
    std::shared_ptr<ApplicationSupportViewModel> viewModel;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(ApplicationSupportViewModelTest, AsksForTheStableChannelWhateverTheCallerNames)
{
    EXPECT_EQ(viewModel->getAppVersion(), "4.2.0.410");
    serveManifest(offer(server->url() + "/pkg/setup.msi", "00"));
    check();
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, kManifestPath);
    // check() passed "beta", yet the query names "stable".
    EXPECT_EQ(requests[0].query, "channel=stable&model=PerivoxWin64");
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_EQ(recorder->take(), std::vector<std::string>{"upgrade 1 4.2.1.0"});
}

TEST_F(ApplicationSupportViewModelTest, ErrorsAndUnusableAnswersReportAFailedCheckAndKeepTheManifest)
{
    // A good answer comes first, so there is a manifest that the bad ones could overwrite.
    serveManifest(offer(server->url() + "/pkg/old.msi", "aa"));
    check();
    recorder->take();
    const AppUpgradeManifest kept = viewModel->getManifest();
    const std::vector<std::pair<std::string, uint16_t>> answers = {
        {"{}", 500},
        {"not json", 200},
        {R"({"other":1})", 200},
        {R"({"manifest":{"version":"9.0.0.0","components":[{"location":"http://x/setup.zip"}]}})", 200},
    };
    for (const auto& [body, status] : answers) {
        SCOPED_TRACE(body);
        serveManifest(body, status);
        check();
        EXPECT_EQ(recorder->take(), std::vector<std::string>{"check failed"});
        EXPECT_EQ(viewModel->getManifest().versionUpgradeTo, kept.versionUpgradeTo);
        EXPECT_EQ(viewModel->getManifest().packageLocation, kept.packageLocation);
    }
    EXPECT_TRUE(LogCapture::instance().contains("Error during downloading metadata file for upgrade from microservice.",
                                                "Warn"));
    EXPECT_TRUE(LogCapture::instance().contains("Can not find correct installer type, required: ", "Error"));
}

// No service to ask, or one that refuses the connection: the check ends all the same.
TEST_F(ApplicationSupportViewModelTest, AnAbsentOrRefusingServiceReportsAFailedCheck)
{
    setUpgradeService("");
    // Called directly, not through check(): no request is sent, so the finished count would never
    // move. The failure is reported before the call returns, which is why no wait is needed.
    viewModel->checkUpgradeAvailable("stable");
    EXPECT_EQ(recorder->take(), std::vector<std::string>{"check failed"});
    EXPECT_TRUE(LogCapture::instance().contains("client upgrade service is not configured", "Error"));

    // Nothing listens on this port. The refused connection still counts as a finished call, so
    // check() can be used here.
    setUpgradeService("http://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort()));
    check();
    EXPECT_EQ(recorder->take(), std::vector<std::string>{"check failed"});
    EXPECT_TRUE(server->requests().empty());
}

// A matching component takes precedence over the top-level location and checksum, while model and
// version still come from the top level. The extension is matched with case: for "msi",
// "Setup.MSI" is passed over and the second component is chosen, giving checksum "m".
TEST(AppUpgradeManifestTest, ComponentsChooseTheInstallerOfThisInstallPlace)
{
    const auto body = web::json::value::parse(R"({"manifest":{"model":"PerivoxWin64","version":"4.3.0.1",
        "packageLocation":"https://h/top.bin","checksum":"top",
        "components":[{"location":"https://h/a/Setup.MSI","checksum":"upper"},
                      {"location":"https://h/a/setup.msi","checksum":"m"},
                      {"location":"https://h/a/setup.exe","checksum":"e"}]}})");
    struct Row {
        std::string type;
        std::string location;
        std::string checksum;
    };
    for (const Row& row : {Row{"msi", "https://h/a/setup.msi", "m"}, Row{"exe", "https://h/a/setup.exe", "e"}}) {
        AppUpgradeManifest manifest;
        ASSERT_TRUE(ApplicationSupportViewModel::parseManifest(body, row.type, manifest));
        EXPECT_EQ(manifest.model, "PerivoxWin64");
        EXPECT_EQ(manifest.versionUpgradeTo, "4.3.0.1");
        EXPECT_EQ(manifest.packageLocation, row.location);
        EXPECT_EQ(manifest.checksum, row.checksum);
    }
}

// Fields are replaced one by one, and only by strings: the number 1234 leaves the checksum at
// "old". A manifest without components is accepted, but an empty components list offers no
// installer and fails the parse. In that case even the valid version "3" is not taken over.
TEST(AppUpgradeManifestTest, NonStringMembersLeaveTheirFieldsAndAFailedParseLeavesAll)
{
    AppUpgradeManifest manifest{"m", "1", "https://h/old.msi", "old"};
    ASSERT_TRUE(ApplicationSupportViewModel::parseManifest(
        web::json::value::parse(R"({"manifest":{"version":"2","checksum":1234}})"), "msi", manifest));
    EXPECT_EQ(manifest.versionUpgradeTo, "2");
    EXPECT_EQ(manifest.checksum, "old");
    EXPECT_FALSE(ApplicationSupportViewModel::parseManifest(
        web::json::value::parse(R"({"manifest":{"version":"3","checksum":"new","components":[]}})"), "msi", manifest));
    EXPECT_EQ(manifest.versionUpgradeTo, "2");
    EXPECT_EQ(manifest.checksum, "old");
}

TEST(AppUpgradeManifestTest, InstallerTypeFollowsWhereTheProgramLies)
{
    testing_support::ScopedEnvironment environment;
    const fs::path program = platform::KnownFolders::executablePath();
    // Two levels above the program, so it lies deeper than directly inside the data folder and
    // must still count as being under it.
    environment.set("XDG_DATA_HOME", program.parent_path().parent_path().string());
    EXPECT_EQ(ApplicationSupportViewModel::installerType(), "exe");
    testing_support::TempDataFolder elsewhere{"app-support-xdg"};
    environment.set("XDG_DATA_HOME", elsewhere.path().string());
    EXPECT_EQ(ApplicationSupportViewModel::installerType(), "msi");
}

TEST(AppVersionTest, OfferedVersionIsNewerOnlyAtTheFirstDifferingNumericPosition)
{
    const std::vector<std::pair<std::string, bool>> rows = {
        {"4.2.0.411", true}, {"4.2.0.410", false}, {"4.2.0.409", false}, {"4.1.9.999", false},
        {"4.2.0.410.5", false}, {"5", true},       {"4.x.1.0", true},    {"a.b.c", false},
        {"", false},          {"4.3", true},
    };
    for (const auto& [offered, newer] : rows) {
        EXPECT_EQ(ApplicationSupportViewModel::isNewerVersion("4.2.0.410", offered), newer) << offered;
    }
}

// The query is cut off before the last slash is sought, otherwise "?sig=a/b" would give the name
// "b". The segments "." and ".." name folders, not files, and give an empty name like a missing
// segment does.
TEST(InstallerNameTest, OnlyAPlainLastPathSegmentNamesTheFile)
{
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"https://h/a/setup.msi", "setup.msi"},
        {"https://h/a/setup.msi?sig=a/b", "setup.msi"},
        {"https://h/a/", ""},
        {"https://h/a/..", ""},
        {"https://h/.", ""},
        {"https://h", ""},
        {"not a url", ""},
    };
    for (const auto& [location, name] : rows) {
        EXPECT_EQ(ApplicationSupportViewModel::installerFileName(location), name) << location;
    }
}

TEST_F(ApplicationSupportViewModelTest, DownloadSucceedsOnlyWhenTheDigestMatches)
{
    // Stored without the query that the offer below adds, because replies are matched by path
    // alone.
    serve("/pkg/setup.msi", reply(200, "application/octet-stream", kBytes));
    const fs::path sample = folder.path() / "sample";
    // The temporary stream is destroyed at the end of this statement, which flushes the file
    // before it is hashed on the next line.
    std::ofstream(sample) << kBytes;
    const std::string digest = *CryptoUtils::sha256OfFile(sample.string());
    const std::string path = installerFolder() + "/setup.msi";
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

    // A wrong digest still reports the path, because the bytes did arrive; only a transfer that
    // fetched nothing leaves it empty. Digests are compared as text, so the same value in upper
    // case is refused.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {digest, "download 1 " + path},
        {std::string(64, '0'), "download 0 " + path},
        {upper, "download 0 " + path},
    };
    for (const auto& [checksum, expected] : rows) {
        SCOPED_TRACE(checksum);
        serveManifest(offer(server->url() + "/pkg/setup.msi?token=abc", checksum));
        check();
        recorder->take();
        EXPECT_EQ(download(), expected);
        // The first row succeeds and the second fails, so this also shows that a failed download
        // clears the checksum kept from an earlier success.
        EXPECT_EQ(viewModel->getInstallerChecksum(), checksum == digest ? digest : "");
    }
    // The package address and its query can carry access data, so neither may appear in the log.
    EXPECT_TRUE(LogCapture::instance().neverMentions(server->url()));
    EXPECT_TRUE(LogCapture::instance().neverMentions("token=abc"));
}

TEST_F(ApplicationSupportViewModelTest, TransferErrorsAndBadNamesFail)
{
    // No reply is stored for this path, so the server answers 404 and the transfer itself fails.
    serveManifest(offer(server->url() + "/pkg/missing.msi", "00"));
    check();
    recorder->take();
    EXPECT_EQ(download(), "download 0 ");

    // Neither location yields a file name, so the download must end before a request is made. The
    // request count is read after check(), which sends one of its own.
    for (const std::string location : {"/pkg/", "/pkg/.."}) {
        serveManifest(offer(server->url() + location, "00"));
        check();
        recorder->take();
        const size_t before = server->requests().size();
        EXPECT_EQ(download(), "download 0 ");
        EXPECT_EQ(server->requests().size(), before);
    }
    // A location's folders must not be recreated under the data folder.
    EXPECT_FALSE(fs::exists(folder.path() / "data" / "pkg"));
}

// A core whose network hub is gone (the program is ending, or never made one): the check and the
// download end as failures the page can show, instead of taking the caller down.
TEST_F(ApplicationSupportViewModelTest, WithoutANetworkHubTheCheckAndTheDownloadFail)
{
    // The offer has to be read while the hub is still there. Without a package location the
    // download would stop earlier and report nothing, and the missing hub would not be reached.
    serveManifest(offer(server->url() + "/pkg/setup.msi", "00"));
    check();
    ASSERT_EQ(recorder->take(), std::vector<std::string>{"upgrade 1 4.2.1.0"});
    const size_t asked = server->requests().size();
    // Taking the hub away affects a view model that is already built, so it must ask the core for
    // the hub at each operation rather than keep its own.
    core->setNetworkManager(nullptr);

    // With no hub there is no call to wait for. Both failures are reported inside the calls, on
    // this thread.
    viewModel->checkUpgradeAvailable("stable");
    EXPECT_EQ(recorder->take(), std::vector<std::string>{"check failed"});
    viewModel->downloadInstaller();
    EXPECT_EQ(recorder->take(), std::vector<std::string>{"download 0 "});
    EXPECT_EQ(server->requests().size(), asked);
    EXPECT_FALSE(fs::exists(installerFolder() + "/setup.msi"));
    EXPECT_TRUE(LogCapture::instance().contains("network manager is not available", "Error"));
}

// Unlike the other download failures, this one sends no event and leaves only a log line. The
// download() helper would wait here in vain.
TEST_F(ApplicationSupportViewModelTest, DownloadBeforeAnyCheckFetchesNothing)
{
    viewModel->downloadInstaller();
    EXPECT_TRUE(recorder->take().empty());
    EXPECT_TRUE(server->requests().empty());
    EXPECT_TRUE(LogCapture::instance().contains("packageLocation is empty, return", "Error"));
}

TEST_F(ApplicationSupportViewModelTest, AccessoryLogCollectionsTurnTheButtonAndBack)
{
    const std::string logFolder = (folder.path() / "logs").string();
    preferences->setAccessoryLogPath(logFolder);
    EXPECT_EQ(viewModel->getAccessoryLogButton(), (AccessoryLogButton{"#329", true}));

    viewModel->collectAccessoryLogs("S1");
    // Starts a second collection before the first has ended. The button stays disabled and its
    // event is sent again.
    viewModel->collectAccessoryLogs("S2");
    EXPECT_TRUE(fs::is_directory(logFolder));
    EXPECT_EQ(viewModel->getAccessoryLogButton(), (AccessoryLogButton{"#330", false}));
    accessories->mLogCollectionCompletedEvent->fire();
    // The first end closes the pending collection and turns the button back. This second one finds
    // nothing pending, so the list below holds a single folder event.
    accessories->mLogCollectionCompletedEvent->fire();
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"button #330 0", "button #330 0", "folder " + logFolder,
                                                          "button #329 1"}));
    EXPECT_EQ(viewModel->getAccessoryLogButton(), (AccessoryLogButton{"#329", true}));

    // The end now arrives before collectAccessoryLogs returns. The button must be disabled before
    // the service is called; done afterwards, it would overwrite the ready state and stay at
    // "#330".
    accessories->immediate = true;
    viewModel->collectAccessoryLogs("absent");
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"button #330 0", "folder " + logFolder, "button #329 1"}));
    EXPECT_EQ(viewModel->getAccessoryLogButton(), (AccessoryLogButton{"#329", true}));
}

TEST_F(ApplicationSupportViewModelTest, FeedbackCollectionEndsWithItsZipAndCleansOnlyNamedFiles)
{
    viewModel->collectFeedbackLogs("report-1");
    // The event is there as soon as the call returns, without the accessories event being fired.
    // The zip path is empty here, hence the trailing space.
    EXPECT_EQ(recorder->take(), std::vector<std::string>{"zip "});
    // An empty name must be harmless: it produces no event.
    viewModel->cleanFeedbackLogs("");
    accessories->mLogCollectionCompletedEvent->fire(); // nothing pending
    EXPECT_TRUE(recorder->take().empty());
}

} // namespace
