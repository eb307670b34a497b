#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/TransportErrors.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/RawHttpRequest.h"
#include "Services/Network/TransferProgress.h"
#include "Utilities/TaskRunner.h"
#include "testing/Eventually.h"
#include "testing/Gate.h"
#include "testing/FakeAuthenticationManager.h"
#include "testing/FakeMicroServices.h"
#include "testing/FakeTimerManager.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackConnectProxy.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/RequestManagerRig.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"
#include "testing/TestCertificates.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <semaphore>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using network::DataTransferRequest;
using network::HttpRequestManager;
using network::IHttpRequestManager;
using network::RestResponse;
using testing_support::CannedReply;
using testing_support::eventually;
using testing_support::Gate;
using testing_support::LogCapture;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;

constexpr std::chrono::seconds kTimeout{30};

// What one download callback call carried.
struct DownloadCall {
    int progress = -1;
    bool finished = false;
    std::vector<uint8_t> data;
    std::string trackingId;
    dovra::Result result;
};

class DownloadCalls {
public:
    IHttpRequestManager::DownloadCallback callback()
    {
        return [this](int progress, IHttpRequestManager::Finished finished, const std::vector<uint8_t>& data,
                      const std::string& trackingId, const dovra::Result& result) {
            std::lock_guard lock(mMutex);
            mCalls.push_back({progress, finished.get(), data, trackingId, result});
        };
    }
    // Waits for a call with the finished flag set.
    bool waitForFinal()
    {
        return eventually([&] {
            std::lock_guard lock(mMutex);
            return std::any_of(mCalls.begin(), mCalls.end(), [](const DownloadCall& call) { return call.finished; });
        });
    }
    bool waitFor(size_t count)
    {
        return eventually([&] { return calls().size() >= count; });
    }
    std::vector<DownloadCall> calls()
    {
        std::lock_guard lock(mMutex);
        return mCalls;
    }
    DownloadCall last() { return calls().back(); }

private:
    std::mutex mMutex;
    std::vector<DownloadCall> mCalls; // guarded by mMutex
};

// Waits until the download sits still on the held server, as far as a test can see it: the first
// chunk has come and nothing runs on the task pool, so the REST library's next read waits on the
// socket. The library starts each body read from a pool task without the lock its cancellation
// closes the socket under (cpprest 2.10.18: asio_connection::async_read), so a cancellation that
// meets a read being started races inside Boost.Asio; the stall these tests describe is the state
// in which no read is being started.
//
// The held server stops at the end of the first chunk (kHoldAtChunkEnd): bytes sent past it would
// arrive after the first chunk and be read by the library's socket thread, which no test can wait
// for, while the cancellation closes the socket.
constexpr size_t kHoldAtChunkEnd = 65'536;

bool waitUntilStalled(DownloadCalls& calls)
{
    return calls.waitFor(1) && dovra::task::waitForPoolWork(kTimeout);
}

struct UploadCall {
    int progress = -1;
    bool finished = false;
    RestResponse response;
};

class UploadCalls {
public:
    IHttpRequestManager::UploadCallback callback()
    {
        return [this](int progress, bool finished, const RestResponse& response) {
            std::lock_guard lock(mMutex);
            mCalls.push_back({progress, finished, response});
        };
    }
    bool waitForFinal()
    {
        return eventually([&] {
            std::lock_guard lock(mMutex);
            return std::any_of(mCalls.begin(), mCalls.end(), [](const UploadCall& call) { return call.finished; });
        });
    }
    std::vector<UploadCall> calls()
    {
        std::lock_guard lock(mMutex);
        return mCalls;
    }
    std::vector<UploadCall> finals()
    {
        std::vector<UploadCall> found;
        for (const auto& call : calls()) {
            if (call.finished) {
                found.push_back(call);
            }
        }
        return found;
    }

private:
    std::mutex mMutex;
    std::vector<UploadCall> mCalls; // guarded by mMutex
};


struct TransferRig : testing_support::RequestManagerRig {
    TransferRig()
    {
        authority.trustForThisTest();
        LogCapture::instance().clear();
    }

    std::unique_ptr<LoopbackHttpServer> server(LoopbackHttpServer::Handler handler)
    {
        return LoopbackHttpServer::tls(authority, testing_support::ServerCertificate::Valid, std::move(handler));
    }

    // A download of the kind the firmware and installer callers make: no credentials.
    static DataTransferRequest download(const std::string& url, const std::string& path = {})
    {
        DataTransferRequest request(url, path, nullptr, kTimeout);
        request.tokenType = 6;
        return request;
    }

    std::vector<DownloadCall> toMemory(const DataTransferRequest& request)
    {
        DownloadCalls calls;
        manager->downloadContent(request, calls.callback(), DOVRA_SOURCE_LOCATION);
        EXPECT_TRUE(calls.waitForFinal());
        return calls.calls();
    }

    std::vector<DownloadCall> toFile(const DataTransferRequest& request)
    {
        DownloadCalls calls;
        manager->downloadContentToFile(request, calls.callback(), DOVRA_SOURCE_LOCATION);
        EXPECT_TRUE(calls.waitForFinal());
        return calls.calls();
    }

    std::vector<UploadCall> upload(const DataTransferRequest& request, bool fromFile = false)
    {
        UploadCalls calls;
        if (fromFile) {
            manager->uploadContentFromFile(request, calls.callback());
        } else {
            manager->uploadContentFromMemory(request, calls.callback());
        }
        EXPECT_TRUE(calls.waitForFinal());
        return calls.calls();
    }

    // No line written since the rig was made names the server's address.
    void expectAddressNeverLogged(const std::string& url)
    {
        const std::string address = url.substr(url.find("://") + 3);
        for (const auto& line : LogCapture::instance().lines()) {
            EXPECT_EQ(line.formatted.find(address), std::string::npos) << line.formatted;
        }
    }

    testing_support::TestCertificateAuthority authority;
    testing_support::TempDataFolder folder;
};

std::string bodyOf(size_t size)
{
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>('a' + i % 26);
    }
    return body;
}

CannedReply reply(uint16_t status, testing_support::HeaderList headers = {}, std::string body = {})
{
    CannedReply canned;
    canned.status = status;
    canned.headers = std::move(headers);
    canned.body = std::move(body);
    return canned;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t finishedCount(const std::vector<DownloadCall>& calls)
{
    return std::count_if(calls.begin(), calls.end(), [](const DownloadCall& call) { return call.finished; });
}

// Whether this process still has a descriptor open on the file.
bool fileIsOpen(const std::filesystem::path& path)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == path) {
            return true;
        }
    }
    return false;
}

TEST(TransferProgress, DownloadsStayBelow100AndUploadsCountAcrossParts)
{
    EXPECT_EQ(network::downloadProgress(0, 65'536, 150'000), 43);
    EXPECT_EQ(network::downloadProgress(65'536, 65'536, 150'000), 87);
    EXPECT_EQ(network::downloadProgress(131'072, 18'928, 150'000), 99);
    EXPECT_EQ(network::downloadProgress(131'072, 18'928, 0), 1);
    EXPECT_EQ(network::uploadProgress(40'000, 20'000, 100'000), 60);
    EXPECT_EQ(network::uploadProgress(80'000, 20'000, 100'000), 100);
    EXPECT_EQ(network::uploadProgress(0, 0, 0), 100) << "an empty body does not divide by zero";
}

TEST(ContentDownload, ChunksCarryProgressAndTheEndCarriesTheETag)
{
    TransferRig rig;
    const std::string body = bodyOf(150'000);
    bool chunked = false;
    auto server = rig.server([&](const RecordedRequest&) {
        CannedReply canned = reply(200, {{"ETag", "\"v7\""}, {"X-Trans-Id", "tx-1"}}, body);
        canned.chunked = chunked;
        return canned;
    });

    auto calls = rig.toMemory(TransferRig::download(server->url() + "/fw/package.bin?sig=secret"));
    ASSERT_EQ(calls.size(), 4u);
    const std::vector<int> progress = {calls[0].progress, calls[1].progress, calls[2].progress};
    EXPECT_EQ(progress, (std::vector<int>{43, 87, 99}));
    std::string received;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(calls[i].finished);
        EXPECT_TRUE(calls[i].result.isSuccess());
        received.append(calls[i].data.begin(), calls[i].data.end());
    }
    EXPECT_EQ(received, body);
    EXPECT_EQ(calls[3].progress, 100);
    EXPECT_TRUE(calls[3].finished);
    EXPECT_TRUE(calls[3].data.empty());
    EXPECT_TRUE(calls[3].result.isSuccess());
    EXPECT_EQ(calls[3].result.etag(), "\"v7\"");
    EXPECT_EQ(calls[3].trackingId, "tx-1");
    EXPECT_EQ(server->requests().at(0).path, "/fw/package.bin");

    // Without a length every chunk reports 1.
    chunked = true;
    calls = rig.toMemory(TransferRig::download(server->url() + "/fw/package.bin"));
    ASSERT_GE(calls.size(), 2u);
    received.clear();
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
        EXPECT_EQ(calls[i].progress, 1);
        received.append(calls[i].data.begin(), calls[i].data.end());
    }
    EXPECT_EQ(received, body);
    EXPECT_EQ(calls.back().progress, 100);
    EXPECT_EQ(calls.back().result.etag(), "\"v7\"");

    // To a file: the bytes land in the file and no call carries data.
    chunked = false;
    const auto target = rig.folder.path() / "package.bin";
    calls = rig.toFile(TransferRig::download(server->url() + "/fw/package.bin", target.string()));
    ASSERT_EQ(calls.size(), 4u);
    for (const auto& call : calls) {
        EXPECT_TRUE(call.data.empty());
    }
    EXPECT_EQ(calls.back().progress, 100);
    EXPECT_TRUE(calls.back().result.isSuccess());
    EXPECT_EQ(readFile(target), body);
    EXPECT_FALSE(fileIsOpen(target));
    EXPECT_EQ(finishedCount(calls), 1u);
    rig.expectAddressNeverLogged(server->url());
}

TEST(ContentDownload, CallerHeadersAreAddedToTheGet)
{
    TransferRig rig;
    auto server = rig.server([](const RecordedRequest&) { return reply(200, {}, "x"); });
    auto request = TransferRig::download(server->url() + "/schema.json");
    request.headers = {{"If-None-Match", "\"v1\""}};
    rig.toMemory(request);
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].header("If-None-Match"), "\"v1\"");
    EXPECT_TRUE(server->requests()[0].header("TrackingID").has_value());
}

struct StatusCase {
    const char* name;
    CannedReply answer;
    int32_t expectedStatus;
    int32_t expectedCode;
};

TEST(ContentDownload, UnhandledStatusesEndOnceWithTheirCodes)
{
    TransferRig rig;
    const std::vector<StatusCase> cases = {
        {"404 with the error header", reply(404, {{"Varen-Dovra-Error-Codes", "42"}}, "gone"), 404, 42},
        {"404", reply(404, {}, "gone"), 404, 1001},
        {"500", reply(500), 500, 1001},
        {"302 without location", reply(302), 302, 1500},
        {"401 without credentials", reply(401), 401, 1519},
        {"407 from the origin", reply(407, {{"Proxy-Authenticate", "Basic realm=\"o\""}}), 407, 1001},
    };
    CannedReply current;
    auto server = rig.server([&](const RecordedRequest&) { return current; });
    for (const auto& c : cases) {
        current = c.answer;
        const auto calls = rig.toMemory(TransferRig::download(server->url() + "/fw.bin"));
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_TRUE(calls[0].finished) << c.name;
        EXPECT_EQ(calls[0].progress, 0) << c.name;
        EXPECT_EQ(calls[0].result.httpStatusCode(), c.expectedStatus) << c.name;
        EXPECT_EQ(calls[0].result.errorCode(), c.expectedCode) << c.name;
    }
    EXPECT_EQ(rig.authentication->pendingRefreshes(), 0u) << "no refresh without credentials";
    EXPECT_EQ(server->requests().size(), cases.size()) << "nothing re-issued";
    rig.expectAddressNeverLogged(server->url());
}

TEST(ContentDownload, RedirectsAreFollowedUpToFive)
{
    TransferRig rig;
    auto server = rig.server([](const RecordedRequest& request) {
        if (request.path == "/loop") {
            return reply(302, {{"Location", "/loop"}});
        }
        if (request.path == "/moved") {
            return reply(307, {{"Location", "/final.bin"}});
        }
        return reply(200, {{"ETag", "e"}}, "final");
    });
    auto calls = rig.toMemory(TransferRig::download(server->url() + "/moved"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(std::string(calls[0].data.begin(), calls[0].data.end()), "final");
    EXPECT_TRUE(calls[1].result.isSuccess());

    calls = rig.toMemory(TransferRig::download(server->url() + "/loop"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result.errorCode(), 1518);
    EXPECT_EQ(server->requests().size(), 2u + 6u) << "the first request and five redirects";
}

TEST(ContentDownload, ACallersAuthorizationStaysWithItsOriginAcrossRedirects)
{
    TransferRig rig;
    auto elsewhere = rig.server([](const RecordedRequest&) { return reply(200, {}, "elsewhere"); });
    auto plain = LoopbackHttpServer::plain([](const RecordedRequest&) { return reply(200, {}, "plain"); });
    struct Case {
        const char* name;
        std::string location;
        LoopbackHttpServer* landing;
        bool keepsAuthorization;
    };
    auto origin = rig.server([](const RecordedRequest& request) {
        if (request.path == "/landed.bin") {
            return reply(200, {}, "origin");
        }
        return reply(302, {{"Location", request.header("X-Go").value_or("")}});
    });
    const std::vector<Case> cases = {
        {"another origin", elsewhere->url() + "/landed.bin", elsewhere.get(), false},
        {"http", plain->url() + "/landed.bin", plain.get(), false},
        {"the same origin", "/landed.bin", origin.get(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = TransferRig::download(origin->url() + "/fw.bin");
        request.headers = {{"authorization", "Bearer caller-token-5"}, {"X-Go", c.location}, {"X-Keep", "yes"}};
        const size_t before = c.landing->requests().size();
        const auto calls = rig.toMemory(request);
        ASSERT_FALSE(calls.empty());
        EXPECT_TRUE(calls.back().result.isSuccess());
        const auto landed = c.landing->requests();
        ASSERT_EQ(landed.size(), before + (c.landing == origin.get() ? 2 : 1));
        EXPECT_EQ(landed.back().path, "/landed.bin");
        EXPECT_EQ(landed.back().header("X-Keep"), "yes");
        EXPECT_EQ(landed.back().header("Authorization").has_value(), c.keepsAuthorization);
    }
    EXPECT_EQ(origin->requests().front().header("Authorization"), "Bearer caller-token-5");
    EXPECT_TRUE(LogCapture::instance().neverMentions("caller-token-5"));
}

TEST(ContentDownload, A401IsRefreshedOnceAndASecond401Ends1501)
{
    TransferRig rig;
    auto server = rig.server([](const RecordedRequest& request) {
        return request.header("Authorization") == "Bearer fresh-token" ? reply(200, {}, "ok") : reply(401);
    });
    auto request = TransferRig::download(server->url() + "/own/fw.bin");
    request.tokenType = 0;
    rig.authentication->answerTwice = true;
    DownloadCalls calls;
    rig.manager->downloadContent(request, calls.callback(), DOVRA_SOURCE_LOCATION);
    ASSERT_TRUE(eventually([&] { return rig.authentication->pendingRefreshes() == 1; }));
    rig.authentication->tokenRecord = network::oauth2::oauth2_token("fresh-token");
    rig.authentication->completeRefreshes(dovra::Result());
    ASSERT_TRUE(calls.waitForFinal());
    EXPECT_TRUE(calls.last().result.isSuccess());
    EXPECT_EQ(finishedCount(calls.calls()), 1u);
    EXPECT_EQ(server->requests().size(), 2u);

    rig.authentication->answerTwice = false;
    rig.authentication->tokenRecord = network::oauth2::oauth2_token("stale-token");
    rig.manager->clearSharedHttpClients();
    DownloadCalls again;
    rig.manager->downloadContent(request, again.callback(), DOVRA_SOURCE_LOCATION);
    ASSERT_TRUE(eventually([&] { return rig.authentication->pendingRefreshes() == 1; }));
    rig.authentication->completeRefreshes(dovra::Result());
    ASSERT_TRUE(again.waitForFinal());
    EXPECT_EQ(again.calls().size(), 1u);
    EXPECT_EQ(again.last().result.httpStatusCode(), 401);
    EXPECT_EQ(again.last().result.errorCode(), 1501);
    EXPECT_EQ(rig.authentication->pendingRefreshes(), 0u);

    // A refresh that fails ends the download with the refresh's outcome.
    DownloadCalls refused;
    rig.manager->downloadContent(request, refused.callback(), DOVRA_SOURCE_LOCATION);
    ASSERT_TRUE(eventually([&] { return rig.authentication->pendingRefreshes() == 1; }));
    rig.authentication->completeRefreshes(dovra::Result(1234, "refresh refused", ""));
    ASSERT_TRUE(refused.waitForFinal());
    EXPECT_EQ(refused.last().result.errorCode(), 1234);
}

// A download waiting for the token refresh after a 401 is ended at once by a cancellation or by
// the program's end, however long the refresh takes, and the refresh's late answer fetches nothing.
TEST(ContentDownload, ACancellationOrAStopWhileTheRefreshIsAwaitedEndsItAtOnce)
{
    for (const bool byStop : {false, true}) {
        SCOPED_TRACE(byStop ? "stop" : "cancellation");
        TransferRig rig;
        auto server = rig.server([](const RecordedRequest&) { return reply(401); });
        auto request = TransferRig::download(server->url() + "/own/fw.bin");
        request.tokenType = 0;
        DownloadCalls calls;
        rig.manager->downloadContent(request, calls.callback(), DOVRA_SOURCE_LOCATION);
        ASSERT_TRUE(eventually([&] { return rig.authentication->pendingRefreshes() == 1; }));
        if (byStop) {
            EXPECT_TRUE(rig.manager->stop(kTimeout)) << "the stop waited for the refresh";
        } else {
            EXPECT_TRUE(rig.manager->cancelRequest(request.cancellationId));
        }
        ASSERT_EQ(finishedCount(calls.calls()), 1u);
        EXPECT_EQ(calls.last().result.errorCode(), network::winhttp::kOperationCancelled);

        rig.authentication->tokenRecord = network::oauth2::oauth2_token("fresh-token");
        rig.authentication->completeRefreshes(dovra::Result());
        ASSERT_TRUE(dovra::task::waitForPoolWork(kTimeout));
        EXPECT_EQ(calls.calls().size(), 1u);
        EXPECT_EQ(server->requests().size(), 1u);
        EXPECT_TRUE(rig.manager->stop(kTimeout));
    }
}

TEST(ContentDownloadToFile, FileOutcomesOfFailuresAndNotModified)
{
    TransferRig rig;
    CannedReply current = reply(304, {{"ETag", "\"same\""}});
    auto server = rig.server([&](const RecordedRequest&) { return current; });

    // 304: the file stays, empty, and the end is a success.
    const auto kept = rig.folder.path() / "kept.bin";
    auto calls = rig.toFile(TransferRig::download(server->url() + "/fw.bin", kept.string()));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].progress, 100);
    EXPECT_TRUE(calls[0].result.isSuccess());
    EXPECT_EQ(calls[0].result.httpStatusCode(), 304);
    EXPECT_EQ(calls[0].result.etag(), "\"same\"");
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_EQ(std::filesystem::file_size(kept), 0u);

    // A failure leaves no empty file behind.
    current = reply(404);
    const auto removed = rig.folder.path() / "removed.bin";
    calls = rig.toFile(TransferRig::download(server->url() + "/fw.bin", removed.string()));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result.errorCode(), 1001);
    EXPECT_FALSE(std::filesystem::exists(removed));
    EXPECT_TRUE(LogCapture::instance().contains("Download failed, removing empty file.", "Error"));

    // A folder that does not exist: 1005 and no request.
    const size_t before = server->requests().size();
    calls = rig.toFile(TransferRig::download(server->url() + "/fw.bin", (rig.folder.path() / "no/such/x").string()));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result.errorCode(), 1005);
    EXPECT_EQ(server->requests().size(), before);
}

// The caller reserved the name with O_EXCL; a link put in its place is not followed, and the file
// it points to is neither emptied nor written.
TEST(ContentDownloadToFile, WritesTheReservedFileAndNeverThroughALinkAtItsName)
{
    TransferRig rig;
    auto server = rig.server([](const RecordedRequest&) { return reply(200, {}, "firmware"); });

    const auto reserved = rig.folder.writeFile("reserved.bin", "left over from before");
    auto calls = rig.toFile(TransferRig::download(server->url() + "/fw.bin", reserved.string()));
    EXPECT_TRUE(calls.back().result.isSuccess());
    EXPECT_EQ(readFile(reserved), "firmware");

    const auto victim = rig.folder.writeFile("victim.txt", "precious");
    const auto link = rig.folder.path() / "linked.bin";
    std::filesystem::create_symlink(victim, link);
    const size_t before = server->requests().size();
    calls = rig.toFile(TransferRig::download(server->url() + "/fw.bin", link.string()));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result.errorCode(), 1005);
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_EQ(server->requests().size(), before) << "nothing is fetched for a file that cannot be written";
    EXPECT_FALSE(fileIsOpen(victim));
}

// A FIFO at a download's name: an open for writing would wait for a reader for ever. The download
// fails at once with 1005 on the caller's thread, fetches nothing and leaves the FIFO alone.
TEST(ContentDownloadToFile, AFifoAtTheNameFailsAtOnceAndFreesTheThread)
{
    TransferRig rig;
    auto server = rig.server([](const RecordedRequest&) { return reply(200, {}, "firmware"); });
    const auto fifo = rig.folder.path() / "fifo.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    DownloadCalls calls;
    auto returned = std::make_shared<std::promise<void>>();
    std::thread caller([&, returned] {
        rig.manager->downloadContentToFile(TransferRig::download(server->url() + "/fw.bin", fifo.string()),
                                           calls.callback(), DOVRA_SOURCE_LOCATION);
        returned->set_value();
    });
    const bool free = returned->get_future().wait_for(kTimeout) == std::future_status::ready;
    if (!free) {
        // A reader lets the blocked open go, so that the test can end.
        ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    }
    caller.join();
    ASSERT_TRUE(free) << "the caller's thread waited on the FIFO";
    const auto all = calls.calls();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].finished);
    EXPECT_EQ(all[0].result.errorCode(), 1005);
    EXPECT_TRUE(server->requests().empty());
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(fifo)));
}

// A caller that reserved its file hands its descriptor over: the body goes through it, never
// through the name. When the name no longer leads to that file at the end (replaced by a FIFO or
// by another file), the download is a failure and whatever stands at the name is left untouched.
TEST(ContentDownloadToFile, AReservedFileIsWrittenThroughItsDescriptorAndItsNameIsCheckedAtTheEnd)
{
    TransferRig rig;
    auto server = rig.server([](const RecordedRequest&) { return reply(200, {}, "firmware"); });
    enum class Name { Kept, Fifo, OtherFile };
    for (const Name name : {Name::Kept, Name::Fifo, Name::OtherFile}) {
        SCOPED_TRACE(static_cast<int>(name));
        const auto path = rig.folder.path() / ("reserved-" + std::to_string(static_cast<int>(name)) + ".bin");
        auto request = TransferRig::download(server->url() + "/fw.bin", path.string());
        request.reservedFile = network::ReservedFile::create(path.string());
        ASSERT_TRUE(request.reservedFile);
        EXPECT_FALSE(network::ReservedFile::create(path.string())) << "a name is reserved once";
        const int reservedFd = request.reservedFile->fd();
        if (name != Name::Kept) {
            ASSERT_EQ(::unlink(path.c_str()), 0);
        }
        if (name == Name::Fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else if (name == Name::OtherFile) {
            rig.folder.writeFile(path.filename().string(), "someone else's");
        }

        const auto calls = rig.toFile(request);
        ASSERT_EQ(finishedCount(calls), 1u);
        // The bytes went to the reserved file, wherever its name went.
        EXPECT_EQ(readFile("/proc/self/fd/" + std::to_string(reservedFd)), "firmware");
        switch (name) {
        case Name::Kept:
            EXPECT_TRUE(calls.back().result.isSuccess());
            EXPECT_EQ(readFile(path), "firmware");
            break;
        case Name::Fifo:
            EXPECT_EQ(calls.back().result.errorCode(), 1005);
            EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(path)));
            break;
        case Name::OtherFile:
            EXPECT_EQ(calls.back().result.errorCode(), 1005);
            EXPECT_EQ(readFile(path), "someone else's");
            break;
        }
    }
    EXPECT_TRUE(LogCapture::instance().contains("Downloaded file is no longer at its name.", "Error"));
}

TEST(ContentDownload, AnEmptyUrlEnds1510FinishedOnlyForTheFileDownload)
{
    TransferRig rig;
    DownloadCalls memory;
    rig.manager->downloadContent(TransferRig::download(""), memory.callback(), DOVRA_SOURCE_LOCATION);
    ASSERT_EQ(memory.calls().size(), 1u) << "answered on the caller's thread";
    EXPECT_FALSE(memory.last().finished);
    EXPECT_EQ(memory.last().result.errorCode(), 1510);

    DownloadCalls file;
    rig.manager->downloadContentToFile(TransferRig::download("", (rig.folder.path() / "x").string()), file.callback(),
                                       DOVRA_SOURCE_LOCATION);
    ASSERT_EQ(file.calls().size(), 1u);
    EXPECT_TRUE(file.last().finished);
    EXPECT_EQ(file.last().result.errorCode(), 1510);
}

TEST(ContentDownload, AConnectionClosedBeforeTheAnswerIsReissuedOnce)
{
    TransferRig rig;
    testing_support::RawReplyServer server("");
    const auto calls = rig.toMemory(TransferRig::download(server.url() + "/fw.bin"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].finished);
    EXPECT_FALSE(calls[0].result.isSuccess());
    EXPECT_EQ(server.connections(), 2u);
}

TEST(ContentDownload, ShutdownMidBodyClosesTheFileAndCallsNoMore)
{
    TransferRig rig;
    Gate gate;
    std::atomic<bool> served{false};
    auto server = rig.server([&](const RecordedRequest&) {
        CannedReply canned = reply(200, {}, bodyOf(200'000));
        canned.holdAfter = kHoldAtChunkEnd;
        canned.hold = [&] {
            gate.wait();
            served = true;
        };
        return canned;
    });
    const auto target = rig.folder.path() / "partial.bin";
    DownloadCalls calls;
    rig.manager->downloadContentToFile(TransferRig::download(server->url() + "/fw.bin", target.string()),
                                       calls.callback(), DOVRA_SOURCE_LOCATION);
    ASSERT_TRUE(gate.waitUntilHeld());
    ASSERT_TRUE(waitUntilStalled(calls));
    rig.manager->shutdown();
    gate.open();
    ASSERT_TRUE(eventually([&] { return served.load() && !fileIsOpen(target); }));
    EXPECT_TRUE(server->waitUntilAnswered());
    rig.manager.reset();
    EXPECT_EQ(calls.calls().size(), 1u);
    EXPECT_EQ(finishedCount(calls.calls()), 0u);
    EXPECT_EQ(readFile(target).size(), kHoldAtChunkEnd) << "a partly written file stays";
}

// At the program's end a download stalled mid-body is cancelled, its file closed and its caller
// told once, all before stop returns.
TEST(ContentDownload, StopMidBodyAnswersTheCallerOnceBeforeItReturns)
{
    TransferRig rig;
    Gate gate;
    auto server = rig.server([&](const RecordedRequest&) {
        CannedReply canned = reply(200, {}, bodyOf(200'000));
        canned.holdAfter = kHoldAtChunkEnd;
        canned.hold = [&] { gate.wait(); };
        return canned;
    });
    const auto target = rig.folder.path() / "stalled.bin";
    DownloadCalls calls;
    rig.manager->downloadContentToFile(TransferRig::download(server->url() + "/fw.bin", target.string()),
                                       calls.callback(), DOVRA_SOURCE_LOCATION);
    ASSERT_TRUE(gate.waitUntilHeld());
    ASSERT_TRUE(waitUntilStalled(calls));

    EXPECT_TRUE(rig.manager->stop(std::chrono::seconds(30)));
    const auto all = calls.calls();
    ASSERT_EQ(finishedCount(all), 1u);
    EXPECT_TRUE(all.back().finished);
    EXPECT_EQ(all.back().result.errorCode(), network::winhttp::kOperationCancelled);
    EXPECT_FALSE(fileIsOpen(target));
    gate.open();
    // The rest of the body goes out before the server goes: the listener is never closed under it.
    EXPECT_TRUE(server->waitUntilAnswered());
}

TEST(ContentDownload, ACancelledDownloadEndsOnceAndIsNotReissued)
{
    TransferRig rig;
    Gate gate;
    auto server = rig.server([&](const RecordedRequest&) {
        gate.wait();
        return reply(200, {}, "late");
    });
    const auto request = TransferRig::download(server->url() + "/fw.bin");
    DownloadCalls calls;
    rig.manager->downloadContent(request, calls.callback(), DOVRA_SOURCE_LOCATION);
    ASSERT_TRUE(gate.waitUntilHeld());
    EXPECT_TRUE(rig.manager->cancelRequest(request.cancellationId));
    ASSERT_TRUE(calls.waitForFinal());
    gate.open();
    // The late answer goes out and the library ends the exchange it kept; only then do the server
    // and the client go (the listener's close under an answer being sent races inside the library).
    EXPECT_TRUE(server->waitUntilAnswered());
    EXPECT_TRUE(rig.manager->stop(kTimeout)) << "the cancelled exchange is still under way";
    const auto all = calls.calls();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].result.errorCode(), 12017);
    EXPECT_EQ(server->requests().size(), 1u);
}

// What one download's callback saw, kept small (its chunks are counted, not kept) and waited for
// without polling.
class DownloadEnds {
public:
    IHttpRequestManager::DownloadCallback callback()
    {
        return [this](int, IHttpRequestManager::Finished finished, const std::vector<uint8_t>&, const std::string&,
                      const dovra::Result& result) {
            std::lock_guard lock(mMutex);
            if (finished.get()) {
                ++mEnds;
                mLast = result;
            } else {
                ++mChunks;
            }
            mChanged.notify_all();
        };
    }
    // True once `count` chunks came or the download ended.
    bool waitForChunks(size_t count)
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, kTimeout, [&] { return mChunks >= count || mEnds > 0; });
    }
    bool waitForEnd()
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, kTimeout, [&] { return mEnds > 0; });
    }
    size_t ends()
    {
        std::lock_guard lock(mMutex);
        return mEnds;
    }
    dovra::Result last()
    {
        std::lock_guard lock(mMutex);
        return mLast;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    size_t mChunks = 0;   // guarded by mMutex
    size_t mEnds = 0;     // guarded by mMutex
    dovra::Result mLast;  // guarded by mMutex
};

// Cancelling downloads while their bodies flow. The cancellation must not close the library's
// connection under the reads its handlers start on their own threads: Boost.Asio then dereferences
// the socket's freed reactor state and the process ends (about one run of this test in three did,
// with a cancellation through the request's token). Each download has its first chunk; the server
// then sends the rest, and the test cancels once a second chunk came. Every download ends exactly
// once, cancelled or (when the rest came first) complete, and none is left under way. Every record
// lives to the end of the test and is checked after the manager's stop: a second end that came late
// would otherwise land in the next round's record, or after the test had looked.
TEST(ContentDownload, CancellationsWhileTheBodyFlowsEachEndOnce)
{
    TransferRig rig;
    constexpr int kDownloads = 1000;
    constexpr int kLanes = 8;
    const std::string body = bodyOf(kHoldAtChunkEnd + 256 * 1024);
    struct Lane {
        std::counting_semaphore<kDownloads> goOn{0};
        std::unique_ptr<LoopbackHttpServer> server;
        std::vector<std::unique_ptr<DownloadEnds>> downloads; // one a round, kept to the end
    };
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int index = 0; index < kLanes; ++index) {
        auto lane = std::make_unique<Lane>();
        Lane* raw = lane.get();
        lane->server = rig.server([raw, &body](const RecordedRequest&) {
            CannedReply canned = reply(200, {}, body);
            canned.holdAfter = kHoldAtChunkEnd;
            canned.hold = [raw] { raw->goOn.acquire(); };
            return canned;
        });
        lanes.push_back(std::move(lane));
    }
    std::vector<std::thread> running;
    for (auto& lane : lanes) {
        running.emplace_back([&rig, lane = lane.get()] {
            for (int round = 0; round < kDownloads / kLanes; ++round) {
                const auto request = TransferRig::download(lane->server->url() + "/fw.bin");
                DownloadEnds& download = *lane->downloads.emplace_back(std::make_unique<DownloadEnds>());
                rig.manager->downloadContent(request, download.callback(), DOVRA_SOURCE_LOCATION);
                const bool first = download.waitForChunks(1);
                // The rest flows; the cancellation comes while the library reads it.
                lane->goOn.release();
                if (!first) {
                    ADD_FAILURE() << "no first chunk in round " << round;
                    return;
                }
                download.waitForChunks(2);
                rig.manager->cancelRequest(request.cancellationId);
                if (!download.waitForEnd()) {
                    ADD_FAILURE() << "no end in round " << round;
                    return;
                }
            }
        });
    }
    for (auto& thread : running) {
        thread.join();
    }
    for (auto& lane : lanes) {
        EXPECT_TRUE(lane->server->waitUntilAnswered());
    }
    EXPECT_TRUE(rig.manager->stop(kTimeout)) << "a cancelled download is still under way";
    // Nothing of any download can end after the stop: every record is final now.
    int cancelled = 0;
    for (size_t index = 0; index < lanes.size(); ++index) {
        const auto& downloads = lanes[index]->downloads;
        EXPECT_EQ(downloads.size(), static_cast<size_t>(kDownloads / kLanes)) << "lane " << index;
        for (size_t round = 0; round < downloads.size(); ++round) {
            EXPECT_EQ(downloads[round]->ends(), 1u) << "lane " << index << " round " << round;
            const dovra::Result result = downloads[round]->last();
            EXPECT_TRUE(result.isSuccess() || result.errorCode() == network::winhttp::kOperationCancelled)
                << "lane " << index << " round " << round << ": " << result.errorCode();
            cancelled += result.isSuccess() ? 0 : 1;
        }
    }
    EXPECT_GT(cancelled, 0) << "no download was cancelled while its body flowed";
}

TEST(ContentDownload, AProxyRefusalEndsWithOneCallback)
{
    TransferRig rig;
    testing_support::LoopbackConnectProxy::Options options;
    options.requiredAuthorization = "Basic dTpw";
    testing_support::LoopbackConnectProxy proxy(options);
    auto origin = LoopbackHttpServer::plain([](const RecordedRequest&) { return reply(200, {}, "never"); });
    rig.environment.set("http_proxy", proxy.url());
    const auto calls = rig.toMemory(TransferRig::download(origin->url() + "/fw.bin"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result.httpStatusCode(), 407);
    EXPECT_EQ(calls[0].result.errorCode(), 1001);
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_TRUE(origin->requests().empty());
}

// ---- uploads ----

struct RecordedPut {
    std::string contentRange;
    std::string contentLength;
    std::string body;
};

TEST(ContentUpload, PartsGoOutWithContentRangeWhileTheServerAsksFor202)
{
    TransferRig rig;
    std::vector<uint16_t> answers = {202, 202, 201};
    std::mutex mutex;
    auto server = rig.server([&](const RecordedRequest&) {
        std::lock_guard lock(mutex);
        const uint16_t status = answers.front();
        answers.erase(answers.begin());
        return reply(status, {{"Content-Type", "application/json"}}, status == 201 ? R"({"id":"u1"})" : "");
    });
    const std::string body = bodyOf(100'000);
    for (const bool fromFile : {false, true}) {
        answers = {202, 202, 201};
        const size_t before = server->requests().size();
        DataTransferRequest request(server->url() + "/upload?sig=secret", {{"X-Caller", "1"}}, kTimeout);
        request.tokenType = 6;
        request.chunkSize = 40'000;
        if (fromFile) {
            request.localPath = (rig.folder.path() / "upload.bin").string();
            std::ofstream(request.localPath, std::ios::binary) << body;
        } else {
            request.uploadData = std::make_shared<const std::vector<uint8_t>>(body.begin(), body.end());
        }
        const auto calls = rig.upload(request, fromFile);
        const auto puts = server->requests();
        ASSERT_EQ(puts.size() - before, 3u);
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"bytes 0-39999/100000", "40000"}, {"bytes 40000-79999/100000", "40000"}, {"bytes 80000-99999/100000", "20000"}};
        std::string received;
        for (size_t i = 0; i < 3; ++i) {
            const auto& put = puts[before + i];
            EXPECT_EQ(put.method, "PUT");
            EXPECT_EQ(put.header("Content-Range"), expected[i].first);
            EXPECT_EQ(put.header("Content-Length"), expected[i].second);
            EXPECT_FALSE(put.header("X-Caller").has_value()) << "the headers map is not sent";
            received += put.body;
        }
        EXPECT_EQ(received, body);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().progress, 100);
        EXPECT_TRUE(calls.back().finished);
        EXPECT_FALSE(calls.back().response.errorHappened());
        EXPECT_EQ(calls.back().response.httpStatusCode(), 201);
        int previous = 0;
        std::set<int> seen;
        for (const auto& call : calls) {
            EXPECT_GE(call.progress, previous) << "progress counts across parts";
            previous = call.progress;
            seen.insert(call.progress);
        }
        // Each part is reported from where the earlier parts ended.
        EXPECT_TRUE(seen.count(40) && seen.count(80)) << "parts one and two fully sent";
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const UploadCall& call) { return call.finished; }), 1);
    }
    rig.expectAddressNeverLogged(server->url());
}

TEST(ContentUpload, AnswersAndMissingInputEndOnceWithTheirCodes)
{
    TransferRig rig;
    uint16_t status = 404;
    auto server = rig.server([&](const RecordedRequest&) { return reply(status); });
    DataTransferRequest request(server->url() + "/upload", network::HeaderMap{}, kTimeout);
    request.tokenType = 6;
    request.uploadData = std::make_shared<const std::vector<uint8_t>>(10, uint8_t{7});

    auto finals = rig.upload(request);
    EXPECT_EQ(finals.back().response.httpStatusCode(), 404);
    EXPECT_TRUE(finals.back().response.errorHappened());
    EXPECT_EQ(finals.back().progress, 0);

    status = 407;
    EXPECT_EQ(rig.upload(request).back().response.errorCode(), 1513);

    // A 202 when nothing is left to send ends the upload instead of sending the body again.
    status = 202;
    const size_t before = server->requests().size();
    const auto again = rig.upload(request);
    EXPECT_EQ(again.back().response.httpStatusCode(), 202);
    EXPECT_TRUE(again.back().response.errorHappened());
    EXPECT_EQ(server->requests().size() - before, 1u);
    // The same after the last part.
    DataTransferRequest parts = request;
    parts.chunkSize = 4;
    const size_t partsBefore = server->requests().size();
    const auto afterLast = rig.upload(parts);
    EXPECT_EQ(afterLast.back().response.httpStatusCode(), 202);
    EXPECT_EQ(server->requests().size() - partsBefore, 3u);
    EXPECT_EQ(server->requests().back().header("Content-Range"), "bytes 8-9/10");

    // Nothing to send: no request at all.
    DataTransferRequest empty = request;
    empty.uploadData = nullptr;
    const size_t sent = server->requests().size();
    EXPECT_EQ(rig.upload(empty).back().response.errorCode(), 1103);
    DataTransferRequest missingFile = request;
    missingFile.localPath = (rig.folder.path() / "missing.bin").string();
    EXPECT_EQ(rig.upload(missingFile, true).back().response.errorCode(), 1100);
    EXPECT_EQ(server->requests().size(), sent);
}

TEST(ContentUpload, AnEmptyBodyIsOnePutAndReports100)
{
    TransferRig rig;
    auto server = rig.server([](const RecordedRequest&) { return reply(200); });
    DataTransferRequest request(server->url() + "/upload", network::HeaderMap{}, kTimeout);
    request.tokenType = 6;
    request.chunkSize = 40'000;
    request.uploadData = std::make_shared<const std::vector<uint8_t>>();
    const auto calls = rig.upload(request);
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].header("Content-Length"), "0");
    EXPECT_FALSE(server->requests()[0].header("Content-Range").has_value());
    EXPECT_EQ(calls.back().progress, 100);
    EXPECT_FALSE(calls.back().response.errorHappened());
}

// ---- raw requests ----

struct RawCalls {
    std::mutex mutex;
    std::vector<std::pair<int, uint64_t>> statuses; // guarded by mutex
    std::vector<std::pair<bool, std::string>> data; // guarded by mutex

    IHttpRequestManager::RawStatusCallback status()
    {
        return [this](int code, uint64_t length, const RestResponse::Headers&) {
            std::lock_guard lock(mutex);
            statuses.emplace_back(code, length);
        };
    }
    IHttpRequestManager::RawDataCallback body()
    {
        return [this](int, IHttpRequestManager::Finished finished, const std::vector<uint8_t>& bytes) {
            std::lock_guard lock(mutex);
            data.emplace_back(finished.get(), std::string(bytes.begin(), bytes.end()));
        };
    }
    bool waitForFinished()
    {
        return eventually([&] {
            std::lock_guard lock(mutex);
            return !data.empty() && data.back().first;
        });
    }
};

network::RawHttpRequest rawGet(const std::string& uri)
{
    network::RawHttpRequest request;
    request.uri = uri;
    request.trackingId = "raw-1";
    return request;
}

TEST(RawRequest, AnEmptyUriAnswers1510WithoutTraffic)
{
    TransferRig rig;
    RawCalls calls;
    rig.manager->rawHttpRequest(rawGet(""), calls.status(), calls.body(), DOVRA_SOURCE_LOCATION);
    ASSERT_EQ(calls.statuses.size(), 1u) << "answered on the caller's thread";
    EXPECT_EQ(calls.statuses[0].first, 1510);
    ASSERT_EQ(calls.data.size(), 1u);
    EXPECT_TRUE(calls.data[0].first);
    EXPECT_TRUE(LogCapture::instance().contains("Empty uri - not making the request", "Warn"));
}

TEST(RawRequest, RedirectsAreNotFollowedAndBodiesOfAnyStatusStream)
{
    TransferRig rig;
    const std::string body = bodyOf(100'000);
    auto server = rig.server([&](const RecordedRequest& request) {
        if (request.path == "/moved") {
            return reply(302, {{"Location", "/elsewhere"}}, "moved");
        }
        if (request.path == "/proxy") {
            return reply(407, {{"Proxy-Authenticate", "Basic realm=\"o\""}});
        }
        return reply(404, {}, body);
    });
    {
        RawCalls calls;
        rig.manager->rawHttpRequest(rawGet(server->url() + "/moved?token=secret"), calls.status(), calls.body(),
                                    DOVRA_SOURCE_LOCATION);
        ASSERT_TRUE(calls.waitForFinished());
        ASSERT_EQ(calls.statuses.size(), 1u);
        EXPECT_EQ(calls.statuses[0].first, 302);
        ASSERT_EQ(calls.data.size(), 1u);
        EXPECT_EQ(server->requests().size(), 1u);
    }
    {
        RawCalls calls;
        auto request = rawGet(server->url() + "/missing");
        request.method = network::HttpMethod::POST;
        request.body = "{\"q\":1}";
        request.contentType = "application/json";
        rig.manager->rawHttpRequest(request, calls.status(), calls.body(), DOVRA_SOURCE_LOCATION);
        ASSERT_TRUE(calls.waitForFinished());
        ASSERT_EQ(calls.statuses.size(), 1u);
        EXPECT_EQ(calls.statuses[0], std::make_pair(404, uint64_t{100'000}));
        std::string received;
        for (size_t i = 0; i < calls.data.size(); ++i) {
            EXPECT_EQ(calls.data[i].first, i + 1 == calls.data.size());
            received += calls.data[i].second;
        }
        EXPECT_EQ(received, body);
        EXPECT_EQ(server->requests().back().method, "POST");
        EXPECT_EQ(server->requests().back().body, "{\"q\":1}");
    }
    {
        RawCalls calls;
        rig.manager->rawHttpRequest(rawGet(server->url() + "/proxy"), calls.status(), calls.body(),
                                    DOVRA_SOURCE_LOCATION);
        ASSERT_TRUE(calls.waitForFinished());
        ASSERT_EQ(calls.statuses.size(), 1u);
        EXPECT_EQ(calls.statuses[0].first, 407);
    }
    EXPECT_TRUE(LogCapture::instance().contains("Making Raw HTTP request"));
    EXPECT_TRUE(LogCapture::instance().contains("<redacted>"));
    rig.expectAddressNeverLogged(server->url());
}

TEST(RawRequest, ATransportFailureIsTheStatus)
{
    TransferRig rig;
    RawCalls calls;
    rig.manager->rawHttpRequest(rawGet("http://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort())),
                                calls.status(), calls.body(), DOVRA_SOURCE_LOCATION);
    ASSERT_TRUE(calls.waitForFinished());
    ASSERT_EQ(calls.statuses.size(), 1u);
    EXPECT_EQ(calls.statuses[0].first, 12029);
    EXPECT_EQ(calls.data.size(), 1u);
}

TEST(RawRequestDescription, ShowsMethodCertificatesAndTrackingIdButNeverTheUri)
{
    network::RawHttpRequest request = rawGet("https://one.example/a?sig=1");
    network::RawHttpRequest other = request;
    other.uri = "https://two.example/b";
    EXPECT_EQ(request.describe("Making Raw HTTP request"), other.describe("Making Raw HTTP request"));
    EXPECT_EQ(request.describe("E").find("one.example"), std::string::npos);

    struct Case {
        network::HttpMethod method;
        std::string trackingId;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {network::HttpMethod::DELETE, "t", R"("method":"DEL")"},
        {static_cast<network::HttpMethod>(9), "t", R"("method":"UNKNOWN")"},
        {network::HttpMethod::GET, "", R"("trackingId":"")"},
        {network::HttpMethod::GET, "t", R"("uri":"<redacted>")"},
        {network::HttpMethod::GET, "t", R"("validateCertificates":"true")"},
        {network::HttpMethod::GET, "t", R"("useClientCertificate":"false")"},
    };
    for (const auto& c : cases) {
        network::RawHttpRequest described = request;
        described.method = c.method;
        described.trackingId = c.trackingId;
        EXPECT_NE(described.describe("E").find(c.expected), std::string::npos) << described.describe("E");
    }
}

} // namespace
