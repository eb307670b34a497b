/*
 * Checks how retry delays are worked out and how requests are sent and cancelled through
 * replaceable hooks. The delay tests put a scripted source behind the random generator, so an
 * expected number of seconds follows from a known draw. The hook tests either install a
 * replacement that answers by itself or let the default send to a loopback server, then wait for
 * completions that can arrive on another thread. The random source and the hooks are shared by the
 * whole process, so a replacement has to be undone before the next test runs.
 */
#include "Services/Network/DataTransferRequest.h"
#include "Services/Network/HttpRequest.h"
#include "Services/Network/RequestHooks.h"
#include "Utilities/Random.h"
#include "testing/Eventually.h"
#include "testing/FakeMicroServices.h"
#include "testing/LibraryLetGo.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using network::retryDelaySeconds;
using testing_support::eventually;

// Scripts dovra::Generator::randomInt for one test and records what was asked of it.
class ScriptedDraws {
public:
    // The installed function keeps a pointer to this object, so the object must stay where it is
    // until the destructor takes the function out again.
    explicit ScriptedDraws(std::vector<int32_t> values) : mValues(std::move(values))
    {
        dovra::Generator::source.set([this](int32_t minimum, int32_t maximum, bool flip) {
            calls.push_back({minimum, maximum, flip});
            // The script starts over when it runs out: with the single value 1, every draw is 1.
            // The list must not be empty, because the index is taken modulo its size.
            const int32_t value = mValues.at(mNext % mValues.size());
            ++mNext;
            return value;
        });
    }
    ~ScriptedDraws() { dovra::Generator::source.reset(); }

    struct Call {
        int32_t minimum;
        int32_t maximum;
        bool flip;
    };
    std::vector<Call> calls;

private:
    std::vector<int32_t> mValues;
    size_t mNext = 0;
};

// The delay is a table entry plus the draw: two retries use entry 5, so a draw of -2 gives 3. Nine
// retries stay on the last entry, 20, and zero retries use that entry too, so a draw of 3 gives
// 23. One retry is the exception, a flat 3 seconds without a draw.
TEST(RetryBackoff, TableEntryPlusSignedJitterUnlessTheServerGaveADelay)
{
    struct Case {
        uint32_t retries;
        int32_t draw;
        int64_t delay;
        int32_t maximum; // 0: no draw at all
    };
    const std::vector<Case> cases = {
        {0, 3, 23, 10},  {0, -10, 10, 10}, {1, 99, 3, 0},   {2, 1, 6, 2},    {2, 2, 7, 2},
        {2, -1, 4, 2},   {2, -2, 3, 2},    {3, -5, 5, 5},   {3, 5, 15, 5},   {4, 1, 21, 10},
        {9, -1, 19, 10},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so calls holds only the draws of this one.
        ScriptedDraws draws({c.draw});
        EXPECT_EQ(retryDelaySeconds(0, c.retries), c.delay) << "n=" << c.retries << " draw=" << c.draw;
        if (c.maximum == 0) {
            EXPECT_TRUE(draws.calls.empty()) << "n=" << c.retries;
            continue;
        }
        ASSERT_EQ(draws.calls.size(), 1u);
        EXPECT_EQ(draws.calls[0].minimum, 1);
        EXPECT_EQ(draws.calls[0].maximum, c.maximum);
        // The bounds are positive; the flip flag is what allows a negative result, such as the -10
        // that turns 20 into 10.
        EXPECT_TRUE(draws.calls[0].flip);
    }
}

// A non-zero first argument is returned unchanged, with no jitter and no upper limit at an hour,
// as 3601 shows.
TEST(RetryBackoff, RetryAfterWinsWhateverTheCounts)
{
    ScriptedDraws draws({1});
    EXPECT_EQ(retryDelaySeconds(9, 0), 9);
    EXPECT_EQ(retryDelaySeconds(9, 3), 9);
    EXPECT_EQ(retryDelaySeconds(3601, 2), 3601);
    EXPECT_TRUE(draws.calls.empty());
    EXPECT_EQ(network::retryBackoffSeconds, (std::array<int32_t, 4>{2, 5, 10, 20}));
}

// Builds the record that the REST hook takes beside the library's own request. Its url is what
// defaultUrl() gives back inside a replacement.
network::HttpRequest recordFor(const std::string& url)
{
    return network::HttpRequest(
        network::RestRequest(network::HttpMethod::GET, url, "", web::json::value(), {}, {}),
        std::make_shared<testing_support::FakeMicroServices>(), false);
}

// Puts the default back when the test ends.
template <typename Slot>
struct HookGuard {
    explicit HookGuard(Slot& slot) : mSlot(slot) {}
    ~HookGuard() { mSlot.reset(); }
    // A reference, because resetting a copy would leave the replacement installed in the real
    // slot.
    Slot& mSlot;
};

TEST(SendHooks, AReplacedHookCatchesTheRequestWithoutTheNetwork)
{
    HookGuard guard(network::sendRestRequestHook);
    std::string seenMethod;
    std::string seenPath;
    network::sendRestRequestHook.set([&](network::HttpClientPtr, web::http::http_request& request,
                                         network::TokenSourcePtr, network::HttpRequest& record,
                                         network::ResponseCompletion completion) {
        seenMethod = request.method();
        seenPath = request.relative_uri().to_string();
        EXPECT_EQ(record.defaultUrl(), "http://127.0.0.1:9");
        // The answer is a finished task handed over on the caller's thread, which is why the test
        // can use a plain int for the status and read it without waiting.
        completion(pplx::task_from_result(web::http::http_response(204)));
    });

    // Nothing listens there: only the replacement can answer.
    auto client = std::make_shared<web::http::client::http_client>("http://127.0.0.1:9");
    web::http::http_request request(web::http::methods::PUT);
    request.set_request_uri("/devices/1");
    network::HttpRequest record = recordFor("http://127.0.0.1:9");
    int status = 0;
    network::sendRestRequestHook(client, request, std::make_shared<pplx::cancellation_token_source>(), record,
                                 [&](pplx::task<web::http::http_response> response) {
                                     status = response.get().status_code();
                                 });
    EXPECT_EQ(status, 204);
    EXPECT_EQ(seenMethod, "PUT");
    EXPECT_EQ(seenPath, "/devices/1");
}

// Holds the loopback server's answer back until opened; opens at the latest when it goes, so a
// failing test never leaves the server's handler waiting.
class Gate {
public:
    void open()
    {
        // Both the test and OpenOnExit call open(), and a promise throws when its value is set
        // twice.
        std::call_once(mOnce, [this] { mPromise.set_value(); });
    }
    void wait() const { mFuture.wait(); }

private:
    std::once_flag mOnce;
    std::promise<void> mPromise;
    // Has to stay below mPromise, since members are initialised in the order of their declaration
    // and this one is taken from the promise.
    std::shared_future<void> mFuture = mPromise.get_future().share();
};

struct OpenOnExit {
    Gate& gate;
    ~OpenOnExit() { gate.open(); }
};

// The order of steps carries the proof: the request is seen at the server while the handler is
// still held, the completion has not run, and only then is the gate opened.
TEST(SendHooks, TheDefaultReturnsBeforeTheServerAnswersAndCompletesLater)
{
    Gate gate;
    auto server = testing_support::LoopbackHttpServer::plain([&gate](const testing_support::RecordedRequest&) {
        gate.wait();
        return testing_support::CannedReply{200, {{"ETag", "\"v1\""}}, "done"};
    });
    // Declared after the server and so destroyed before it: when an assertion leaves the test
    // early, the gate opens while the server and its waiting handler still exist.
    OpenOnExit opener{gate};

    auto client = std::make_shared<web::http::client::http_client>(server->url());
    web::http::http_request request(web::http::methods::GET);
    request.set_request_uri("/manifest?model=a%20b");
    request.headers().add("X-Trace", "t-1");
    network::HttpRequest record = recordFor(server->url());
    std::atomic<bool> completed{false};
    std::atomic<int> status{0};
    std::string body;
    network::sendRestRequestHook(client, request, std::make_shared<pplx::cancellation_token_source>(), record,
                                 [&](pplx::task<web::http::http_response> response) {
                                     const auto answer = response.get();
                                     body = answer.extract_string().get();
                                     status = answer.status_code();
                                     // Set last. The test reads body, a plain string, only after
                                     // it has seen this atomic flag, so the write above is
                                     // finished and visible by then.
                                     completed = true;
                                 });

    // Without this wait, the next check could pass merely because the request had not been sent
    // yet.
    ASSERT_TRUE(eventually([&] { return server->requests().size() == 1; }));
    EXPECT_FALSE(completed.load()) << "the server has not answered yet";
    gate.open();
    ASSERT_TRUE(eventually([&] { return completed.load(); }));
    EXPECT_EQ(status.load(), 200);
    EXPECT_EQ(body, "done");
    const auto seen = server->requests().front();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/manifest");
    // The query arrives still percent-encoded; a%20b is not turned into a space on the way.
    EXPECT_EQ(seen.query, "model=a%20b");
    EXPECT_EQ(seen.header("x-trace"), std::optional<std::string>("t-1"));
    EXPECT_TRUE(testing_support::libraryLetGo(request));
}

TEST(SendHooks, TheTransferAndRawDefaultsSendToo)
{
    auto server = testing_support::LoopbackHttpServer::plain();
    auto client = std::make_shared<web::http::client::http_client>(server->url());
    std::atomic<int> answered{0};
    const auto completion = [&](pplx::task<web::http::http_response> response) {
        // A failed request makes get() throw, so the counter stays below 2 and the wait further
        // down fails the test.
        if (response.get().status_code() == 200) {
            ++answered;
        }
    };
    web::http::http_request download(web::http::methods::GET);
    download.set_request_uri("/fw.bin");
    network::DataTransferRequest transfer(server->url() + "/fw.bin", network::HeaderMap{}, std::chrono::seconds(5));
    // These two hooks are given no cancellation source at all, so the defaults have to cope with
    // null.
    network::sendDataTransferRequestHook(client, download, nullptr, transfer, completion);
    web::http::http_request raw(web::http::methods::POST);
    raw.set_request_uri("/raw");
    raw.set_body(std::string("payload"));
    network::sendRawRequestHook(client, raw, nullptr, completion);
    ASSERT_TRUE(eventually([&] { return answered.load() == 2; }));
    const auto seen = server->requests();
    ASSERT_EQ(seen.size(), 2u);
    // The two requests are sent without waiting for each other, so either may arrive first. If
    // /raw is entry 0, the download must be entry 1, and the other way round.
    const bool rawFirst = seen[0].path == "/raw";
    EXPECT_EQ(seen[rawFirst ? 0 : 1].body, "payload");
    EXPECT_EQ(seen[rawFirst ? 1 : 0].path, "/fw.bin");
    EXPECT_TRUE(testing_support::libraryLetGo(download));
    EXPECT_TRUE(testing_support::libraryLetGo(raw));
}

// pplx ends the process when a task's exception is left unobserved. The first completion ignores
// its failed task and the second lets get() throw, so the default hook has to take care of both.
TEST(SendHooks, AFailureTheCompletionIgnoresOrAThrowingCompletionEndsNothing)
{
    testing_support::LogCapture::instance().clear();
    const std::string url = "http://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort());
    auto client = std::make_shared<web::http::client::http_client>(url);
    std::atomic<int> calls{0};
    web::http::http_request first(web::http::methods::GET);
    network::sendRawRequestHook(client, first, nullptr, [&](pplx::task<web::http::http_response>) { ++calls; });
    web::http::http_request second(web::http::methods::GET);
    network::sendRawRequestHook(client, second, nullptr, [&](pplx::task<web::http::http_response> response) {
        // Counted before get(), which throws here; the other way round the total would stay at 1.
        ++calls;
        response.get();
    });
    ASSERT_TRUE(eventually([&] { return calls.load() == 2; }));
    // The log line is written after the completion has thrown, hence after the count reached 2, so
    // it needs a wait of its own. One line is expected, as only the second completion throws.
    EXPECT_TRUE(eventually(
        [] { return testing_support::LogCapture::instance().count("Response completion threw: ", "Error") == 1; }));
    // A refused connection reaches the completions before the library closes the answers' bodies.
    EXPECT_TRUE(testing_support::libraryLetGo(first));
    EXPECT_TRUE(testing_support::libraryLetGo(second));
}

TEST(CancelHook, TheDefaultRunsTheActionAtOnceAndAReplacementSeesTheId)
{
    int cancelled = 0;
    const dovra::guid id = dovra::guid::generate();
    network::cancelRequestHook(id, [&] { ++cancelled; });
    EXPECT_EQ(cancelled, 1);

    HookGuard guard(network::cancelRequestHook);
    dovra::guid seen;
    // The replacement receives the action but does not run it, so cancelled stays at 1 after the
    // second call.
    network::cancelRequestHook.set([&](const dovra::guid& cancellationId, const std::function<void()>&) {
        seen = cancellationId;
    });
    network::cancelRequestHook(id, [&] { ++cancelled; });
    EXPECT_EQ(seen, id);
    EXPECT_EQ(cancelled, 1);
}

} // namespace
