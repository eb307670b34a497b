/*
 * Sends requests through HttpRequestManager to loopback servers and proxies and checks both what
 * the server received and what the caller was told. Each case builds a rig whose manager works
 * with fake authentication and fake timers, submits requests, and gathers the responses through a
 * completion that may run on another thread. Time moves when a test advances the timers, and a
 * gate holds a server's answer so that a call can be caught in flight. The send hook, the cancel
 * hook, the time source and the log capture are shared by the whole process, so cases that replace
 * a hook or the time source put it back, and cases that look for log lines clear the log first.
 */
#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/RequestHooks.h"
#include "Services/Network/RestClient/OAuth2TokenClient.h"
#include "Services/Network/TransportErrors.h"
#include "Utilities/TaskRunner.h"
#include "Utilities/Time.h"
#include "testing/Eventually.h"
#include "testing/Gate.h"
#include "testing/FakeAuthenticationManager.h"
#include "testing/FakeMicroServices.h"
#include "testing/FakeTimerManager.h"
#include "testing/FramedAnswerServer.h"
#include "testing/LibraryLetGo.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackConnectProxy.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/RequestManagerRig.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TestCertificates.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <condition_variable>
#include <future>
#include <set>

namespace {

using network::HttpMethod;
using network::HttpRequestManager;
using network::RestRequest;
using network::RestResponse;
using testing_support::CannedReply;
using testing_support::eventually;
using testing_support::Gate;
using testing_support::LogCapture;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;

// Every answer a caller got, in order.
class Answers {
public:
    // The callback keeps a plain pointer to this object, so the object has to outlive every answer
    // that can still arrive.
    network::IHttpRequestManager::RestCompletion completion()
    {
        return [this](const RestResponse& response) {
            std::lock_guard lock(mMutex);
            mResponses.push_back(response);
        };
    }
    // Succeeds on count answers or more, so it cannot show that an extra answer came. Tests that
    // care about duplicates compare size() with an exact number afterwards.
    bool waitFor(size_t count)
    {
        return eventually([&] { return size() >= count; });
    }
    size_t size()
    {
        std::lock_guard lock(mMutex);
        return mResponses.size();
    }
    // Returns a copy, so the caller can inspect it without the lock while further answers arrive.
    // An index that has not been filled yet throws std::out_of_range.
    RestResponse at(size_t index)
    {
        std::lock_guard lock(mMutex);
        return mResponses.at(index);
    }

private:
    std::mutex mMutex;
    std::vector<RestResponse> mResponses; // guarded by mMutex
};


// Counts finished exchanges, so a test can show that an exchange's end produced no answer. It keeps
// every client it saw alive, so a client freed after its exchange cannot be mistaken for a later one
// allocated at the same address. Its end waits until the REST library has let go of every request
// (a cancelled exchange is ended by the library after its answer was given: LibraryLetGo.h).
class ExchangeCounter {
public:
    // Wraps the process-wide send hook: each send is recorded and then handed to the default
    // sender with a completion that counts. The lambdas capture this object, which is why its end
    // has to wait for the library.
    ExchangeCounter()
    {
        network::sendRestRequestHook.set([this](network::HttpClientPtr client, web::http::http_request& request,
                                                network::TokenSourcePtr tokens, network::HttpRequest& record,
                                                network::ResponseCompletion completion) {
            {
                // The lock covers the bookkeeping alone and is released before the default sender
                // runs, so no send happens under it.
                std::lock_guard lock(mMutex);
                mClients.push_back(client);
                mRequests.push_back(request);
            }
            network::sendRestRequestHook.defaultFunction()(
                client, request, tokens, record, [this, completion](pplx::task<web::http::http_response> outcome) {
                    // The manager's own completion runs first and the count rises after it has
                    // returned. A test that sees finished() reach a number therefore knows that
                    // the manager's handling of that many exchanges is over.
                    completion(outcome);
                    ++mFinished;
                });
        });
    }
    ~ExchangeCounter()
    {
        // The hook is put back before the wait, so no new send can enter this object while it
        // waits for the old ones.
        network::sendRestRequestHook.reset();
        EXPECT_TRUE(libraryLetGo()) << "the REST library still holds a request";
    }
    // True once the library holds none of the requests sent so far.
    bool libraryLetGo()
    {
        std::vector<web::http::http_request> requests;
        {
            std::lock_guard lock(mMutex);
            // Swapping the list out lets the wait below run without the mutex, so sends on other
            // threads are not blocked. It also means that a later call looks at the requests
            // recorded since this one.
            requests.swap(mRequests);
        }
        for (const auto& request : requests) {
            if (!testing_support::libraryLetGo(request)) {
                return false;
            }
        }
        return true;
    }
    int finished() const { return mFinished.load(); }
    // Holds one address for each send, in sending order, so the index tells which call it belongs
    // to and a repeated address means a reused client.
    std::vector<const void*> clients()
    {
        std::lock_guard lock(mMutex);
        std::vector<const void*> seen;
        for (const auto& client : mClients) {
            seen.push_back(client.get());
        }
        return seen;
    }

private:
    // Atomic because completions raise it on other threads while the test thread polls it, without
    // mMutex on either side.
    std::atomic<int> mFinished{0};
    std::mutex mMutex;
    std::vector<network::HttpClientPtr> mClients;         // guarded by mMutex
    std::vector<web::http::http_request> mRequests;       // guarded by mMutex
};

struct Rig : testing_support::RequestManagerRig {
    // Turns the asynchronous submit into a blocking call that returns the first answer. If none
    // comes in time, the expectation records the failure and the caller gets an error response
    // with code -1, so the checks after it can still run instead of at(0) throwing.
    RestResponse call(const RestRequest& request)
    {
        auto answers = std::make_shared<Answers>();
        manager->submitRestRequest(request, answers->completion(), DOVRA_SOURCE_LOCATION);
        EXPECT_TRUE(answers->waitFor(1));
        return answers->size() > 0 ? answers->at(0) : RestResponse::error(-1, false);
    }

};

// Builds a GET with a null JSON body and no caller headers. Tests adjust the fields of the
// returned request before they submit it.
RestRequest get(const std::string& url, const std::string& action)
{
    return RestRequest(HttpMethod::GET, url, action, web::json::value(), {}, {});
}

// An empty contentType leaves the Content-Type header out altogether instead of sending it with an
// empty value, which the replies made of a status alone depend on.
CannedReply reply(uint16_t status, std::string contentType, std::string body, testing_support::HeaderList extra = {})
{
    CannedReply canned{status, std::move(extra), std::move(body)};
    if (!contentType.empty()) {
        canned.headers.emplace_back("Content-Type", std::move(contentType));
    }
    return canned;
}

// Every answer waits until the gate opens.
std::unique_ptr<LoopbackHttpServer> serverHeldBy(Gate& gate)
{
    // The handler refers to the gate, so the gate must outlive the server. Callers declare the
    // gate first, and since locals are destroyed in reverse order the server goes before it.
    return LoopbackHttpServer::plain([&gate](const RecordedRequest&) {
        gate.wait();
        return reply(200, "application/json", "{}");
    });
}

// Inflates in a single step into a fixed buffer of 4096 bytes, which is ample for the ten-byte
// JSON it is used on. Larger output would not reach the end of the stream and would come back as
// the marker text, as would input that is not gzip.
std::string gunzip(const std::string& compressed)
{
    z_stream stream{};
    // Adding 16 to the window bits tells zlib to expect a gzip header and trailer and to reject a
    // bare zlib stream, so the test proves the format as well as the content.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        return {};
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out(4096, '\0');
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    // Cuts the buffer to the bytes actually produced. Without this the zero filling would stay in
    // the string and the comparison with the JSON would fail.
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string("<not gzip>");
}

// Nine calls go to one host. Plain calls share a client, calls with token kind 6 share a different
// one, and switching off either sharing or certificate validation gives each call a client of its
// own.
TEST(RestClientPool, OneClientPerHostAndBearerKindAndFreshOnesWhenNotShared)
{
    Rig rig;
    ExchangeCounter exchanges;
    auto server = LoopbackHttpServer::plain();
    auto shared = get(server->url(), "/a");
    auto noCredentials = get(server->url(), "/a");
    noCredentials.tokenType = 6;
    auto unshared = get(server->url(), "/a");
    unshared.useSharedClient = false;
    auto unchecked = get(server->url(), "/a");
    unchecked.validateCertificates = false;

    // The order fixes the indexes used below: 0, 1 and 8 are shared, 2 and 3 have no credentials,
    // 4 and 5 are unshared, 6 and 7 are unchecked. The last shared call shows that the calls in
    // between did not displace the pooled client.
    for (const auto* request : {&shared, &shared, &noCredentials, &noCredentials, &unshared, &unshared, &unchecked,
                                &unchecked, &shared}) {
        EXPECT_FALSE(rig.call(*request).errorHappened());
    }
    const auto clients = exchanges.clients();
    ASSERT_EQ(clients.size(), 9u);
    EXPECT_EQ(clients[0], clients[1]);
    EXPECT_EQ(clients[0], clients[8]);
    EXPECT_EQ(clients[2], clients[3]);
    EXPECT_NE(clients[0], clients[2]);
    // The range covers indexes 4 to 7. Four distinct addresses from four calls mean that neither
    // the unshared pair nor the unchecked pair reused a client.
    EXPECT_EQ(std::set<const void*>(clients.begin() + 4, clients.begin() + 8).size(), 4u);
}

TEST(RestBearerToken, SentOnlyOnHttpsToTheCloudsOwnServicesWithTheOwnTokenKind)
{
    testing_support::TestCertificateAuthority authority;
    authority.trustForThisTest();
    auto tls = LoopbackHttpServer::tls(authority, testing_support::ServerCertificate::Valid);
    auto plain = LoopbackHttpServer::plain();
    struct Case {
        std::string name;
        std::string url;
        bool ownService;
        int32_t tokenType;
        std::optional<std::string> authorization;
        std::string log;
        std::string level;
    };
    // The first row meets all three conditions for sending the token: https, a host the catalogue
    // knows, and token kind 0. Each later row breaks exactly one of them and expects no
    // Authorization header. An empty log text skips the log check.
    const std::vector<Case> cases = {
        {"https own", tls->url(), true, 0, "Bearer cloud-access-token", "", ""},
        {"https own, no credentials", tls->url(), true, 6, std::nullopt, "Withholding access token", "Debug"},
        {"https elsewhere", tls->url(), false, 0, std::nullopt, "Withholding access token", "Debug"},
        {"http own", plain->url(), true, 0, std::nullopt, "Withholding access token for http request: <redacted>",
         "Warn"},
    };
    for (const auto& c : cases) {
        Rig rig;
        if (!c.ownService) {
            // The manager is given its catalogue when it is constructed, so replacing the
            // catalogue means building a new manager around it with the rig's other parts.
            rig.catalogue = std::make_shared<testing_support::FakeMicroServices>();
            rig.manager = std::make_shared<HttpRequestManager>(rig.catalogue, rig.proxies, rig.authentication,
                                                               rig.timers, "Varen Perivox");
        }
        // Three rows look for lines with the same beginning, so a line left over from one row
        // would satisfy the next if the log were not cleared each time.
        LogCapture::instance().clear();
        // The row's distance from the start of the table becomes the path, /0 to /3. This works
        // because c is a reference into the vector; a copy would have an unrelated address.
        auto request = get(c.url, "/" + std::to_string(&c - cases.data()));
        request.tokenType = c.tokenType;
        EXPECT_FALSE(rig.call(request).errorHappened()) << c.name;
        // Both servers outlive the loop and keep collecting requests, so the row's own request is
        // the last one on the server its URL points to.
        const auto seen = (c.url == tls->url() ? tls : plain)->requests().back();
        EXPECT_EQ(seen.header("Authorization"), c.authorization) << c.name;
        if (!c.log.empty()) {
            EXPECT_TRUE(LogCapture::instance().contains(c.log, c.level)) << c.name;
        }
        // Holds for the row that does send the token too: a token on the wire must still not show
        // up in the log.
        EXPECT_TRUE(LogCapture::instance().neverMentions("cloud-access-token")) << c.name;
    }
}

TEST(RestRequestBody, ACompressedJsonBodyArrivesGzippedAndInflatesToTheJson)
{
    Rig rig;
    auto server = LoopbackHttpServer::plain();
    web::json::value body;
    body["k"] = web::json::value::string("vv");
    // The JSON is {"k":"vv"}, ten characters, so the test also shows that a body this small is
    // compressed when asked, although gzip makes it longer.
    ASSERT_EQ(body.serialize().size(), 10u);
    for (const bool compress : {true, false}) {
        RestRequest request(HttpMethod::POST, server->url(), "/upload", body, {}, {});
        request.compressBody = compress;
        EXPECT_FALSE(rig.call(request).errorHappened());
        const auto seen = server->requests().back();
        // The content type describes the JSON and stays the same either way; compression is
        // announced by Content-Encoding alone.
        EXPECT_EQ(seen.header("Content-Type").value_or(""), "application/json") << compress;
        if (compress) {
            EXPECT_EQ(seen.header("Content-Encoding"), "gzip");
            EXPECT_EQ(gunzip(seen.body), body.serialize());
        } else {
            EXPECT_FALSE(seen.header("Content-Encoding").has_value());
            EXPECT_EQ(seen.body, body.serialize());
        }
    }
}

TEST(RestRequestHeaders, HeaderMapTrackingIdAndUserAgentRule)
{
    Rig rig;
    auto server = LoopbackHttpServer::plain();
    // Entries added to the manager's header map go out with each later request. X-Gone is added
    // and removed before the first call, so it must not appear in any of them.
    rig.manager->addHeaderMapEntries({{"X-Client", "desk"}, {"X-Gone", "1"}});
    rig.manager->removeHeaderMapEntries({"X-Gone"});
    struct Case {
        int32_t tokenType;
        std::optional<std::string> callerAgent;
        std::optional<std::string> expectedAgent; // nullopt: not ours
    };
    // With token kind 6 the program's own agent is sent unless the caller set one, in which case
    // the caller's wins. With token kind 0 the program's agent is not used.
    const std::vector<Case> cases = {
        {6, std::nullopt, "HalvoBrindle"},
        {6, "Caller/1.0", "Caller/1.0"},
        {0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto request = get(server->url(), "/h");
        request.tokenType = c.tokenType;
        request.trackingId = "CLIENT_fixed";
        if (c.callerAgent) {
            request.headers["User-Agent"] = *c.callerAgent;
        }
        EXPECT_FALSE(rig.call(request).errorHappened());
        const auto seen = server->requests().back();
        EXPECT_EQ(seen.header("TrackingID"), "CLIENT_fixed");
        EXPECT_EQ(seen.header("X-Client"), "desk");
        EXPECT_FALSE(seen.header("X-Gone").has_value());
        if (c.expectedAgent) {
            EXPECT_EQ(seen.header("User-Agent"), c.expectedAgent);
        } else {
            // An inequality is enough here because the REST library may send an agent of its own
            // or none, and a missing header also compares unequal to the text.
            EXPECT_NE(seen.header("User-Agent"), "HalvoBrindle");
        }
    }
}

// One server plays all the answers, chosen by path, and a path it does not list gets a 401. The
// order of the calls matters where the catalogue's list of failed hosts is checked, since that
// list grows over the test.
TEST(RestAnswers, EachStatusAndBodyKindBecomesItsResponse)
{
    Rig rig;
    auto server = LoopbackHttpServer::plain([](const RecordedRequest& request) -> CannedReply {
        if (request.path == "/busy-later") {
            return reply(503, "application/json", R"({"message":"later","errorCode":77})", {{"Retry-After", "7"}});
        }
        if (request.path == "/busy") {
            return reply(503, "text/plain", "busy");
        }
        if (request.path == "/moved") {
            return reply(302, "", "");
        }
        if (request.path == "/html") {
            return reply(404, "text/html", "<html>gone</html>");
        }
        if (request.path == "/octets") {
            return reply(200, "application/octet-stream", "plain words");
        }
        if (request.path == "/any") {
            // The length is passed explicitly because the data starts with a zero byte; a string
            // built from the bare literal would end there and be empty.
            return reply(200, "*/*", std::string("\x00\x01\xff", 3));
        }
        if (request.path == "/json") {
            return reply(200, "application/json", R"({"ok":true})");
        }
        if (request.path == "/missing") {
            return reply(404, "application/json", R"({"message":"none"})");
        }
        return reply(401, "application/json", "{}");
    });

    auto busyLater = rig.call(get(server->url(), "/busy-later"));
    EXPECT_EQ(busyLater.httpStatusCode(), 503);
    EXPECT_TRUE(busyLater.retriable());
    EXPECT_TRUE(busyLater.hasJson());
    // The code comes from errorCode in the JSON body, not from the HTTP status.
    EXPECT_EQ(busyLater.errorCode(), 77);
    EXPECT_TRUE(rig.catalogue->failedUrls().empty()) << "a 503 with Retry-After keeps its host";

    auto busy = rig.call(get(server->url(), "/busy"));
    EXPECT_EQ(busy.httpStatusCode(), 503);
    // The same status without Retry-After reports the host as failed. This call has to follow the
    // one above, whose check needs the list to be still empty.
    EXPECT_EQ(rig.catalogue->failedUrls().size(), 1u);

    // A 302 without a Location cannot be followed, so it is handed to the caller as the answer and
    // marked retriable.
    auto moved = rig.call(get(server->url(), "/moved"));
    EXPECT_EQ(moved.httpStatusCode(), 302);
    EXPECT_TRUE(moved.retriable());

    auto html = rig.call(get(server->url(), "/html"));
    EXPECT_EQ(html.httpStatusCode(), 404);
    EXPECT_FALSE(html.retriable());
    EXPECT_FALSE(html.hasJson());

    auto octets = rig.call(get(server->url(), "/octets"));
    EXPECT_FALSE(octets.errorHappened());
    EXPECT_EQ(octets.textBody(), "plain words");

    auto any = rig.call(get(server->url(), "/any"));
    EXPECT_EQ(any.dataType(), RestResponse::DataType::raw);
    EXPECT_EQ(any.rawBody(), (std::vector<uint8_t>{0x00, 0x01, 0xff}));
    EXPECT_EQ(any.responseLength(), 3u);

    auto json = rig.call(get(server->url(), "/json"));
    EXPECT_FALSE(json.errorHappened());
    EXPECT_TRUE(json.json().at("ok").as_bool());
    EXPECT_EQ(json.endpointUrl(), server->url() + "/json");

    auto accepted = get(server->url(), "/missing");
    // Listing 404 as accepted stops it from counting as an error, yet the caller still sees the
    // real status. The 404 for /html above, which was not listed, shows the ordinary case.
    accepted.acceptedStatusCodes = {404};
    auto acceptedAnswer = rig.call(accepted);
    EXPECT_FALSE(acceptedAnswer.errorHappened());
    EXPECT_EQ(acceptedAnswer.httpStatusCode(), 404);

    // No refresh is requested for a 401 on a call with token kind 6. /locked is not among the
    // server's paths, so it gets the final 401.
    auto unauthorized = get(server->url(), "/locked");
    unauthorized.tokenType = 6;
    EXPECT_EQ(rig.call(unauthorized).httpStatusCode(), 401);
    EXPECT_EQ(rig.authentication->pendingRefreshes(), 0u);
}

// A JSON answer of `size` bytes, streamed by the server.
CannedReply paddedJson(uint16_t status, uint64_t size, bool chunked, std::shared_ptr<std::atomic<uint64_t>> streamed)
{
    // The empty message object is 14 bytes long and offset 12 lies between its last two quotes, so
    // the padding becomes the message text and the JSON stays valid. The text is size - 14
    // characters long. Size must be at least 14, since the subtraction is unsigned and would wrap.
    CannedReply canned = reply(status, "application/json", R"({"message":""})");
    canned.padding = size - canned.body.size();
    canned.padAt = 12;
    canned.chunked = chunked;
    canned.streamed = std::move(streamed);
    return canned;
}

// A call whose answer has a known bound reads no more of it than that: within the limit the
// answer is the server's, past it the call fails without the rest being read, and a failure
// status past it still answers with its status.
TEST(RestAnswers, ACallWithAnAnswerLimitReadsNoMoreOfItsAnswer)
{
    Rig rig;
    // The counter is shared with the server's handler, so the test can tell how much was sent even
    // for an answer the client gave up on.
    const auto streamed = std::make_shared<std::atomic<uint64_t>>(0);
    auto server = LoopbackHttpServer::plain([streamed](const RecordedRequest& request) -> CannedReply {
        if (request.path == "/large") {
            return paddedJson(200, 1 << 20, false, streamed);
        }
        if (request.path == "/endless") {
            // Sent in chunks, this answer has no Content-Length to refuse it by, so the limit has
            // to act while the body is being read.
            return paddedJson(200, uint64_t(256) << 20, true, streamed);
        }
        if (request.path == "/large-text") {
            CannedReply text = reply(200, "text/plain", "words");
            text.padding = 1 << 20;
            return text;
        }
        if (request.path == "/failed-large") {
            return paddedJson(400, 1 << 20, false, streamed);
        }
        return reply(200, "application/json", R"({"ok":true})");
    });
    const auto limited = [&](const std::string& action) {
        RestRequest request = get(server->url(), action);
        request.answerLimit = 4096;
        return rig.call(request);
    };

    const RestResponse small = limited("/small");
    EXPECT_FALSE(small.errorHappened());
    EXPECT_TRUE(small.json().at("ok").as_bool());

    // The three cases are a large JSON body, an endless chunked one and a large plain text. They
    // must fail alike, so the limit depends neither on the framing nor on the content type.
    for (const char* action : {"/large", "/endless", "/large-text"}) {
        SCOPED_TRACE(action);
        const RestResponse refused = limited(action);
        EXPECT_TRUE(refused.errorHappened());
        EXPECT_EQ(refused.errorCode(), 1506);
        EXPECT_NE(refused.errorMessage().find("larger than its limit of 4096 bytes"), std::string::npos)
            << refused.errorMessage();
    }
    // The counter also takes in /large, which adds at most 1 MiB. The bound of 32 MiB leaves room
    // for what the server had already pushed into socket buffers, while staying far below the 256
    // MiB a full read would take.
    EXPECT_LT(streamed->load(), uint64_t(32) << 20) << "bytes of the endless answer sent";

    const RestResponse failed = limited("/failed-large");
    EXPECT_TRUE(failed.errorHappened());
    EXPECT_EQ(failed.httpStatusCode(), 400);

    // The limit is the call's own: without one the same answer is read whole.
    const RestResponse whole = rig.call(get(server->url(), "/large"));
    EXPECT_FALSE(whole.errorHappened());
    // The whole body is 1 MiB and 14 bytes of it are the JSON around the text, which leaves
    // 1048562 characters.
    EXPECT_EQ(whole.json().at("message").as_string().size(), (1u << 20) - 14);
}

// However an answer of 256 MiB to a call with a limit is framed, the call fails as too large before
// more than the limit of it is held anywhere: the process's peak grows by a few MiB at most (the
// REST library's own reading of one 256 MiB chunk added 513 MiB).
TEST(RestAnswers, AHugeAnswerToACallWithALimitFailsWithinAFewMiBHoweverItIsFramed)
{
    using Framing = testing_support::FramedAnswerServer::Framing;
    testing_support::TestCertificateAuthority authority;
    authority.trustForThisTest();
    auto server = testing_support::FramedAnswerServer::tls(authority);
    Rig rig;
    const uint64_t limit = network::oauth2::kTokenAnswerLimit;
    // The size counts the whole body. Prefix and suffix take 12 and 2 bytes of it, so the message
    // text has size - 14 characters. The answer stays in force until the next setAnswer, so it
    // must be set before the call it is meant for.
    const auto answer = [&](uint64_t size, Framing framing, uint16_t status) {
        server->setAnswer({status, "application/json", R"({"message":")", R"("})", size, framing, 4096});
    };
    const auto limited = [&] {
        RestRequest request = get(server->url(), "/bounded");
        request.answerLimit = limit;
        return rig.call(request);
    };
    const std::vector<std::pair<const char*, Framing>> framings = {{"one chunk", Framing::OneChunk},
                                                                   {"many chunks", Framing::ManyChunks},
                                                                   {"Content-Length", Framing::Length},
                                                                   {"neither", Framing::UntilClose}};
    // Within the limit each framing is read whole; the answers also put in place every buffer a
    // call uses before anything is measured.
    for (const auto& [name, framing] : framings) {
        SCOPED_TRACE(name);
        answer(limit, framing, 200);
        const RestResponse whole = limited();
        EXPECT_FALSE(whole.errorHappened()) << whole.errorMessage();
        // The limit itself is still allowed: a body of exactly 65536 bytes is read whole and
        // yields 65522 characters. One byte more, below, is refused with 1506.
        EXPECT_EQ(whole.json().at("message").as_string().size(), limit - 14);
        answer(limit + 1, framing, 200);
        EXPECT_EQ(limited().errorCode(), 1506);
    }

    for (const auto& [name, framing] : framings) {
        SCOPED_TRACE(name);
        // The server's count runs on across framings, so each round is measured from its own
        // starting value.
        const uint64_t sentBefore = server->bodyBytesSent();
        // The peak is reset before the baseline is taken and before either huge answer is
        // requested. Otherwise a peak from an earlier round would be charged to this one.
        ASSERT_TRUE(testing_support::resetPeakResidentBytes());
        const uint64_t resident = testing_support::residentBytes();
        answer(uint64_t(256) << 20, framing, 200);
        const RestResponse refused = limited();
        EXPECT_TRUE(refused.errorHappened());
        EXPECT_EQ(refused.errorCode(), 1506);
        EXPECT_NE(refused.errorMessage().find("larger than its limit of 65536 bytes"), std::string::npos)
            << refused.errorMessage();
        // A failure status answers with its status alone.
        answer(uint64_t(256) << 20, framing, 400);
        EXPECT_EQ(limited().httpStatusCode(), 400);
        const uint64_t peak = testing_support::peakResidentBytes();
        EXPECT_LE(peak, resident + testing_support::kRefusedAnswerPeakRoom) << "the peak grew by " << ((peak - resident) >> 10) << " KiB";
        // Two answers of 256 MiB are offered in each round, 512 MiB together, and less than 64 MiB
        // of them may leave the server. This shows that the client stops reading rather than
        // reading on and discarding.
        EXPECT_LT(server->bodyBytesSent() - sentBefore, uint64_t(64) << 20);
    }
}

TEST(RestRetries, A429WithRetryAfterIsResentOnceItsDelayHasPassed)
{
    Rig rig;
    std::atomic<int> calls{0};
    auto server = LoopbackHttpServer::plain([&](const RecordedRequest&) {
        // The first request gets the 429 and later ones succeed. The counter is atomic because the
        // handler runs on the server's side, not on the test thread.
        return ++calls == 1 ? reply(429, "", "", {{"Retry-After", "7"}}) : reply(200, "application/json", "{}");
    });
    auto request = get(server->url(), "/limited");
    request.retryable = true;
    auto answers = std::make_shared<Answers>();
    rig.manager->submitRestRequest(request, answers->completion(), DOVRA_SOURCE_LOCATION);
    // The timer must exist before time is advanced, or the steps below would pass over an empty
    // list and the resend would come too late or not at all.
    ASSERT_TRUE(eventually([&] { return rig.timers->timers().size() == 1; }));
    EXPECT_EQ(rig.timers->timers().front().delayMs, 7000);
    // Retry-After is given in seconds, so 7 becomes 7000 ms. Stopping at 6999 shows that nothing
    // is resent early, and the last millisecond releases the resend.
    rig.timers->advance(std::chrono::milliseconds(6999));
    EXPECT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(answers->size(), 0u);
    rig.timers->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(answers->waitFor(1));
    EXPECT_FALSE(answers->at(0).errorHappened());
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST(RestRedirects, TheSixthRedirectEndsWith1518)
{
    Rig rig;
    auto server = LoopbackHttpServer::plain([](const RecordedRequest& request) {
        // Skipping the five characters of /hop/ leaves the number, and each answer points to the
        // next one, so the chain has no end of its own.
        const int hop = std::stoi(request.path.substr(5));
        return reply(302, "", "", {{"Location", "/hop/" + std::to_string(hop + 1)}});
    });
    const auto answer = rig.call(get(server->url(), "/hop/0"));
    EXPECT_EQ(answer.errorCode(), 1518);
    // Requests go to /hop/0 through /hop/5. Five redirects are followed, and the sixth 302 ends
    // the call with 1518 instead of causing a seventh request.
    EXPECT_EQ(server->requests().size(), 6u);
}

TEST(RestRedirects, ACallersAuthorizationStaysWithItsOrigin)
{
    Rig rig;
    // A second loopback server has a different port and therefore counts as a different origin,
    // although the host is the same.
    auto other = LoopbackHttpServer::plain();
    auto server = LoopbackHttpServer::plain([&](const RecordedRequest& request) {
        if (request.path == "/away") {
            return reply(307, "", "", {{"Location", other->url() + "/landed"}});
        }
        if (request.path == "/near") {
            return reply(307, "", "", {{"Location", "/landed"}});
        }
        return reply(200, "application/json", "{}");
    });
    for (const std::string path : {"/away", "/near"}) {
        auto request = get(server->url(), path);
        request.headers["Authorization"] = "Basic c2VjcmV0";
        request.headers["X-Keep"] = "yes";
        EXPECT_FALSE(rig.call(request).errorHappened()) << path;
    }
    ASSERT_EQ(other->requests().size(), 1u);
    // Leaving the origin drops the caller's credentials but keeps the other headers, as X-Keep
    // shows. The relative Location of /near stays on the same server, where Authorization is sent
    // again.
    EXPECT_FALSE(other->requests()[0].header("Authorization").has_value());
    EXPECT_EQ(other->requests()[0].header("X-Keep"), "yes");
    // /near runs second, so the last request on this server is the one that followed its redirect.
    EXPECT_EQ(server->requests().back().path, "/landed");
    EXPECT_EQ(server->requests().back().header("Authorization"), "Basic c2VjcmV0");
}

// What went out under TLS (here a one-time PIN in a POST body) is not sent again in the clear.
TEST(RestRedirects, AnHttpsCallIsNotRedirectedToHttp)
{
    Rig rig;
    LogCapture::instance().clear();
    testing_support::TestCertificateAuthority authority;
    authority.trustForThisTest();
    auto plain = LoopbackHttpServer::plain();
    auto tls = LoopbackHttpServer::tls(authority, testing_support::ServerCertificate::Valid,
                                       [&](const RecordedRequest&) {
                                           // A 307 asks for the same method and body to be sent
                                           // again, so following it would put the PIN on the plain
                                           // connection.
                                           return reply(307, "", "", {{"Location", plain->url() + "/verify"}});
                                       });
    web::json::value body;
    body["pin"] = web::json::value::string("PIN-771204");
    RestRequest request(HttpMethod::POST, tls->url(), "/v1/otp/verify", body, {{"Authorization", "Basic c2VjcmV0"}},
                        {});
    const auto answer = rig.call(request);
    EXPECT_TRUE(answer.errorHappened());
    // The refused redirect itself becomes the answer, so the caller sees status 307 together with
    // an error.
    EXPECT_EQ(answer.httpStatusCode(), 307);
    EXPECT_EQ(tls->requests().size(), 1u) << "not retried either";
    EXPECT_TRUE(plain->requests().empty());
    EXPECT_TRUE(LogCapture::instance().contains("Refusing a redirect from https to http", "Warn"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("PIN-771204"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("c2VjcmV0"));
}

// The program's hub has no service catalogue: a call that names its URL goes there.
TEST(RestWithoutACatalogue, AnExplicitUrlReachesItsServerAndAServiceTypeHasNoHost)
{
    Rig rig;
    // The manager is built without a catalogue, so there is nothing to look a host up in and no
    // list of the cloud's own services.
    rig.manager = std::make_shared<HttpRequestManager>(nullptr, rig.proxies, rig.authentication, rig.timers,
                                                       "Varen Perivox");
    testing_support::TestCertificateAuthority authority;
    authority.trustForThisTest();
    auto server = LoopbackHttpServer::tls(authority, testing_support::ServerCertificate::Valid,
                                          [](const RecordedRequest&) { return reply(200, "application/json", "{\"v\":3}"); });

    const auto answer = rig.call(get(server->url() + "/updates", "manifest.json?channel=stable"));
    EXPECT_FALSE(answer.errorHappened()) << answer.errorCode();
    EXPECT_EQ(answer.json().at("v").as_integer(), 3);
    ASSERT_EQ(server->requests().size(), 1u);
    // The action is joined to the URL's path with a slash, and what follows the question mark
    // arrives as the query.
    EXPECT_EQ(server->requests()[0].path, "/updates/manifest.json");
    EXPECT_EQ(server->requests()[0].query, "channel=stable");
    EXPECT_FALSE(server->requests()[0].header("Authorization").has_value()) << "no cloud token outside the catalogue";

    // This request names a service type instead of a URL. Without a catalogue no host can be found
    // for it, so it fails with 1510 and the server's count stays at 1.
    const auto typed = rig.call(RestRequest(HttpMethod::GET, 26, "x", web::json::value(), {}, {}));
    EXPECT_EQ(typed.errorCode(), 1510);
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST(RestTokenRefresh, A401IsRefreshedOnceAndResentWithTheNewTokenEvenWhenTheRefreshAnswersTwice)
{
    testing_support::TestCertificateAuthority authority;
    authority.trustForThisTest();
    Rig rig;
    // The refresh will report its result twice. The call must still be resent once and answered
    // once.
    rig.authentication->answerTwice = true;
    auto server = LoopbackHttpServer::tls(authority, testing_support::ServerCertificate::Valid,
                                          [](const RecordedRequest& request) {
                                              return request.header("Authorization") == "Bearer fresh-token"
                                                         ? reply(200, "application/json", R"({"ok":1})")
                                                         : reply(401, "application/json", "{}");
                                          });
    auto answers = std::make_shared<Answers>();
    rig.manager->submitRestRequest(get(server->url(), "/me"), answers->completion(), DOVRA_SOURCE_LOCATION);
    // The refresh is requested on another thread after the 401 arrives, so completing it before it
    // is pending would leave the call waiting.
    ASSERT_TRUE(eventually([&] { return rig.authentication->pendingRefreshes() == 1; }));
    // The new token has to be in place before the refresh is completed, because the completion
    // triggers the resend, which reads it.
    rig.authentication->tokenRecord = network::oauth2::oauth2_token("fresh-token");
    rig.authentication->completeRefreshes(dovra::Result());
    ASSERT_TRUE(answers->waitFor(1));
    EXPECT_FALSE(answers->at(0).errorHappened());
    EXPECT_EQ(server->requests().size(), 2u);
    EXPECT_EQ(answers->size(), 1u);

    // A 401 after the refresh is the answer.
    rig.authentication->answerTwice = false;
    // In this half the server answers 401 whatever the token, so the resend after the refresh
    // fails as well.
    rig.authentication->tokenRecord = network::oauth2::oauth2_token("stale-token");
    server->setHandler([](const RecordedRequest&) { return reply(401, "application/json", "{}"); });
    rig.manager->clearSharedHttpClients();
    rig.manager->submitRestRequest(get(server->url(), "/me"), answers->completion(), DOVRA_SOURCE_LOCATION);
    ASSERT_TRUE(eventually([&] { return rig.authentication->pendingRefreshes() == 1; }));
    rig.authentication->completeRefreshes(dovra::Result());
    ASSERT_TRUE(answers->waitFor(2));
    EXPECT_EQ(answers->at(1).httpStatusCode(), 401);
    // The second 401 does not start another refresh, which would otherwise loop for as long as the
    // server refuses. The total of four requests is two for each half.
    EXPECT_EQ(rig.authentication->pendingRefreshes(), 0u);
    EXPECT_EQ(server->requests().size(), 4u);
}

TEST(RestTransportFailures, BrokenStatusLineClosedPortAndUnknownAuthority)
{
    Rig rig;
    testing_support::RawReplyServer broken("NOT-HTTP garbage\r\n\r\n");
    auto request = get(broken.url(), "/x");
    // The request allows retries so that the checks below mean something: a malformed status line
    // schedules no timer and opens no second connection.
    request.retryable = true;
    const auto statusLine = rig.call(request);
    EXPECT_TRUE(statusLine.errorHappened());
    EXPECT_FALSE(statusLine.retriable());
    EXPECT_FALSE(statusLine.isSSLError());
    EXPECT_NE(statusLine.errorMessage().find("Invalid HTTP status line"), std::string::npos);
    EXPECT_TRUE(rig.timers->timers().empty());
    EXPECT_EQ(broken.connections(), 1u);

    const auto refused =
        rig.call(get("http://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort()), "/x"));
    EXPECT_EQ(refused.errorCode(), 12029);
    EXPECT_TRUE(refused.isClientError());

    testing_support::TestCertificateAuthority authority;
    authority.trustForThisTest();
    auto stranger = LoopbackHttpServer::tls(authority, testing_support::ServerCertificate::UnknownAuthority);
    const auto untrusted = rig.call(get(stranger->url(), "/x"));
    EXPECT_EQ(untrusted.errorCode(), 12045);
    EXPECT_TRUE(untrusted.isSSLError());
    // The certificate is rejected during the TLS handshake, so no HTTP request reaches the server.
    EXPECT_TRUE(stranger->requests().empty());
}

TEST(RestCancellation, DuringARetryWaitAnswers1536AndTheTimerNeverResends)
{
    Rig rig;
    auto server = LoopbackHttpServer::plain([](const RecordedRequest&) { return reply(503, "text/plain", "x"); });
    auto request = get(server->url(), "/wait");
    request.retryable = true;
    auto answers = std::make_shared<Answers>();
    const auto id = rig.manager->submitRestRequest(request, answers->completion(), DOVRA_SOURCE_LOCATION);
    // A waiting timer shows that the 503 has been handled and the call is in its retry wait, which
    // is the state this test cancels in.
    ASSERT_TRUE(eventually([&] { return rig.timers->timers().size() == 1; }));
    EXPECT_TRUE(rig.manager->cancelRequest(id));
    // Checked without waiting: cancelling a call in its retry wait answers it before cancelRequest
    // returns.
    ASSERT_EQ(answers->size(), 1u);
    EXPECT_EQ(answers->at(0).errorCode(), 1536);
    EXPECT_TRUE(answers->at(0).wasDisconnected());
    EXPECT_TRUE(rig.timers->timers().empty());
    // A minute is meant to go well past the retry delay. The server's count staying at 1 shows
    // that removing the timer really prevented the resend.
    rig.timers->advance(std::chrono::minutes(1));
    EXPECT_EQ(server->requests().size(), 1u);
    // The call has been answered, so its id is no longer known and a second cancellation reports
    // false, just as a freshly generated id does.
    EXPECT_FALSE(rig.manager->cancelRequest(id));
    EXPECT_FALSE(rig.manager->cancelRequest(dovra::guid::generate()));
}

TEST(RestCancellation, InFlightEndsWithTheTransportsCancellationAndAFinishedRequestIsNotCancelled)
{
    Rig rig;
    Gate gate;
    auto server = LoopbackHttpServer::plain([&](const RecordedRequest& request) {
        if (request.path == "/slow") {
            gate.wait();
        }
        return reply(200, "application/json", "{}");
    });
    int hookCalls = 0;
    // The hook receives the cancellation as an action and has to run it, otherwise nothing would
    // be cancelled. The counter shows whether a cancellation got as far as the transport.
    network::cancelRequestHook.set([&](const dovra::guid&, const std::function<void()>& action) {
        ++hookCalls;
        action();
    });
    auto answers = std::make_shared<Answers>();
    const auto id = rig.manager->submitRestRequest(get(server->url(), "/slow"), answers->completion(),
                                                   DOVRA_SOURCE_LOCATION);
    // The server must already hold the request, so that the cancellation meets an exchange in
    // flight and not one that has yet to be sent.
    ASSERT_TRUE(gate.waitUntilHeld());
    EXPECT_TRUE(rig.manager->cancelRequest(id));
    ASSERT_TRUE(answers->waitFor(1));
    EXPECT_EQ(answers->at(0).errorCode(), 12017);
    EXPECT_EQ(hookCalls, 1);
    gate.open();

    // Cancelling from inside the completion of a JSON success: the body already arrived.
    std::promise<bool> cancelled;
    std::shared_ptr<HttpRequestManager> manager = rig.manager;
    auto finishedId = std::make_shared<dovra::guid>();
    std::promise<void> idKnown;
    auto idReady = idKnown.get_future().share();
    *finishedId = rig.manager->submitRestRequest(
        get(server->url(), "/fast"),
        [&, idReady](const RestResponse&) {
            // The completion can run before submitRestRequest has returned and the id has been
            // stored. Waiting here makes sure that finishedId is filled in before it is used.
            idReady.wait();
            cancelled.set_value(manager->cancelRequest(*finishedId));
        },
        DOVRA_SOURCE_LOCATION);
    idKnown.set_value();
    // By the time its completion runs the request counts as finished, so the cancellation is
    // refused and the hook is not called again.
    EXPECT_FALSE(cancelled.get_future().get());
    EXPECT_EQ(hookCalls, 1);
    // The hook refers to locals of this test, so it is put back before they go out of scope.
    network::cancelRequestHook.reset();
    // The held answer goes out to the cancelled connection before the server ends.
    EXPECT_TRUE(server->waitUntilAnswered());
}

TEST(RestShutdown, WhatIsInFlightEndsWithoutAnAnswerAndLaterCallsAreRefused)
{
    Rig rig;
    LogCapture::instance().clear();
    ExchangeCounter exchanges;
    Gate gate;
    auto server = serverHeldBy(gate);
    auto answers = std::make_shared<Answers>();
    rig.manager->submitRestRequest(get(server->url(), "/held"), answers->completion(), DOVRA_SOURCE_LOCATION);
    ASSERT_TRUE(gate.waitUntilHeld());
    rig.manager->shutdown();
    // The call ends at once, on the pool; the library ends the exchange once the answer moves.
    ASSERT_TRUE(eventually(
        [] { return LogCapture::instance().contains("Http operation cancellation during shutdown"); }));
    gate.open();
    // The exchange's end is awaited before the answers are counted. Counting earlier would also
    // give 0, but would not show that the end itself produced no answer.
    ASSERT_TRUE(eventually([&] { return exchanges.finished() == 1; }));
    ASSERT_TRUE(exchanges.libraryLetGo());
    EXPECT_EQ(answers->size(), 0u);
    // A manager that has been shut down returns an empty id and does not call the completion.
    EXPECT_EQ(rig.manager->submitRestRequest(get(server->url(), "/late"), answers->completion(), DOVRA_SOURCE_LOCATION),
              dovra::guid());
    EXPECT_EQ(answers->size(), 0u);
}

// The program's end: stop answers every call under way before it returns (an exchange the server
// never answers, a call waiting for its retry), and once it has returned nothing of the manager
// runs: the pool and the timers drained, no answer and no line follow. The cancelled exchange is
// left to the REST library, which ends it on its own thread once the server's answer comes.
TEST(RestStop, AnswersEveryCallUnderWayBeforeItReturnsAndNothingRunsAfterwards)
{
    Rig rig;
    LogCapture::instance().clear();
    ExchangeCounter exchanges;
    Gate gate;
    auto silent = serverHeldBy(gate);
    auto busy = LoopbackHttpServer::plain([](const RecordedRequest&) { return reply(503, "text/plain", "busy"); });
    auto inFlight = std::make_shared<Answers>();
    auto waiting = std::make_shared<Answers>();
    rig.manager->submitRestRequest(get(silent->url(), "/never"), inFlight->completion(), DOVRA_SOURCE_LOCATION);
    auto retried = get(busy->url(), "/later");
    retried.retryable = true;
    rig.manager->submitRestRequest(retried, waiting->completion(), DOVRA_SOURCE_LOCATION);
    // Both calls must have reached their state before the stop: one held by the silent server, the
    // other waiting on its retry timer.
    ASSERT_TRUE(gate.waitUntilHeld());
    ASSERT_TRUE(eventually([&] { return rig.timers->timers().size() == 1; }));

    // The thirty seconds are an upper bound for the stop, and true means that it finished within
    // them.
    EXPECT_TRUE(rig.manager->stop(std::chrono::seconds(30)));
    // The sizes are checked without polling, since both answers have to be there when stop
    // returns.
    ASSERT_EQ(inFlight->size(), 1u);
    EXPECT_EQ(inFlight->at(0).errorCode(), network::winhttp::kOperationCancelled);
    ASSERT_EQ(waiting->size(), 1u);
    EXPECT_EQ(waiting->at(0).errorCode(), 1536);
    // The answered exchange is counted once its completion has returned, on the pool; the held one
    // cannot end while the server holds its answer.
    EXPECT_TRUE(eventually([&] { return exchanges.finished() >= 1; }));
    EXPECT_EQ(exchanges.finished(), 1) << "the library still waits for the held answer";
    EXPECT_TRUE(rig.timers->timers().empty());
    EXPECT_EQ(rig.manager->submitRestRequest(get(busy->url(), "/late"), waiting->completion(), DOVRA_SOURCE_LOCATION),
              dovra::guid());

    // The line count is taken after the refused submission above, so a line written for that
    // refusal is not mistaken for late activity of the manager.
    const size_t linesAtStop = LogCapture::instance().lines().size();
    gate.open();
    ASSERT_TRUE(eventually([&] { return exchanges.finished() == 2; }));
    ASSERT_TRUE(exchanges.libraryLetGo());
    rig.timers->advance(std::chrono::minutes(1));
    EXPECT_EQ(LogCapture::instance().lines().size(), linesAtStop);
    EXPECT_EQ(inFlight->size(), 1u);
    EXPECT_EQ(waiting->size(), 1u);
    // One request means that the retry which was waiting at the stop was not sent, even after a
    // minute on the timers.
    EXPECT_EQ(busy->requests().size(), 1u);
}

// A call waiting for the token refresh after a 401 is ended at once by a cancellation or by the
// program's end, however long the refresh takes: it is answered once, the stop does not wait for
// the refresh, and the refresh's late answer resends nothing.
TEST(RestTokenRefresh, ACancellationOrAStopWhileTheRefreshIsAwaitedAnswersAtOnce)
{
    testing_support::TestCertificateAuthority authority;
    authority.trustForThisTest();
    // Each way of ending the call gets its own rig, since a stopped manager takes no further
    // calls.
    for (const bool byStop : {false, true}) {
        SCOPED_TRACE(byStop ? "stop" : "cancellation");
        Rig rig;
        auto server =
            LoopbackHttpServer::tls(authority, testing_support::ServerCertificate::Valid,
                                    [](const RecordedRequest&) { return reply(401, "application/json", "{}"); });
        auto answers = std::make_shared<Answers>();
        const auto id =
            rig.manager->submitRestRequest(get(server->url(), "/me"), answers->completion(), DOVRA_SOURCE_LOCATION);
        ASSERT_TRUE(eventually([&] { return rig.authentication->pendingRefreshes() == 1; }));
        if (byStop) {
            EXPECT_TRUE(rig.manager->stop(std::chrono::seconds(30))) << "the stop waited for the refresh";
        } else {
            EXPECT_TRUE(rig.manager->cancelRequest(id));
        }
        ASSERT_EQ(answers->size(), 1u);
        EXPECT_EQ(answers->at(0).errorCode(), network::winhttp::kOperationCancelled);

        // A fresh token and a successful refresh are the conditions under which a call still
        // waiting would be resent, so the unchanged count below shows that the late answer is
        // ignored.
        rig.authentication->tokenRecord = network::oauth2::oauth2_token("fresh-token");
        rig.authentication->completeRefreshes(dovra::Result());
        // Waits until the pool has drained, so that a wrong resend or second answer would have had
        // its chance to show before the counts are checked.
        ASSERT_TRUE(dovra::task::waitForPoolWork(std::chrono::seconds(30)));
        EXPECT_EQ(answers->size(), 1u);
        EXPECT_EQ(server->requests().size(), 1u);
        // On the stop path this is the second stop, which must succeed as well.
        EXPECT_TRUE(rig.manager->stop(std::chrono::seconds(30)));
    }
}

TEST(RestSuspension, WaitsForTheRequestsInFlight)
{
    Rig rig;
    int told = 0;
    // With nothing in flight the manager is ready at once: it returns true and leaves the callback
    // alone, which the last check of the test confirms.
    EXPECT_TRUE(rig.manager->prepareForSuspension([&](bool) { ++told; }));
    Gate gate;
    auto server = serverHeldBy(gate);
    auto answers = std::make_shared<Answers>();
    rig.manager->submitRestRequest(get(server->url(), "/held"), answers->completion(), DOVRA_SOURCE_LOCATION);
    ASSERT_TRUE(gate.waitUntilHeld());
    std::atomic<int> suspended{0};
    // Adding 100 for a callback that says not ready keeps the cases apart: the sum is 1 only after
    // exactly one call reporting ready. A second call or a wrong flag gives another number.
    EXPECT_FALSE(rig.manager->prepareForSuspension([&](bool ready) { suspended += ready ? 1 : 100; }));
    EXPECT_EQ(suspended.load(), 0);
    gate.open();
    ASSERT_TRUE(eventually([&] { return suspended.load() == 1; }));
    EXPECT_EQ(told, 0);
}

TEST(RestNetworkEvents, WasDisconnectedUntilARestoreBeforeTheRequestStarted)
{
    Rig rig;
    std::atomic<int64_t> now{1'000};
    // Fixes the clock at 1000 so that the manager's time for a network event and a request's start
    // can be compared exactly.
    dovra::time::systemTimeSource.set([&] { return now.load(); });
    // Before the first restore even a late start time counts as disconnected.
    EXPECT_TRUE(rig.manager->wasDisconnected(5'000));
    rig.manager->onNetworkEvent(NetworkEventArgs::NetworkRestored);
    // The restore was recorded at 1000. A start at that very moment counts as connected, and one
    // at 999 counts as disconnected.
    EXPECT_FALSE(rig.manager->wasDisconnected(1'000));
    EXPECT_TRUE(rig.manager->wasDisconnected(999));
    rig.manager->onNetworkEvent(NetworkEventArgs::NetworkLost);
    EXPECT_TRUE(rig.manager->wasDisconnected(5'000));

    auto server = LoopbackHttpServer::plain();
    EXPECT_TRUE(rig.call(get(server->url(), "/a")).wasDisconnected());
    rig.manager->onNetworkEvent(NetworkEventArgs::NetworkRestored);
    // The restore is recorded at 1000 and the clock then moves on, so the next request clearly
    // starts after it.
    now = 2'000;
    EXPECT_FALSE(rig.call(get(server->url(), "/b")).wasDisconnected());
    // The time source refers to the local variable above, so it is put back before that variable
    // goes away.
    dovra::time::systemTimeSource.reset();
}

TEST(RestProxyAuthentication, A407IsAnsweredOnceWhetherAnOriginOrAProxySentIt)
{
    Rig rig;
    auto origin = LoopbackHttpServer::plain([](const RecordedRequest& request) {
        return request.path == "/proxy-auth" ? reply(407, "", "", {{"Proxy-Authenticate", "Basic realm=\"o\""}})
                                             : reply(200, "application/json", "{}");
    });
    LogCapture::instance().clear();
    // Here the origin itself sends the 407 and no proxy is configured, so the status goes to the
    // caller and the log says why there was no prompt.
    EXPECT_EQ(rig.call(get(origin->url(), "/proxy-auth")).httpStatusCode(), 407);
    EXPECT_TRUE(LogCapture::instance().contains("Received 407 but not prompting. proxyNotConfigured:true", "Warn"));

    testing_support::LoopbackConnectProxy::Options options;
    options.requiredAuthorization = "Basic dTpw";
    testing_support::LoopbackConnectProxy proxy(options);
    rig.environment.set("http_proxy", proxy.url());
    // Proxy settings changes reach the manager as a network event, which drops the pooled clients.
    rig.manager->clearSharedHttpClients();
    // Clearing the log after the clients were dropped above means that the line about clearing
    // them, expected below, must come from the handling of the 407 itself.
    LogCapture::instance().clear();
    const auto refused = rig.call(get(origin->url(), "/through"));
    EXPECT_EQ(refused.httpStatusCode(), 407);
    EXPECT_TRUE(LogCapture::instance().contains("requires user authentication.", "Debug"));
    EXPECT_TRUE(LogCapture::instance().contains("Clear all shared http clients"));
    ASSERT_EQ(proxy.requests().size(), 1u);
    // For plain http the proxy is given the full URL as its target. The https case below sends
    // CONNECT instead.
    EXPECT_EQ(proxy.requests()[0].target, origin->url() + "/through");
    // The one request counted here is the earlier /proxy-auth, not /through.
    EXPECT_EQ(origin->requests().size(), 1u) << "the proxy refused before the origin";

    // Without a credential requirement the fixture forwards to the origin.
    testing_support::LoopbackConnectProxy open;
    rig.environment.set("http_proxy", open.url());
    rig.manager->clearSharedHttpClients();
    EXPECT_FALSE(rig.call(get(origin->url(), "/through")).errorHappened());
    EXPECT_EQ(origin->requests().size(), 2u);
}

TEST(RestProxyAuthentication, ARefusedHttpsTunnelIsATransportFailure)
{
    testing_support::TestCertificateAuthority authority;
    authority.trustForThisTest();
    Rig rig;
    auto origin = LoopbackHttpServer::tls(authority, testing_support::ServerCertificate::Valid);
    testing_support::LoopbackConnectProxy::Options options;
    options.requiredAuthorization = "Basic dTpw";
    testing_support::LoopbackConnectProxy proxy(options);
    rig.environment.set("https_proxy", proxy.url());
    const auto answer = rig.call(get(origin->url(), "/x"));
    EXPECT_TRUE(answer.errorHappened());
    // The refusal came in reply to CONNECT, before there was a tunnel to send the request through.
    // The proxy's status is not passed off as the origin's, so the caller sees 0.
    EXPECT_EQ(answer.httpStatusCode(), 0);
    ASSERT_FALSE(proxy.requests().empty());
    EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
    EXPECT_TRUE(origin->requests().empty());
}

TEST(RestRequestErrors, AUrlWithoutAHostAnswers1510)
{
    Rig rig;
    // The text has no host to connect to, so the call fails as a client error with 1510, and the
    // test needs no server.
    const auto answer = rig.call(get("not a url", "/x"));
    EXPECT_EQ(answer.errorCode(), 1510);
    EXPECT_TRUE(answer.isClientError());
}

} // namespace
