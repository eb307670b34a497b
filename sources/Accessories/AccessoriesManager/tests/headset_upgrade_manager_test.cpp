// The firmware road against the loopback server standing in for the client-upgrade service and its
// package host: manifest requests and answers, package downloads and their SHA-256 check.

#include "Accessories/AccessoriesManager/HeadsetUpgradeManager.h"
#include "Utilities/FileDigest.h"
#include "Utilities/PolicyValues.h"
#include "testing/Eventually.h"
#include "testing/FakeCoreFramework.h"
#include "testing/HttpClientNetworkManager.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing_support::CannedReply;
using testing_support::HttpClientNetworkManager;
using testing_support::LogCapture;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;
using testing_support::eventually;

// Drives a HeadsetUpgradeManager through its callbacks and turns what they report into values the
// test thread can check. The fixture writes a policy naming the server's address, the manager
// sends through the network manager held by the fake core, and answer() picks the canned reply
// from two maps that the server's handler and the tests share under one mutex. requestManifest()
// and download() block on an AnswerBox until the callback has run. download() also shuts the
// network manager down, so a test that downloads again through it must first install a new one in
// the core.
constexpr const char* kManifestPath = "/client-upgrade/api/v1/accessories/upgrade/@me";

// Holds copies of what the callback received by reference, so the test thread can still read them
// after the callback has returned.
struct ManifestAnswer {
    FirmwareUpgradeCallbackErrorCode code{};
    ManifestInfo info;
    dovra::Result result;
};

// The defaults are also what a timed-out wait hands back: no success with code 0, a pair that none
// of the refusal tests expects.
struct DownloadAnswer {
    bool success = false;
    std::string path;
    // As the tests below pin it: 0 on success, -2 when the folder cannot be used, -3 when the
    // checksum is refused, otherwise the transfer's own failure code or the HTTP status, such as
    // 404.
    int code = 0;
};

// Answers exactly once, or the test fails while waiting.
template <typename Answer>
class AnswerBox {
public:
    void put(Answer answer)
    {
        std::lock_guard lock(mMutex);
        mAnswers.push_back(std::move(answer));
    }
    Answer wait()
    {
        // count() takes mMutex itself and std::mutex is not recursive, so the waiting has to be
        // over before the lock below is taken.
        EXPECT_TRUE(eventually([this] { return count() > 0; })) << "no answer";
        std::lock_guard lock(mMutex);
        // After a timeout the vector is still empty and front() would be undefined, so a default
        // Answer goes back and the failure recorded above tells the reason.
        return mAnswers.empty() ? Answer{} : mAnswers.front();
    }
    size_t count()
    {
        std::lock_guard lock(mMutex);
        return mAnswers.size();
    }

private:
    std::mutex mMutex;
    std::vector<Answer> mAnswers; // guarded by mMutex
};

// Fills the string with a pattern fixed by the seed, so equal arguments give equal bytes and
// another seed gives another digest. With seed 'a' (97) the first bytes are 97 and 97 + 31 = 128;
// the pattern repeats after 256 bytes, because 31 is odd and the sum is cut to one byte.
std::string packageBytes(size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed + static_cast<char>(i * 31));
    }
    return bytes;
}

std::string sha256Of(const std::string& bytes)
{
    return CryptoUtils::sha256({bytes}).value();
}

std::string upper(std::string text)
{
    for (char& c : text) {
        // std::toupper is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the step through unsigned char.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// A loopback socket that takes each connection, reads the request and closes without an answer.
class DroppingListener {
public:
    // The port stays 0 in the zeroed address, so the system picks a free one at bind and
    // getsockname reads it back for url(). The thread starts last, once the socket is listening
    // and mPort is set.
    DroppingListener()
    {
        mSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(mSocket, 4);
        socklen_t length = sizeof address;
        ::getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this] {
            while (true) {
                const int connection = ::accept(mSocket, nullptr, nullptr);
                // A connection can still be accepted while the destructor is stopping the loop; it
                // is closed here, so its descriptor does not leak.
                if (connection < 0 || mStopping) {
                    if (connection >= 0) {
                        ::close(connection);
                    }
                    return;
                }
                // Receiving before closing lets the client get its request out, so the failure it
                // meets is a missing answer and not a refused connection.
                char buffer[4096];
                (void)::recv(connection, buffer, sizeof buffer, 0);
                ::close(connection);
            }
        });
    }
    // The flag is set before the socket is shut down, so the loop finds it however accept returns.
    // The shutdown is what wakes a thread blocked in accept; without it the join could wait for
    // ever.
    ~DroppingListener()
    {
        mStopping = true;
        ::shutdown(mSocket, SHUT_RDWR);
        ::close(mSocket);
        mThread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(mPort); }

private:
    int mSocket = -1;
    uint16_t mPort = 0;
    std::atomic<bool> mStopping{false};
    std::thread mThread;
};

class HeadsetUpgradeManagerTest : public ::testing::Test {
protected:
    // The order matters: the server has to run before its address can go into the policy, and the
    // core needs its network manager before a test sends anything through the manager.
    void SetUp() override
    {
        LogCapture::instance().clear();
        environment.set("VAREN_PERIVOX_DATA_DIR", dataFolder().string());
        server = LoopbackHttpServer::plain([this](const RecordedRequest& request) { return answer(request); });
        pointServiceAt(server->url());
        core->setNetworkManager(network);
        manager = std::make_shared<HeadsetUpgradeManager>(dovra::handle<ICoreFramework>(core), nullptr);
    }

    // The network manager stops first, while the fixture's members still exist for any completion
    // that is under way. The policy store is shared by the whole process, so it is reset to keep
    // this test's file from reaching the next test.
    void TearDown() override
    {
        network->shutdown();
        RegistryUtils::policyStore.reset();
    }

    fs::path dataFolder() const { return folder.path() / "data"; }
    fs::path downloadFolder() const { return dataFolder() / "Headset"; }

    // Can be called again in the middle of a test: the file is overwritten and a new store is set
    // over it. An empty url stands for a service that has not been configured.
    void pointServiceAt(const std::string& url)
    {
        const auto file = folder.path() / "policy.json";
        std::ofstream(file, std::ios::trunc)
            << R"({"HKEY_LOCAL_MACHINE":{"Software\\Varen\\Varen Perivox":{"ClientUpgradeUrl":{"type":"REG_SZ","value":")"
            << url << R"("}}}})";
        // The path is captured by copy, so the lambda does not depend on a local that ends with
        // this call.
        RegistryUtils::policyStore.set(
            [file] { return platform::PolicyStore(file, platform::PolicyStore::Ownership::TrustAnyOwner); });
    }

    // Manifests by query ("channel=stable&model=Varen%20470"), packages by path.
    CannedReply answer(const RecordedRequest& request)
    {
        // The server calls this away from the test thread, which may be adding replies at the same
        // time.
        std::lock_guard lock(mutex);
        if (request.path == kManifestPath) {
            // The key is the query as it was sent, still percent-encoded, so a manifest is found
            // only when parameter order, letter case and escaping all match. Any difference shows
            // up as a 404.
            const auto found = manifests.find(request.query);
            return found == manifests.end() ? CannedReply{404, {}, R"({"message":"no manifest"})"} : found->second;
        }
        const auto found = packages.find(request.path);
        return found == packages.end() ? CannedReply{404, {}, ""} : found->second;
    }

    void serveManifest(const std::string& query, const std::string& body, uint16_t status = 200)
    {
        std::lock_guard lock(mutex);
        // Assignment replaces an earlier reply for the same query, which lets one test turn a
        // missing manifest into a 500.
        manifests[query] = CannedReply{status, {{"Content-Type", "application/json"}}, body};
    }
    // Returns the package's URL.
    std::string servePackage(const std::string& path, const std::string& bytes, uint16_t status = 200)
    {
        std::lock_guard lock(mutex);
        packages[path] = CannedReply{status, {{"Content-Type", "application/octet-stream"}}, bytes};
        return server->url() + path;
    }

    ManifestAnswer requestManifest(const std::string& model, const std::string& channel)
    {
        AnswerBox<ManifestAnswer> box;
        manager->downloadManifest(model, channel,
                                  [&box](FirmwareUpgradeCallbackErrorCode code, const ManifestInfo& info,
                                         const dovra::Result& result) { box.put({code, info, result}); });
        return box.wait();
    }

    // Returns the first answer and fails the test if the callback ran more than once. The network
    // manager is finished afterwards, so a further download in the same test needs a fresh one.
    DownloadAnswer download(const ManifestInfo& info)
    {
        AnswerBox<DownloadAnswer> box;
        manager->download(info, [&box](bool success, std::string path, int code) {
            box.put({success, std::move(path), code});
        });
        auto result = box.wait();
        network->shutdown(); // drains the completion thread: nothing more can arrive
        // Read only after the shutdown: a second callback would have arrived by then, so a count
        // of 1 really means one answer.
        EXPECT_EQ(box.count(), 1u);
        return result;
    }

    // The default model matters to the tests that look at file names, since the name of a
    // downloaded file begins with the model.
    ManifestInfo packageInfo(const std::string& url, const std::string& checksum, const std::string& model = "Varen 470")
    {
        ManifestInfo info;
        info.url = url;
        info.checksum = checksum;
        info.model = model;
        info.version = "1-0-b12-154";
        return info;
    }

    std::vector<fs::path> downloadedFiles() const
    {
        std::vector<fs::path> files;
        std::error_code ignored;
        // The error_code overload turns a missing folder into an empty list instead of an
        // exception, so callers can use this whether or not the folder was removed.
        if (fs::is_directory(downloadFolder(), ignored)) {
            for (const auto& entry : fs::directory_iterator(downloadFolder())) {
                files.push_back(entry.path());
            }
        }
        return files;
    }

    // Looks for the loopback host and also for "://", so the package addresses quoted inside
    // manifests are covered as well as the server's own.
    void expectNoAddressLogged()
    {
        for (const auto& line : LogCapture::instance().lines()) {
            EXPECT_EQ(line.message.find("127.0.0.1"), std::string::npos) << line.message;
            EXPECT_EQ(line.message.find("://"), std::string::npos) << line.message;
        }
    }

    testing_support::TempDataFolder folder{"headset-upgrade"};
    testing_support::ScopedEnvironment environment;
    std::unique_ptr<LoopbackHttpServer> server;
    std::shared_ptr<testing_support::FakeCoreFramework> core = std::make_shared<testing_support::FakeCoreFramework>();
    std::shared_ptr<HttpClientNetworkManager> network = std::make_shared<HttpClientNetworkManager>();
    std::shared_ptr<HeadsetUpgradeManager> manager;
    std::mutex mutex;
    std::map<std::string, CannedReply> manifests; // guarded by mutex
    std::map<std::string, CannedReply> packages;  // guarded by mutex
};

// The two manifests differ in form. The stable one prefixes its version with "build" and names its
// English package firmware_en_US, while the beta one has a bare version and writes firmware_en-US;
// both must lead to the English package.
TEST_F(HeadsetUpgradeManagerTest, AsksPerModelAndChannelWithoutCredentialsAndReturnsTheCheckedManifest)
{
    serveManifest("channel=stable&model=Varen%20640", R"({"manifest":{
        "version":"build 3.3.31","model":"Varen 640","urgent":true,"compatibilityVersion":7,
        "components":[
          {"name":"fw_version","version":"build 3.3.31"},
          {"name":"firmware_en_US","version":"3.3.31","checksum":"abc123","location":"https://cdn.example/p/fw.en.bin"},
          {"name":"firmware_de_DE","version":"3.3.31","checksum":"def456","location":"https://cdn.example/p/fw.de.bin"},
          {"name":"firmware_schema","location":"https://cdn.example/p/fw.schema.json"}]}})");
    serveManifest("channel=beta&model=Varen%20640", R"({"manifest":{"version":"3.4.1","model":"Varen 640",
        "components":[{"name":"firmware_en-US","version":"3.4.1","checksum":"beef","location":"https://cdn.example/b.bin"}]}})");

    const auto stable = requestManifest("Q&L Varen 640", "Stable");
    const auto beta = requestManifest("Q&L Varen 640", "BETA");

    ASSERT_EQ(stable.code, FirmwareUpgradeCallbackErrorCode::Success);
    EXPECT_TRUE(stable.result.isSuccess());
    // The manifest says "build 3.3.31"; the word in front is dropped from the result.
    EXPECT_EQ(stable.info.version, "3.3.31");
    EXPECT_EQ(stable.info.url, "https://cdn.example/p/fw.en.bin");
    EXPECT_EQ(stable.info.checksum, "abc123");
    EXPECT_EQ(stable.info.schemaUrl, "https://cdn.example/p/fw.schema.json");
    // The result keeps the caller's spelling of the channel, while the query checked further down
    // carries it in lower case.
    EXPECT_EQ(stable.info.channel, "Stable");
    EXPECT_EQ(stable.info.model, "Varen 640");
    EXPECT_TRUE(stable.info.urgent);
    EXPECT_EQ(stable.info.compatibilityVersion, 7u);
    std::vector<std::string> names;
    for (const auto& [name, component] : stable.info.components) {
        names.push_back(name);
    }
    // Only the language packages are kept as components: fw_version is left out, and the schema is
    // returned through schemaUrl instead.
    EXPECT_EQ(names, (std::vector<std::string>{"firmware_de_DE", "firmware_en_US"}));
    ASSERT_EQ(beta.code, FirmwareUpgradeCallbackErrorCode::Success);
    EXPECT_EQ(beta.info.checksum, "beef");
    EXPECT_EQ(beta.info.channel, "BETA");

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, kManifestPath);
        EXPECT_FALSE(request.header("Authorization").has_value());
    }
    EXPECT_EQ(requests[0].query, "channel=stable&model=Varen%20640");
    EXPECT_EQ(requests[1].query, "channel=beta&model=Varen%20640");
    expectNoAddressLogged();
}

// Text from the model or channel must stay inside its own parameter. The channel "x&model=Other#"
// is put in lower case and then escaped to "x%26model%3Dother%23", so it can neither add a second
// model nor cut the query short. Some models are also asked for under another name: "Varen Vistora
// 4K" becomes "Varen Halvo Vistora".
TEST_F(HeadsetUpgradeManagerTest, ModelAndChannelCannotChangeTheQuery)
{
    EXPECT_EQ(HeadsetUpgradeManager::manifestEndpoint("Varen 470", "Stable"),
              "/accessories/upgrade/@me?channel=stable&model=Varen%20470");
    EXPECT_EQ(HeadsetUpgradeManager::manifestEndpoint("Varen Vistora 4K", "Stable"),
              "/accessories/upgrade/@me?channel=stable&model=Varen%20Halvo%20Vistora");
    EXPECT_EQ(HeadsetUpgradeManager::manifestEndpoint("A&B=C 9", "x&model=Other#"),
              "/accessories/upgrade/@me?channel=x%26model%3Dother%23&model=A%26B%3DC%209");

    // This model keeps its "Q&L" prefix in the query, unlike "Q&L Varen 640" in the test above, so
    // the prefix is not dropped for every model.
    serveManifest("channel=stable&model=Q%26L%20Varen%20900",
                  R"({"manifest":{"version":"1-0-0-1","model":"Q&L Varen 900","packageLocation":"https://x/p.bin","checksum":"aa"}})");
    const auto answer = requestManifest("Q&L Varen 900", "stable");
    EXPECT_EQ(answer.code, FirmwareUpgradeCallbackErrorCode::Success);
    EXPECT_EQ(answer.info.url, "https://x/p.bin");
}

TEST_F(HeadsetUpgradeManagerTest, ServiceFailuresAnswerRequestFailedWithTheResponseResult)
{
    // Nothing served for this model: 404.
    const auto missing = requestManifest("Varen 470", "Stable");
    EXPECT_EQ(missing.code, FirmwareUpgradeCallbackErrorCode::RequestFailed);
    EXPECT_EQ(missing.result.httpStatusCode(), 404);
    // A failed request still hands over a ManifestInfo, with the default locale filled in and no
    // package address.
    EXPECT_EQ(missing.info.locale, "en_US");
    EXPECT_TRUE(missing.info.url.empty());

    serveManifest("channel=stable&model=Varen%20470", R"({"message":"boom"})", 500);
    const auto failing = requestManifest("Varen 470", "Stable");
    EXPECT_EQ(failing.code, FirmwareUpgradeCallbackErrorCode::RequestFailed);
    EXPECT_EQ(failing.result.httpStatusCode(), 500);

    DroppingListener dropping;
    // The manager is the one created in SetUp, so this step also needs it to take the service
    // address from the policy again for a later request.
    pointServiceAt(dropping.url());
    const auto dropped = requestManifest("Varen 470", "Stable");
    EXPECT_EQ(dropped.code, FirmwareUpgradeCallbackErrorCode::RequestFailed);
    EXPECT_FALSE(dropped.result.isSuccess());
    expectNoAddressLogged();
}

// The two kinds of refusal differ: invalid arguments are only logged and the callback is not run,
// while a service without an address is answered with RequestFailed. A caller that waits for an
// answer has to check its arguments first.
TEST_F(HeadsetUpgradeManagerTest, InvalidArgumentsAndAnUnconfiguredServiceSendNothing)
{
    std::atomic<int> calls{0};
    const auto count = [&calls](FirmwareUpgradeCallbackErrorCode, const ManifestInfo&, const dovra::Result&) {
        ++calls;
    };
    manager->downloadManifest("", "Stable", count);
    manager->downloadManifest("Varen 470", "", count);
    manager->downloadManifest("Varen 470", "Stable", nullptr);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(LogCapture::instance().contains("invalid parameter"));

    pointServiceAt("");
    const auto unconfigured = requestManifest("Varen 470", "Stable");
    EXPECT_EQ(unconfigured.code, FirmwareUpgradeCallbackErrorCode::RequestFailed);
    // Stopping the network manager first means that no request is still on its way when the
    // server's list is read.
    network->shutdown();
    EXPECT_TRUE(server->requests().empty());
}

// The handler holds its reply back until release is set, which puts the end of the manager between
// the request and its answer.
TEST_F(HeadsetUpgradeManagerTest, AnAnswerAfterTheManagerIsGoneIsDropped)
{
    std::atomic<bool> release{false};
    std::atomic<int> seen{0};
    server->setHandler([&](const RecordedRequest&) {
        ++seen;
        eventually([&] { return release.load(); });
        return CannedReply{200, {}, R"({"manifest":{}})"};
    });
    std::atomic<int> calls{0};
    manager->downloadManifest("Varen 470", "Stable",
                              [&calls](FirmwareUpgradeCallbackErrorCode, const ManifestInfo&, const dovra::Result&) {
                                  ++calls;
                              });
    // Waiting for the handler to be entered proves the request is in flight; a reset before that
    // could pass without testing a late answer.
    ASSERT_TRUE(eventually([&] { return seen.load() == 1; }));
    manager.reset();
    release = true;
    // The check on calls means something only once the network manager has finished the request,
    // since before that the callback might merely be late.
    ASSERT_TRUE(eventually([&] { return network->finishedCount() == 1; }));
    EXPECT_EQ(calls, 0);
}

TEST_F(HeadsetUpgradeManagerTest, ADownloadEndingAfterTheManagerIsGoneIsNotReported)
{
    std::atomic<bool> release{false};
    std::atomic<int> seen{0};
    server->setHandler([&](const RecordedRequest&) {
        ++seen;
        eventually([&] { return release.load(); });
        return CannedReply{200, {}, "package"};
    });
    std::atomic<int> calls{0};
    // The digest is the right one, so a living manager would have reported success; the silence
    // comes from its absence and not from a refused package.
    manager->download(packageInfo(server->url() + "/packages/p.bin", sha256Of("package")),
                      [&calls](bool, std::string, int) { ++calls; });
    ASSERT_TRUE(eventually([&] { return seen.load() == 1; }));
    manager.reset();
    release = true;
    ASSERT_TRUE(eventually([&] { return network->finishedCount() == 1; }));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(downloadedFiles().size(), 1u); // nobody is left to check or remove it
}

TEST_F(HeadsetUpgradeManagerTest, DownloadsAPackageOfKnownDigestIntoTheDataFolder)
{
    // Larger than one transfer chunk, so progress is reported before the end.
    const std::string bytes = packageBytes(3 * HttpClientNetworkManager::kChunkSize + 17, 'a');
    const auto url = servePackage("/packages/fw.bin", bytes);

    const auto answer = download(packageInfo(url, sha256Of(bytes)));

    ASSERT_TRUE(answer.success);
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(fs::path(answer.path).parent_path(), downloadFolder());
    EXPECT_EQ(fs::path(answer.path).filename().string().rfind("Varen 470 - ", 0), 0u);
    EXPECT_EQ(CryptoUtils::sha256OfFile(answer.path), sha256Of(bytes));
    EXPECT_FALSE(server->requests().at(0).header("Authorization").has_value());
    expectNoAddressLogged();

    // Removing the only file takes the folder with it;
    // AFailedCheckKeepsOtherDownloadsAndTheirFolder shows the folder staying while another file is
    // in it.
    manager->cleanupDownload(answer.path);
    EXPECT_FALSE(fs::exists(answer.path));
    EXPECT_FALSE(fs::exists(downloadFolder()));
}

struct DownloadCase {
    const char* name;
    std::string checksum; // "<digest>" and "<DIGEST>" stand for the package's own digest
    uint16_t status;
    // 0 lets the transfer run normally; another value is the code it fails with after the bytes
    // are written, and the manager passes that code on unchanged.
    int32_t transferFailure;
    bool success;
    int code;
    bool requested;
};

// The digest is compared exactly, so the right one in upper case is refused with -3 like a wrong
// one. An empty checksum gets the same code without a request, because the package could not be
// checked anyway.
TEST_F(HeadsetUpgradeManagerTest, RefusedDownloadsLeaveNoFileAndNoFolderBehind)
{
    const std::string bytes = packageBytes(1000, 'x');
    const std::string digest = sha256Of(bytes);
    const std::vector<DownloadCase> cases = {
        {"wrong digest", std::string(64, '0'), 200, 0, false, -3, true},
        {"upper-case digest", "<DIGEST>", 200, 0, false, -3, true},
        {"empty checksum refused at once", "", 200, 0, false, -3, false},
        {"transfer fails after writing", "<digest>", 200, 7, false, 7, true},
        {"package not found", "<digest>", 404, 0, false, 404, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // download() shut down the previous case's network manager, and the simulated failure is
        // set on the instance, so each case starts with a new one.
        network = std::make_shared<HttpClientNetworkManager>();
        network->failDownloadsAfterWriting(c.transferFailure);
        core->setNetworkManager(network);
        // The server and its request list live through all the cases, so only the difference
        // belongs to this one.
        const size_t before = server->requests().size();
        const auto url = servePackage("/packages/case.bin", bytes, c.status);
        const std::string checksum = c.checksum == "<digest>"   ? digest
                                     : c.checksum == "<DIGEST>" ? upper(digest)
                                                                : c.checksum;

        const auto answer = download(packageInfo(url, checksum));

        EXPECT_EQ(answer.success, c.success);
        EXPECT_EQ(answer.path, "");
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(server->requests().size() - before, c.requested ? 1u : 0u);
        EXPECT_TRUE(downloadedFiles().empty());
        EXPECT_FALSE(fs::exists(downloadFolder()));
    }
}

TEST_F(HeadsetUpgradeManagerTest, AFailedCheckKeepsOtherDownloadsAndTheirFolder)
{
    const std::string good = packageBytes(500, 'g');
    const auto first = download(packageInfo(servePackage("/packages/good.bin", good), sha256Of(good)));
    ASSERT_TRUE(first.success);

    network = std::make_shared<HttpClientNetworkManager>();
    core->setNetworkManager(network);
    // The package is served intact and the expected digest has the right length but the wrong
    // value, so only the comparison can refuse it.
    const auto second = download(packageInfo(servePackage("/packages/bad.bin", good), std::string(64, 'f')));

    EXPECT_EQ(second.code, -3);
    EXPECT_EQ(downloadedFiles(), std::vector<fs::path>{fs::path(first.path)});
}

// A regular file sits where the folder should be, so the folder cannot be created. The manager
// must answer -2 before it asks the server, and must leave the file alone.
TEST_F(HeadsetUpgradeManagerTest, AFolderBlockedByAFileAnswersAtOnceWithoutRequest)
{
    fs::create_directories(dataFolder());
    std::ofstream(downloadFolder()) << "not a folder";

    const auto answer = download(packageInfo(servePackage("/packages/p.bin", "abc"), sha256Of("abc")));

    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.code, -2);
    EXPECT_TRUE(server->requests().empty());
    EXPECT_TRUE(fs::is_regular_file(downloadFolder()));
}

TEST_F(HeadsetUpgradeManagerTest, FileNamesFromTheModelStayInTheDownloadFolder)
{
    const std::string folder = manager->getDownloadFilePath("");
    EXPECT_EQ(folder, downloadFolder().string() + "/");

    // The literal is split after \x01 because c is a hexadecimal digit and would otherwise be read
    // as part of the escape.
    const std::string names[] = {"../x", "Varen 470/../../etc", std::string("a\nb\x01" "c\x7f"), "Q&L Varen 640 - 17"};
    for (const auto& name : names) {
        const std::string path = manager->getDownloadFilePath(name);
        SCOPED_TRACE(path);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(fs::path(path).parent_path(), downloadFolder());
        EXPECT_EQ(fs::path(path).filename().string().find('/'), std::string::npos);
    }
    // The slash becomes an underscore, which makes the leading dots an ordinary part of the name.
    // "." and ".." contain no slash to replace and would name a folder, so they give an empty
    // path.
    EXPECT_EQ(manager->getDownloadFilePath("../x"), folder + ".._x");
    EXPECT_EQ(manager->getDownloadFilePath("."), "");
    EXPECT_EQ(manager->getDownloadFilePath(".."), "");

    // A model that walks out of the folder still downloads inside it.
    const std::string bytes = packageBytes(64, 'm');
    const auto answer =
        download(packageInfo(servePackage("/packages/m.bin", bytes), sha256Of(bytes), "../../outside"));
    ASSERT_TRUE(answer.success);
    EXPECT_EQ(fs::path(answer.path).parent_path(), downloadFolder());
    EXPECT_FALSE(fs::exists(dataFolder().parent_path() / "outside"));
}

TEST_F(HeadsetUpgradeManagerTest, CleanupRemovesOnlyRegularFilesOfTheDownloadFolder)
{
    // Nothing in this test creates the download folder, so getDownloadFilePath has to;
    // create_symlink below would throw without it.
    const std::string inside = manager->getDownloadFilePath("kept.bin");
    std::ofstream(inside) << "x";
    const auto outside = folder.path() / "outside.bin";
    std::ofstream(outside) << "precious";
    const auto link = downloadFolder() / "link.bin";
    fs::create_symlink(outside, link);

    manager->cleanupDownload(outside.string());
    // The path starts in the download folder but leads out of it: from data/Headset two steps up
    // is the test's own folder, where outside.bin lies. Comparing only the beginning of the path
    // would let it through.
    manager->cleanupDownload((downloadFolder() / ".." / ".." / "outside.bin").string());
    manager->cleanupDownload(link.string());
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_symlink(link));

    manager->cleanupDownload(inside);
    EXPECT_FALSE(fs::exists(inside));
    EXPECT_TRUE(fs::exists(downloadFolder())); // the link is still in it

    // Unlike cleanupDownload, this removes the folder together with what is in it. The link goes,
    // but the file it points to must stay.
    manager->removeDownloadDirectory();
    EXPECT_FALSE(fs::exists(downloadFolder()));
    EXPECT_TRUE(fs::exists(outside));
}

// The fixed clock gives both downloads the same name, so the second one must get the suffix "-2".
// The download() helper does not fit here, because it waits for one answer and then shuts the
// network manager down.
TEST_F(HeadsetUpgradeManagerTest, TwoDownloadsInOneMillisecondKeepTheirOwnFiles)
{
    manager->setClock([] { return int64_t{1700000000123}; });
    const std::string first = packageBytes(2000, '1');
    const std::string second = packageBytes(3000, '2');
    const auto firstUrl = servePackage("/packages/1.bin", first);
    const auto secondUrl = servePackage("/packages/2.bin", second);

    AnswerBox<DownloadAnswer> box;
    const auto put = [&box](bool success, std::string path, int code) { box.put({success, std::move(path), code}); };
    manager->download(packageInfo(firstUrl, sha256Of(first)), put);
    manager->download(packageInfo(secondUrl, sha256Of(second)), put);
    ASSERT_TRUE(eventually([&] { return box.count() == 2; }));
    network->shutdown();

    const auto files = downloadedFiles();
    ASSERT_EQ(files.size(), 2u);
    std::set<std::string> names;
    for (const auto& file : files) {
        names.insert(file.filename().string());
        const auto digest = CryptoUtils::sha256OfFile(file.string());
        // Either digest is accepted because directory order is unspecified; bytes of the two
        // packages mixed in one file would match neither.
        EXPECT_TRUE(digest == sha256Of(first) || digest == sha256Of(second));
    }
    EXPECT_EQ(names, (std::set<std::string>{"Varen 470 - 1700000000123", "Varen 470 - 1700000000123-2"}));
}

} // namespace
