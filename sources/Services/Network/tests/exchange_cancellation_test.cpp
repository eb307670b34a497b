// Cancelling REST calls, raw requests, uploads and token requests while their answers flow, and a
// stop that meets a call whose client is being made or whose download file is being opened.
//
// None of these exchanges may be cancelled through the REST library's own token: it closes the
// connection's socket on the cancelling thread while the library's handlers may be starting the
// next read on it, and Boost.Asio then dereferences the socket's freed reactor state. The rounds
// below cancel each kind of call a thousand times right after the rest of its answer was let go,
// so that the cancellation meets the library reading it; the sanitizer trees see any such use.

#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/RawHttpRequest.h"
#include "Services/Network/RequestHooks.h"
#include "Services/Network/RestClient/OAuth2TokenClient.h"
#include "Services/Network/TransportErrors.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/RequestManagerRig.h"
#include "testing/TempDataFolder.h"

#include <cpprest/http_client.h>
#include <cpprest/oauth2.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <semaphore>
#include <thread>

namespace {

using network::DataTransferRequest;
using network::HttpRequestManager;
using network::IHttpRequestManager;
using network::RestResponse;
using network::winhttp::kOperationCancelled;
using testing_support::CannedReply;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;

constexpr std::chrono::seconds kTimeout{30};
constexpr int kCalls = 1000;
constexpr int kLanes = 8;
// The servers send this much of an answer's body, then wait for the test: a whole chunk of the
// library's reading (token answers are held earlier, as they are smaller).
constexpr size_t kHeldAfter = 65'536;

std::string bodyOf(size_t size)
{
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>('a' + i % 26);
    }
    return body;
}

// What one caller was told: how many final answers it got and the last one's code (0 for a
// success). Kept to the end of a test, so that a second answer coming late is still seen.
class CallerEnds {
public:
    void end(int32_t code)
    {
        std::lock_guard lock(mMutex);
        ++mEnds;
        mCode = code;
        mChanged.notify_all();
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
    int32_t code()
    {
        std::lock_guard lock(mMutex);
        return mCode;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    size_t mEnds = 0;  // guarded by mMutex
    int32_t mCode = -1; // guarded by mMutex
};

// One thread of calls with a server of its own, whose every answer stops after the first part of
// its body until the lane lets it go on. The servers speak plain HTTP: the socket the library's
// cancellation closed is the same under TLS, and a thousand handshakes would only slow the rounds
// (the download rounds run over TLS).
struct Lane {
    std::counting_semaphore<kCalls> held{0};
    std::counting_semaphore<kCalls> goOn{0};
    std::unique_ptr<LoopbackHttpServer> server;
    std::vector<std::unique_ptr<CallerEnds>> calls; // one a round, kept to the end
};

// Starts one call whose caller is `ends` and returns how that call is cancelled.
using StartCall = std::function<std::function<void()>(Lane& lane, CallerEnds& ends)>;

// Runs kCalls calls over kLanes lanes. Each call is cancelled right after the rest of its answer
// was let go, while the library reads it; each must then end once, cancelled or (when the rest
// came first) complete. Returns the lanes, every record in them, once every server has answered.
std::vector<std::unique_ptr<Lane>> runCancelledCalls(const CannedReply& answer, const StartCall& start,
                                                     size_t heldAfter = kHeldAfter)
{
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int index = 0; index < kLanes; ++index) {
        auto lane = std::make_unique<Lane>();
        Lane* raw = lane.get();
        lane->server = LoopbackHttpServer::plain([raw, answer, heldAfter](const RecordedRequest&) {
            CannedReply canned = answer;
            canned.holdAfter = heldAfter;
            canned.hold = [raw] {
                raw->held.release();
                raw->goOn.acquire();
            };
            return canned;
        });
        lanes.push_back(std::move(lane));
    }
    std::vector<std::thread> running;
    for (auto& lane : lanes) {
        running.emplace_back([&start, lane = lane.get()] {
            for (int round = 0; round < kCalls / kLanes; ++round) {
                CallerEnds& ends = *lane->calls.emplace_back(std::make_unique<CallerEnds>());
                const std::function<void()> cancel = start(*lane, ends);
                if (!lane->held.try_acquire_for(kTimeout)) {
                    ADD_FAILURE() << "the answer of round " << round << " never came";
                    lane->goOn.release();
                    return;
                }
                lane->goOn.release();
                cancel();
                if (!ends.waitForEnd()) {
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
    return lanes;
}

// Every caller got exactly one final answer, a success or the cancellation, and some were
// cancelled. Called once nothing of any call can run any more.
void expectEachEndedOnce(const std::vector<std::unique_ptr<Lane>>& lanes)
{
    int cancelled = 0;
    for (size_t index = 0; index < lanes.size(); ++index) {
        const auto& calls = lanes[index]->calls;
        EXPECT_EQ(calls.size(), static_cast<size_t>(kCalls / kLanes)) << "lane " << index;
        for (size_t round = 0; round < calls.size(); ++round) {
            EXPECT_EQ(calls[round]->ends(), 1u) << "lane " << index << " round " << round;
            const int32_t code = calls[round]->code();
            EXPECT_TRUE(code == 0 || code == kOperationCancelled)
                << "lane " << index << " round " << round << ": " << code;
            cancelled += code == kOperationCancelled ? 1 : 0;
        }
    }
    EXPECT_GT(cancelled, 0) << "no call was cancelled while its answer flowed";
}

CannedReply largeAnswer(std::string contentType)
{
    CannedReply canned;
    canned.status = 200;
    canned.headers = {{"Content-Type", std::move(contentType)}};
    canned.body = bodyOf(kHeldAfter + 256 * 1024);
    return canned;
}

TEST(ExchangeCancellation, RestCallsCancelledWhileTheirAnswersFlowEachEndOnce)
{
    testing_support::RequestManagerRig rig;
    const auto lanes = runCancelledCalls(largeAnswer("text/plain"), [&](Lane& lane, CallerEnds& ends) {
        network::RestRequest request(network::HttpMethod::GET, lane.server->url(), "/large", web::json::value(), {},
                                     {});
        const dovra::guid id = rig.manager->submitRestRequest(
            request,
            [&ends](const RestResponse& response) {
                ends.end(response.errorHappened() ? response.statusOrErrorCode() : 0);
            },
            DOVRA_SOURCE_LOCATION);
        return [&rig, id] { rig.manager->cancelRequest(id); };
    });
    EXPECT_TRUE(rig.manager->stop(kTimeout)) << "a cancelled call is still under way";
    expectEachEndedOnce(lanes);
}

TEST(ExchangeCancellation, UploadsCancelledWhileTheirAnswersFlowEachEndOnce)
{
    testing_support::RequestManagerRig rig;
    const auto data = std::make_shared<std::vector<uint8_t>>(4096, uint8_t{7});
    const auto lanes = runCancelledCalls(
        largeAnswer("application/octet-stream"), [&](Lane& lane, CallerEnds& ends) {
            DataTransferRequest request(lane.server->url() + "/put", {}, nullptr, kTimeout);
            request.uploadData = data;
            request.tokenType = network::kNoCredentialsTokenType;
            rig.manager->uploadContentFromMemory(request, [&ends](int, bool finished, const RestResponse& response) {
                if (finished) {
                    ends.end(response.errorHappened() ? response.statusOrErrorCode() : 0);
                }
            });
            return [&rig, id = request.cancellationId] { rig.manager->cancelRequest(id); };
        });
    EXPECT_TRUE(rig.manager->stop(kTimeout)) << "a cancelled upload is still under way";
    expectEachEndedOnce(lanes);
}

// Raw requests have no cancellation id of their own: the program's end (the manager's stop) is
// what cancels them, so every round has a manager of its own, stopped mid-answer.
TEST(ExchangeCancellation, RawRequestsStoppedWhileTheirAnswersFlowEachEndOnce)
{
    testing_support::RequestManagerRig rig;
    std::mutex mutex;
    std::vector<std::shared_ptr<HttpRequestManager>> managers; // guarded by mutex
    const auto lanes = runCancelledCalls(
        largeAnswer("application/octet-stream"), [&](Lane& lane, CallerEnds& ends) {
            auto manager = std::make_shared<HttpRequestManager>(rig.catalogue, rig.proxies, rig.authentication,
                                                                rig.timers, "Varen Perivox");
            {
                std::lock_guard lock(mutex);
                managers.push_back(manager);
            }
            network::RawHttpRequest request;
            request.uri = lane.server->url() + "/raw";
            // The status comes first; a failure's status is the transport's number.
            auto status = std::make_shared<std::atomic<int>>(0);
            manager->rawHttpRequest(
                request, [status](int code, uint64_t, const RestResponse::Headers&) { *status = code; },
                [&ends, status](int, IHttpRequestManager::Finished finished, const std::vector<uint8_t>&) {
                    if (finished.get()) {
                        ends.end(status->load() == 200 ? 0 : status->load());
                    }
                },
                DOVRA_SOURCE_LOCATION);
            return [manager] { EXPECT_TRUE(manager->stop(kTimeout)); };
        });
    std::lock_guard lock(mutex);
    for (const auto& manager : managers) {
        EXPECT_TRUE(manager->stop(kTimeout));
    }
    expectEachEndedOnce(lanes);
}

// Token requests are cancelled through their configuration's cancellation source, as the
// token-pair latch, a sign-out and the program's end cancel them.
TEST(ExchangeCancellation, TokenRequestsCancelledWhileTheirAnswersFlowEachEndOnce)
{
    // A token answer within the token-answer limit, held after its first part.
    constexpr size_t kTokenHeldAfter = 16 * 1024;
    CannedReply answer;
    answer.headers = {{"Content-Type", "application/json"}};
    answer.body = R"({"access_token":"AT","token_type":"Bearer","expires_in":3600,"padding":")" +
                  std::string(32 * 1024, 'p') + R"("})";
    ASSERT_LT(answer.body.size(), network::oauth2::kTokenAnswerLimit);

    std::mutex mutex;
    std::vector<pplx::task<void>> requests; // guarded by mutex
    const auto lanes = runCancelledCalls(answer, [&](Lane& lane, CallerEnds& ends) {
        pplx::cancellation_token_source source;
        auto config = std::make_shared<network::oauth2::oauth2_config>(
            "client", "secret", lane.server->url() + "/authorize", lane.server->url() + "/token", "app://done", "", "",
            source);
        network::oauth2::oauth2_token stored;
        stored.set_refresh_token("RT");
        config->set_token(stored);
        auto request = network::oauth2::requestTokenWithRefresh(*config).then([&ends, config](pplx::task<void> done) {
            try {
                done.get();
                ends.end(config->token().access_token() == "AT" ? 0 : -2);
            } catch (const web::http::http_exception& error) {
                ends.end(error.error_code().value());
            } catch (...) {
                ends.end(-3);
            }
        });
        std::lock_guard lock(mutex);
        requests.push_back(request);
        return [source] { source.cancel(); };
    }, kTokenHeldAfter);
    // The callers' last steps have run once every request's task has ended.
    std::lock_guard lock(mutex);
    for (auto& request : requests) {
        request.wait();
    }
    expectEachEndedOnce(lanes);
}

// A token request whose source was cancelled before it started (a sign-out that came first) ends
// with the cancellation and sends nothing.
TEST(ExchangeCancellation, ATokenRequestCancelledBeforeItStartsSendsNothing)
{
    auto server = LoopbackHttpServer::plain([](const RecordedRequest&) {
        CannedReply canned;
        canned.headers = {{"Content-Type", "application/json"}};
        canned.body = R"({"access_token":"AT","token_type":"Bearer"})";
        return canned;
    });
    pplx::cancellation_token_source source;
    source.cancel();
    network::oauth2::oauth2_config config("client", "secret", server->url() + "/authorize", server->url() + "/token",
                                          "app://done", "", "", source);
    network::oauth2::oauth2_token stored;
    stored.set_refresh_token("RT");
    config.set_token(stored);
    int32_t code = 0;
    try {
        network::oauth2::requestTokenWithRefresh(config).get();
    } catch (const web::http::http_exception& error) {
        code = error.error_code().value();
    }
    EXPECT_EQ(code, kOperationCancelled);
    EXPECT_EQ(config.token().access_token(), "");
    EXPECT_TRUE(server->requests().empty());
}

// ---- a stop meeting a call between its steps ----

// Puts `function` in `slot` for the life of the object.
template <typename Slot, typename Function>
class SlotOverride {
public:
    SlotOverride(Slot& slot, Function function) : mSlot(slot) { mSlot.set(std::move(function)); }
    ~SlotOverride() { mSlot.reset(); }
    SlotOverride(const SlotOverride&) = delete;
    SlotOverride& operator=(const SlotOverride&) = delete;

private:
    Slot& mSlot;
};

// The program's end comes just as a call's client is made: the stop finds nothing registered
// yet, and the call must still be answered once, with the cancellation, before the stop's wait
// ends. The stop is started right inside the making of the client, with no wait of its own.
TEST(StopDuringClientCreation, EveryKindOfCallIsAnsweredOnceWithTheCancellation)
{
    using Start = std::function<void(HttpRequestManager&, const std::string& url, CallerEnds&)>;
    const std::vector<std::pair<const char*, Start>> kinds = {
        {"REST call",
         [](HttpRequestManager& manager, const std::string& url, CallerEnds& ends) {
             network::RestRequest request(network::HttpMethod::GET, url, "/rest", web::json::value(), {}, {});
             manager.submitRestRequest(
                 request,
                 [&ends](const RestResponse& response) {
                     ends.end(response.errorHappened() ? response.statusOrErrorCode() : 0);
                 },
                 DOVRA_SOURCE_LOCATION);
         }},
        {"download",
         [](HttpRequestManager& manager, const std::string& url, CallerEnds& ends) {
             DataTransferRequest request(url + "/fw.bin", {}, nullptr, kTimeout);
             request.tokenType = network::kNoCredentialsTokenType;
             manager.downloadContent(
                 request,
                 [&ends](int, IHttpRequestManager::Finished finished, const std::vector<uint8_t>&, const std::string&,
                         const dovra::Result& result) {
                     if (finished.get()) {
                         ends.end(result.isSuccess() ? 0 : result.errorCode());
                     }
                 },
                 DOVRA_SOURCE_LOCATION);
         }},
        {"raw request",
         [](HttpRequestManager& manager, const std::string& url, CallerEnds& ends) {
             network::RawHttpRequest request;
             request.uri = url + "/raw";
             auto status = std::make_shared<std::atomic<int>>(0);
             manager.rawHttpRequest(
                 request, [status](int code, uint64_t, const RestResponse::Headers&) { *status = code; },
                 [&ends, status](int, IHttpRequestManager::Finished finished, const std::vector<uint8_t>&) {
                     if (finished.get()) {
                         ends.end(status->load() == 200 ? 0 : status->load());
                     }
                 },
                 DOVRA_SOURCE_LOCATION);
         }},
        {"upload",
         [](HttpRequestManager& manager, const std::string& url, CallerEnds& ends) {
             DataTransferRequest request(url + "/put", {}, nullptr, kTimeout);
             request.uploadData = std::make_shared<const std::vector<uint8_t>>(16, uint8_t{1});
             request.tokenType = network::kNoCredentialsTokenType;
             manager.uploadContentFromMemory(request, [&ends](int, bool finished, const RestResponse& response) {
                 if (finished) {
                     ends.end(response.errorHappened() ? response.statusOrErrorCode() : 0);
                 }
             });
         }},
    };
    for (const auto& [name, start] : kinds) {
        SCOPED_TRACE(name);
        testing_support::RequestManagerRig rig;
        auto server = LoopbackHttpServer::plain();
        std::shared_ptr<HttpRequestManager> manager = rig.manager;
        std::atomic<int> made{0};
        std::promise<void> stopped;
        SlotOverride override(network::makeHttpClientHook,
                              [manager, &made, &stopped](const std::string& url,
                                                         const web::http::client::http_client_config& config) {
                                  if (made++ == 0) {
                                      EXPECT_FALSE(manager->stop(std::chrono::milliseconds(0)))
                                          << "the call making its client is under way";
                                      stopped.set_value();
                                  }
                                  return network::makeHttpClientHook.defaultFunction()(url, config);
                              });
        CallerEnds ends;
        start(*manager, server->url(), ends);
        // The client may be made on a pool thread, once the proxy is known.
        ASSERT_EQ(stopped.get_future().wait_for(kTimeout), std::future_status::ready);
        EXPECT_TRUE(manager->stop(kTimeout));
        EXPECT_EQ(made.load(), 1);
        EXPECT_EQ(ends.ends(), 1u);
        EXPECT_EQ(ends.code(), kOperationCancelled);
        EXPECT_TRUE(server->requests().empty());
    }
}

TEST(StopDuringFileOpen, ADownloadToAFileIsAnsweredOnceWithTheCancellationAndLeavesNoFile)
{
    testing_support::RequestManagerRig rig;
    testing_support::TempDataFolder folder;
    auto server = LoopbackHttpServer::plain();
    std::shared_ptr<HttpRequestManager> manager = rig.manager;
    std::atomic<int> opened{0};
    SlotOverride override(network::openDownloadFileHook, [manager, &opened](const std::string& path) {
        if (opened++ == 0) {
            EXPECT_FALSE(manager->stop(std::chrono::milliseconds(0))) << "the download opening its file is under way";
        }
        return network::openDownloadFileHook.defaultFunction()(path);
    });
    const auto target = folder.path() / "firmware.bin";
    DataTransferRequest request(server->url() + "/fw.bin", target.string(), nullptr, kTimeout);
    request.tokenType = network::kNoCredentialsTokenType;
    CallerEnds ends;
    manager->downloadContentToFile(
        request,
        [&ends](int, IHttpRequestManager::Finished finished, const std::vector<uint8_t>&, const std::string&,
                const dovra::Result& result) {
            if (finished.get()) {
                ends.end(result.isSuccess() ? 0 : result.errorCode());
            }
        },
        DOVRA_SOURCE_LOCATION);
    EXPECT_TRUE(manager->stop(kTimeout));
    EXPECT_EQ(opened.load(), 1);
    EXPECT_EQ(ends.ends(), 1u);
    EXPECT_EQ(ends.code(), kOperationCancelled);
    EXPECT_FALSE(std::filesystem::exists(target)) << "the empty file of a failed download goes";
    EXPECT_TRUE(server->requests().empty());
}

} // namespace
