// The configuration manager against the loopback server standing in for the device-configuration
// service, and schema downloads fed chunk by chunk.

#include "Accessories/AccessoriesManager/AccessoriesConfigManager.h"
#include "Services/DataWarehouse/Crypto/CryptoUtils.h"
#include "Services/Network/DataTransferRequest.h"
#include "Utilities/Result.h"
#include "Utilities/StringUtils.h"
#include "testing/Eventually.h"
#include "testing/FakeCoreFramework.h"
#include "testing/HttpClientNetworkManager.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <cpprest/json.h>

#include <future>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using testing_support::CannedReply;
using testing_support::eventually;
using testing_support::LogCapture;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;

// The test network manager with a catalogue entry for the device-configuration service, and
// schema downloads that hand over the chunks the test scripts (the real transport cuts a body
// into 65,536-byte chunks and ends with an empty finished report, as the script does).
class ConfigNetwork : public testing_support::HttpClientNetworkManager {
public:
    std::u16string getServiceUrlByType(int32_t type, const std::u16string& path) override
    {
        std::lock_guard lock(mutex);
        return type == AccessoriesConfigManager::kDeviceConfigurationServiceType ? baseUrl + path : std::u16string();
    }
    // Starts no transfer. It notes the request and keeps the callback until deliver() is called; a
    // second request replaces the first callback, so only the latest download can be answered.
    void downloadContent(const network::DataTransferRequest& request, DownloadCallback callback,
                         const dovra::source::location&) override
    {
        std::lock_guard lock(mutex);
        downloads.push_back(request.remoteUri);
        timeouts.push_back(request.timeout);
        pending = std::move(callback);
    }
    // Delivers the scripted chunks, then the final report.
    void deliver(const std::vector<std::string>& chunks, const dovra::Result& outcome = dovra::Result::success())
    {
        DownloadCallback callback;
        {
            std::lock_guard lock(mutex);
            // Copied under the lock and called after releasing it, so a callback may use this
            // network again without locking the mutex twice.
            callback = pending;
        }
        ASSERT_TRUE(callback);
        for (const auto& chunk : chunks) {
            callback(50, Finished(false), std::vector<uint8_t>(chunk.begin(), chunk.end()), {}, dovra::Result::success());
        }
        // The outcome travels only with this last report; the chunks before it are marked as
        // successful even when the download is going to fail.
        callback(100, Finished(true), {}, {}, outcome);
    }

    std::mutex mutex;
    std::u16string baseUrl;                  // guarded by mutex
    std::vector<std::string> downloads;      // guarded by mutex
    std::vector<std::chrono::seconds> timeouts; // guarded by mutex
    DownloadCallback pending;                // guarded by mutex
};

CannedReply answer(uint16_t status, std::string body, bool json = true)
{
    CannedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    // Without this header the client sees a reply that does not declare itself as JSON, which the
    // empty-body case needs.
    if (json) {
        reply.headers = {{"Content-Type", "application/json"}};
    }
    return reply;
}

struct ConfigAnswer {
    int32_t status = 0;
    std::string body;
};

class ConfigManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogCapture::instance().clear();
        core->setNetworkManager(network);
        // The reply is read when a request arrives, not when the server is built, so a test can
        // change it between two fetches. The lock is needed because the handler may run on a
        // server thread.
        server = LoopbackHttpServer::plain([this](const RecordedRequest& request) {
            std::lock_guard lock(mutex);
            return reply;
        });
        // The address is known only once the server is running.
        network->baseUrl = StringUtils::utf8ToWide(server->url() + "/dc");
    }
    // Runs before the fixture's members are destroyed, while the server, the mutex and the reply
    // still exist for a request in flight.
    void TearDown() override { network->shutdown(); }

    // Fetches and waits for the request to be handled; the answer when the callback ran.
    std::optional<ConfigAnswer> fetch(const std::string& deviceUrl)
    {
        // Shared with the callback, so an answer arriving after the wait has given up does not
        // write into a finished stack frame.
        auto answers = std::make_shared<std::vector<ConfigAnswer>>();
        auto answersMutex = std::make_shared<std::mutex>();
        // Taken before the request starts; a quick answer could otherwise be counted already and
        // the wait would never see an increase.
        const auto before = network->finishedCount();
        manager->getConfig(deviceUrl, [answers, answersMutex](int32_t status, const web::json::value& body) {
            std::lock_guard lock(*answersMutex);
            answers->push_back({status, body.serialize()});
        });
        // Waits for the request to finish rather than for the callback, because an error status
        // ends without one and the result is then empty.
        EXPECT_TRUE(eventually([&] { return network->finishedCount() > before; }));
        std::lock_guard lock(*answersMutex);
        EXPECT_LE(answers->size(), 1u);
        return answers->empty() ? std::nullopt : std::optional<ConfigAnswer>(answers->front());
    }

    std::shared_ptr<testing_support::FakeCoreFramework> core = std::make_shared<testing_support::FakeCoreFramework>();
    std::shared_ptr<ConfigNetwork> network = std::make_shared<ConfigNetwork>();
    // Uses core in its initializer, so core has to be declared above it. Held by a shared pointer
    // that tests can reset to play a manager that goes away.
    std::shared_ptr<AccessoriesConfigManager> manager =
        std::make_shared<AccessoriesConfigManager>(dovra::handle<ICoreFramework>(core));
    std::unique_ptr<LoopbackHttpServer> server;
    std::mutex mutex;
    CannedReply reply; // guarded by mutex
};

TEST_F(ConfigManagerTest, RequestsTheDeviceUrlInUnpaddedUrlSafeBase64)
{
    {
        std::lock_guard lock(mutex);
        reply = answer(200, R"({"deviceConfiguration":{}})");
    }
    // Further examples: "a" would be "YQ==" with padding and "abc" needs none. The bytes 0xfb 0xff
    // split into the values 62, 63 and 60, giving "+/8" and, in the URL-safe alphabet, "-_8".
    struct Case {
        std::string deviceUrl;
        std::string encoded;
    };
    // "ab" pads to "YWI=", 0xfb 0xff gives "+/" in the standard alphabet.
    const Case cases[] = {
        {"ab", "YWI"},
        {"a", "YQ"},
        {"abc", "YWJj"},
        {"\xfb\xff", "-_8"},
        {"https://zr.example/dev?id=1", CryptoUtils::base64UrlEncode("https://zr.example/dev?id=1")},
    };
    for (const auto& c : cases) {
        const auto got = fetch(c.deviceUrl);
        ASSERT_TRUE(got) << c.encoded;
        EXPECT_EQ(got->status, 200);
        EXPECT_EQ(got->body, R"({"deviceConfiguration":{}})");
        // The last recorded request belongs to this case, since fetch() returns only after it has
        // finished.
        const auto seen = server->requests().back();
        EXPECT_EQ(seen.method, "GET");
        EXPECT_EQ(seen.path, "/dc/configuration/" + c.encoded);
        // The last case takes its expected text from the encoder itself, so the missing padding is
        // checked separately.
        EXPECT_EQ(seen.path.find('='), std::string::npos);
    }
}

TEST_F(ConfigManagerTest, NullBodyIsHandedOnAndAnErrorStatusIsNot)
{
    {
        std::lock_guard lock(mutex);
        reply = answer(200, "", false);
    }
    const auto empty = fetch("dev");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 200);
    // An empty body turns into a JSON null value, which serializes as this word; the caller still
    // gets the status.
    EXPECT_EQ(empty->body, "null");

    {
        std::lock_guard lock(mutex);
        reply = answer(404, R"({"message":"unknown device"})");
    }
    LogCapture::instance().clear();
    // No value means that the callback never ran, so a caller hears nothing about a 404 except
    // through the log.
    EXPECT_FALSE(fetch("dev"));
    EXPECT_TRUE(LogCapture::instance().contains("failed to fetch device config", "Warn"));
}

// The three early exits are told apart by their log texts, and one final look at the server
// confirms that none of them sent anything.
TEST_F(ConfigManagerTest, NothingIsRequestedWithoutCallbackServiceOrCore)
{
    manager->getConfig("dev", nullptr);
    EXPECT_TRUE(LogCapture::instance().contains("callback unavailable, ignoring config request", "Warn"));

    network->baseUrl.clear();
    manager->getConfig("dev", [](int32_t, const web::json::value&) { ADD_FAILURE(); });
    EXPECT_TRUE(LogCapture::instance().contains("device config is not ready.", "Warn"));

    auto orphan = std::make_shared<AccessoriesConfigManager>(dovra::handle<ICoreFramework>());
    orphan->getConfig("dev", [](int32_t, const web::json::value&) { ADD_FAILURE(); });
    EXPECT_TRUE(LogCapture::instance().contains("core framework missing", "Error"));
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(ConfigManagerTest, AnswerArrivingAfterTheManagerIsGoneIsDropped)
{
    auto gate = std::make_shared<std::promise<void>>();
    // A shared future can be copied into the handler and waited on through a const lambda, which a
    // plain future does not allow.
    auto released = gate->get_future().share();
    server->setHandler([released](const RecordedRequest&) {
        released.wait();
        return answer(200, "{}");
    });
    bool called = false;
    const auto before = network->finishedCount();
    manager->getConfig("dev", [&called](int32_t, const web::json::value&) { called = true; });
    // The request must have reached the server before the manager is dropped; otherwise this would
    // only show a request that was never sent.
    ASSERT_TRUE(eventually([&] { return server->requests().size() == 1; }));
    manager.reset();
    gate->set_value();
    // Only once the client has finished does an unset flag mean that the answer was dropped, and
    // not just late.
    ASSERT_TRUE(eventually([&] { return network->finishedCount() > before; }));
    EXPECT_FALSE(called);
}

// The answers need no lock because deliver() runs the callback on the calling thread, so they can
// be read right after it returns.
class SchemaDownloadTest : public ConfigManagerTest {
protected:
    // Starts a download for model "Varen 470" and collects what the callback hears.
    void start()
    {
        manager->getSchemaFromUrl("Varen 470", "https://schemas.example/470.json?sig=s3cr3t",
                                  [this](int32_t status, const std::string& text) {
                                      answers.push_back({status, text});
                                  });
    }
    std::vector<ConfigAnswer> answers;
};

// A schema object padded with blanks to exactly `size` bytes.
std::string paddedSchema(size_t size, const std::string& members)
{
    std::string text = "{" + members + "}";
    // The blanks go in just behind the opening brace, where JSON ignores them. The size must be at
    // least the length of the text, since the subtraction is unsigned and would wrap around.
    text.insert(1, size - text.size(), ' ');
    return text;
}

TEST_F(SchemaDownloadTest, KeepsTwoChunksUpToTheCapAndDropsTheThird)
{
    start();
    // 500,000 bytes in two halves of 250,000, so both are kept and the text is complete before the
    // third chunk comes.
    const std::string whole = paddedSchema(500000, R"("productDisplayName":"x","version":"1")");
    // The third chunk would make the text invalid JSON if it were kept.
    network->deliver({whole.substr(0, 250000), whole.substr(250000), "garbage"});
    ASSERT_EQ(answers.size(), 1u);
    // The padding is gone because the text is parsed and written again, and the name "x" has been
    // replaced by the requested model.
    EXPECT_EQ(answers[0].body, R"({"productDisplayName":"Varen 470","version":"1"})");

    // Taken only after deliver() has returned, since that function locks the same mutex.
    std::lock_guard lock(network->mutex);
    EXPECT_EQ(network->downloads, std::vector<std::string>{"https://schemas.example/470.json?sig=s3cr3t"});
    EXPECT_EQ(network->timeouts, std::vector<std::chrono::seconds>{std::chrono::seconds(30)});
    EXPECT_TRUE(LogCapture::instance().contains("schema url=<redacted>", "Debug"));
    EXPECT_FALSE(LogCapture::instance().contains("s3cr3t"));
}

TEST_F(SchemaDownloadTest, TextIsCutAtTheFirstInvalidByte)
{
    // Cut before the stray byte, the text is a whole object; the rest never reaches the parser.
    start();
    // Raw strings do not process escapes, so the special bytes come from ordinary literals in
    // between. The pair 0xc3 0xa9 is valid UTF-8 and is kept; 0xff never is, and it starts the
    // second chunk.
    network->deliver({R"({"version":"2","name":"caf)" "\xc3\xa9" R"("})", "\xff" R"(,"more":1})"});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, "{\"name\":\"caf\xc3\xa9\",\"version\":\"2\"}");

    // An invalid byte in the middle of the object leaves a text that does not parse: dropped.
    answers.clear();
    start();
    // Cutting at 0xfe leaves an object with an unclosed string.
    network->deliver({R"({"version":")" "\xfe" R"("})"});
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(LogCapture::instance().contains("downloaded schema is not usable", "Warn"));
}

TEST_F(SchemaDownloadTest, DisplayNameIsReplacedOnlyWhenPresent)
{
    // A name is never added where the schema has none, and a text that is not an object passes
    // through unchanged.
    const struct {
        std::string body;
        std::string expected;
    } cases[] = {
        {R"({"productDisplayName":"Cloud name","configurations":{}})",
         R"({"configurations":{},"productDisplayName":"Varen 470"})"},
        {R"({"configurations":{"A":{"schema":{}}}})", R"({"configurations":{"A":{"schema":{}}}})"},
        {R"([1,2])", R"([1,2])"},
    };
    for (const auto& c : cases) {
        answers.clear();
        start();
        network->deliver({c.body});
        ASSERT_EQ(answers.size(), 1u) << c.body;
        EXPECT_EQ(answers[0].body, c.expected);
    }
}

TEST_F(SchemaDownloadTest, FailedEmptyOrOrphanedDownloadsEndSilently)
{
    start();
    // The body is valid here, so it is the failed outcome in the last report that discards it.
    network->deliver({"{}"}, dovra::Result(404, 404, ""));
    start();
    // Only the finished report arrives, which leaves no text to parse.
    network->deliver({});
    start();
    // The network still holds the callback, so it runs after its manager has gone and has to
    // notice that.
    manager.reset();
    network->deliver({"{}"});
    EXPECT_TRUE(answers.empty());

    // The fixture's manager was reset above. Both calls log the same text, hence the count of two.
    auto fresh = std::make_shared<AccessoriesConfigManager>(dovra::handle<ICoreFramework>(core));
    fresh->getSchemaFromUrl("m", "https://x", nullptr);
    fresh->reportConfig("s", "u", "c", nullptr);
    EXPECT_EQ(LogCapture::instance().count("callback unavailable, ignoring schema request", "Warn"), 2u);
}

} // namespace
