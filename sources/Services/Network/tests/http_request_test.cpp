#include "Services/Network/HttpRequest.h"
#include "Utilities/Random.h"
#include "Utilities/Time.h"
#include "testing/FakeMicroServices.h"

#include <gtest/gtest.h>

namespace {

using network::HttpMethod;
using network::HttpRequest;
using network::RestRequest;
using network::UriLogging;
using std::chrono::seconds;

constexpr int64_t kStart = 1'700'000'000'000;

// Wall clock and random draws under the test's control for its whole life.
class HttpRequestTest : public ::testing::Test {
protected:
    HttpRequestTest()
    {
        dovra::time::systemTimeSource.set([this] { return now; });
        catalogue->addCloudHost("cloud.example");
        catalogue->setServiceUrl(26, "https://cloud.example/client-upgrade/api/v1");
    }
    ~HttpRequestTest() override
    {
        dovra::time::systemTimeSource.reset();
        dovra::Generator::source.reset();
    }

    HttpRequest make(RestRequest request) { return HttpRequest(request, catalogue, false); }
    HttpRequest get(const std::string& url, const std::string& action)
    {
        return make(RestRequest(HttpMethod::GET, url, action, web::json::value(), {}, {}));
    }

    int64_t now = kStart;
    std::shared_ptr<testing_support::FakeMicroServices> catalogue =
        std::make_shared<testing_support::FakeMicroServices>();
};

struct JoinCase {
    std::string url;
    std::string action;
    std::string defaultUrl;
    std::string joinedAction;
};

TEST_F(HttpRequestTest, DefaultUrlIsTheServiceBaseAndTheActionJoinsItsPathAndQuery)
{
    const std::vector<JoinCase> cases = {
        {"https://cloud.example/v1", "devices", "https://cloud.example", "/v1/devices"},
        {"https://cloud.example/v1/", "devices", "https://cloud.example", "/v1/devices"},
        {"https://cloud.example", "devices", "https://cloud.example", "/devices"},
        {"https://cloud.example:8443/v1", "/devices?x=1", "https://cloud.example:8443", "/v1/devices?x=1"},
        // Query pairs carry over as they stand: "%20" is not encoded again.
        {"https://cloud.example/files?name=a%20b&a=1", "", "https://cloud.example", "/files?a=1&name=a%20b"},
        {"https://cloud.example/v1", "Ordner/Grüße?q=ä", "https://cloud.example", "/v1/Ordner/Grüße?q=ä"},
        {"not a url", "devices", "", "devices"},
    };
    for (const auto& c : cases) {
        const HttpRequest request = get(c.url, c.action);
        EXPECT_EQ(request.defaultUrl(), c.defaultUrl) << c.url;
        EXPECT_EQ(request.action(), c.joinedAction) << c.url;
        EXPECT_EQ(request.uri(), c.defaultUrl) << c.url;
    }
}

TEST_F(HttpRequestTest, ServiceTypeChoosesTheUrlOnlyWhenNoneIsGiven)
{
    const HttpRequest byType = make(RestRequest(HttpMethod::GET, 26, "manifest", web::json::value(), {}, {}));
    EXPECT_EQ(byType.defaultUrl(), "https://cloud.example");
    EXPECT_EQ(byType.action(), "/client-upgrade/api/v1/manifest");

    RestRequest both(HttpMethod::GET, "https://other.example/x", "y", web::json::value(), {}, {});
    both.serviceType = 26;
    EXPECT_EQ(make(both).defaultUrl(), "https://other.example");

    const HttpRequest unknown = make(RestRequest(HttpMethod::GET, 999, "manifest", web::json::value(), {}, {}));
    EXPECT_EQ(unknown.defaultUrl(), "");
    EXPECT_EQ(unknown.uri(), "");
}

TEST_F(HttpRequestTest, TrackingIdsAreKeptOrGeneratedWithTheClientPrefix)
{
    RestRequest request(HttpMethod::GET, "https://cloud.example", "", web::json::value(), {}, {});
    EXPECT_EQ(HttpRequest(request, catalogue, false).trackingId().rfind("CLIENT_", 0), 0u);
    EXPECT_EQ(HttpRequest(request, catalogue, true).trackingId().rfind("ITCLIENT_", 0), 0u);
    EXPECT_NE(HttpRequest(request, catalogue, false).trackingId(), HttpRequest(request, catalogue, false).trackingId());
    request.trackingId = "MINE";
    EXPECT_EQ(HttpRequest(request, catalogue, false).trackingId(), "MINE");
}

TEST_F(HttpRequestTest, TokensGoOnlyToTheCloudUnlessTheCallerChoseOne)
{
    EXPECT_EQ(get("https://cloud.example/v1", "x").tokenType(), 0);
    EXPECT_EQ(get("https://elsewhere.example/v1", "x").tokenType(), 6);
    RestRequest chosen(HttpMethod::GET, "https://elsewhere.example", "x", web::json::value(), {}, {});
    chosen.tokenType = 3;
    EXPECT_EQ(make(chosen).tokenType(), 3);
}

TEST_F(HttpRequestTest, BodiesGoOnlyWithMethodsThatCarryThem)
{
    RestRequest post(HttpMethod::POST, "https://cloud.example", "", web::json::value::object(), {}, {204});
    EXPECT_TRUE(make(post).hasJsonBody());
    EXPECT_TRUE(make(post).isAcceptedStatus(204));
    EXPECT_FALSE(make(post).isAcceptedStatus(200));
    post.body = web::json::value();
    post.textBody = {"a=1", "application/x-www-form-urlencoded"};
    EXPECT_FALSE(make(post).hasJsonBody());
    EXPECT_TRUE(make(post).hasTextBody());
    post.textBody.second.clear();
    EXPECT_FALSE(make(post).hasTextBody());
    RestRequest getWithBody(HttpMethod::GET, "https://cloud.example", "", web::json::value::object(), {}, {});
    EXPECT_FALSE(make(getWithBody).hasJsonBody());
}

TEST_F(HttpRequestTest, DescriptionShowsUrlsOnlyAsTheRequestAllows)
{
    RestRequest request(HttpMethod::DELETE, "https://user:secret@cloud.example/v1", "devices/42?sig=abc",
                        web::json::value(), {}, {});
    request.trackingId = "T1";

    request.uriLogging = UriLogging::full;
    const HttpRequest full = make(request);
    const std::string shown = full.describe("Making HTTP request", {StructuredLog::field("extra", 5)});
    EXPECT_EQ(shown.rfind(R"({"id":"Making HTTP request","uri":"https://cloud.example","method":"DEL",)", 0), 0u)
        << shown;
    EXPECT_NE(shown.find(R"("action":"/v1/devices/42?sig=abc","defaultUrl":"https://cloud.example",)"
                         R"("currentUrl":"https://cloud.example","retryable":false,"trackingId":"T1","cancellationId":")" +
                         full.cancellationId().toString() + R"(","extra":5})"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("secret"), std::string::npos) << "user information is never shown";

    request.uriLogging = UriLogging::redacted;
    const std::string redacted = make(request).describe("Making HTTP request");
    EXPECT_NE(redacted.find(R"("uri":"https://cloud.example")"), std::string::npos) << redacted;
    EXPECT_NE(redacted.find(R"("action":"<redacted>","defaultUrl":"<redacted>","currentUrl":"<redacted>")"),
              std::string::npos)
        << redacted;
    EXPECT_EQ(redacted.find("sig=abc"), std::string::npos);
    EXPECT_EQ(redacted.find("secret"), std::string::npos);

    request.uriLogging = UriLogging::none;
    const std::string none = make(request).describe("Making HTTP request");
    EXPECT_NE(none.find(R"("uri":"Not logging uri for request")"), std::string::npos) << none;
    EXPECT_EQ(none.find("cloud.example"), std::string::npos) << none;
}

TEST_F(HttpRequestTest, RetryFieldsAppearInTheDescriptionOnlyAfterARetry)
{
    RestRequest request(HttpMethod::GET, "https://cloud.example/v1", "x", web::json::value(), {}, {});
    request.uriLogging = UriLogging::full;
    const HttpRequest first = make(request);
    EXPECT_EQ(first.describe("e").find("RetryCount"), std::string::npos);
    EXPECT_EQ(first.describe("e").find("visitedUrls"), std::string::npos);

    const HttpRequest retry = first.buildRetry(false, true, seconds(0));
    EXPECT_NE(retry.describe("e").find(R"("requestRetryCount":0,"clientRetryCount":1,)"
                                       R"("visitedUrls":["https://cloud.example"])"),
              std::string::npos)
        << retry.describe("e");

    request.uriLogging = UriLogging::redacted;
    const HttpRequest redactedRetry = make(request).buildRetry(false, true, seconds(0));
    EXPECT_NE(redactedRetry.describe("e").find(R"("clientRetryCount":1)"), std::string::npos);
    EXPECT_EQ(redactedRetry.describe("e").find("visitedUrls"), std::string::npos);
}

TEST_F(HttpRequestTest, FiveRedirectsAreFollowedAndTheSixthThrowsWithTheDescription)
{
    HttpRequest request = get("https://cloud.example/v1", "x");
    for (int i = 0; i < 5; ++i) {
        request.followRedirect("https://cloud.example/hop" + std::to_string(i));
    }
    EXPECT_EQ(request.redirectCount(), 5u);
    try {
        request.followRedirect("https://cloud.example/hop5");
        FAIL() << "the sixth redirect was followed";
    } catch (const network::too_many_redirects_exception& exception) {
        const std::string text = exception.what();
        EXPECT_EQ(text.rfind(R"({"id":"Too many redirects in request","uri":"https://cloud.example",)", 0), 0u) << text;
        EXPECT_NE(text.find(R"("redirectUrl":"<redacted>")"), std::string::npos) << text;
    }
}

struct RedirectCase {
    std::string action;
    std::string location;
    std::string redirectUrl;
    std::string currentUrl;
    std::string newAction;
};

TEST_F(HttpRequestTest, RedirectsAimAtTheLocationAndKeepTheOldQueryWhenTheyHaveNone)
{
    const std::vector<RedirectCase> cases = {
        {"x", "/moved/here", "https://cloud.example/moved/here", "https://cloud.example", "moved/here"},
        {"x?page=2", "https://other.example/new", "https://other.example/new", "https://other.example", "new?page=2"},
        {"x?page=2", "https://other.example/new?page=3", "https://other.example/new?page=3", "https://other.example",
         "new?page=3"},
        {"x?page=2", "/moved", "https://cloud.example/moved", "https://cloud.example", "moved?page=2"},
        {"x", "https://other.example:8443/", "https://other.example:8443/", "https://other.example:8443", ""},
        {"x", "moved", "https://cloud.example/moved", "https://cloud.example", "moved"},
        // Nothing to send to: the request manager answers with its empty-host failure.
        {"x", "not a url", "not a url", "", ""},
        {"x", "", "", "", ""},
    };
    for (const auto& c : cases) {
        HttpRequest request = get("https://cloud.example", c.action);
        request.followRedirect(c.location);
        EXPECT_EQ(request.redirectUrl(), c.redirectUrl) << c.location;
        EXPECT_EQ(request.currentUrl(), c.currentUrl) << c.location;
        EXPECT_EQ(request.action(), c.newAction) << c.location;
        EXPECT_EQ(request.defaultUrl(), "https://cloud.example") << c.location;
    }
}

TEST_F(HttpRequestTest, TwoRetriesAfterA401AndNoThird)
{
    const HttpRequest first = get("https://cloud.example", "x");
    const HttpRequest second = first.buildRetry(true, false, seconds(0));
    const HttpRequest third = second.buildRetry(true, false, seconds(0));
    const HttpRequest fourth = third.buildRetry(true, false, seconds(0));
    EXPECT_EQ(second.currentUrl(), "https://cloud.example");
    EXPECT_TRUE(second.tokenRefreshRetried());
    EXPECT_EQ(third.currentUrl(), "https://cloud.example");
    EXPECT_TRUE(third.tokenRefreshRetried());
    EXPECT_EQ(fourth.currentUrl(), "");
    EXPECT_EQ(fourth.unauthorizedRetryCount(), 3u);
    EXPECT_EQ(first.cancellationId(), fourth.cancellationId());
    EXPECT_EQ(first.startTime(), fourth.startTime());
}

TEST_F(HttpRequestTest, FiveClientRetriesOnTheSameHostAndNoSixth)
{
    HttpRequest request = get("https://cloud.example/v1", "x");
    for (uint32_t i = 1; i <= 5; ++i) {
        request = request.buildRetry(false, true, seconds(0));
        ASSERT_EQ(request.currentUrl(), "https://cloud.example") << i;
        EXPECT_EQ(request.clientRetryCount(), i);
        EXPECT_EQ(request.visitedUrls().size(), i);
    }
    EXPECT_FALSE(request.canRetryClientError(true, seconds(0)));
    EXPECT_EQ(request.buildRetry(false, true, seconds(0)).currentUrl(), "");
}

TEST_F(HttpRequestTest, ClientRetriesMoveToHostsNotTriedYetThenRevisitInTurn)
{
    catalogue->setAlternativeHosts("cloud.example", {"a.example", "b.example"});
    HttpRequest request = get("https://cloud.example/v1", "x");
    EXPECT_EQ(request.currentUrl(), "https://a.example");
    std::vector<std::string> hosts;
    for (int i = 0; i < 4; ++i) {
        request = request.buildRetry(false, true, seconds(0));
        hosts.push_back(request.currentUrl());
    }
    EXPECT_EQ(hosts, (std::vector<std::string>{"https://b.example", "https://a.example", "https://b.example",
                                               "https://a.example"}));
}

TEST_F(HttpRequestTest, AllRetriesTogetherStopAtTen)
{
    std::vector<std::string> many;
    for (int i = 0; i < 20; ++i) {
        many.push_back("h" + std::to_string(i) + ".example");
    }
    catalogue->setAlternativeHosts("cloud.example", many);
    RestRequest retryable(HttpMethod::GET, "https://cloud.example", "x", web::json::value(), {}, {});
    retryable.retryable = true;
    HttpRequest request = make(retryable);
    request = request.buildRetry(true, false, seconds(0)).buildRetry(true, false, seconds(0));
    for (int i = 0; i < 5; ++i) {
        request = request.buildRetry(false, true, seconds(0));
    }
    for (int i = 0; i < 3; ++i) {
        request = request.buildRetry(false, false, seconds(0));
        ASSERT_FALSE(request.currentUrl().empty()) << i;
    }
    EXPECT_EQ(request.requestRetryCount(), 3u);
    const HttpRequest eleventh = request.buildRetry(false, false, seconds(0));
    EXPECT_EQ(eleventh.currentUrl(), "");
    EXPECT_EQ(eleventh.requestRetryCount(), 3u) << "the sum limit refuses before counting";
}

TEST_F(HttpRequestTest, ServerFailuresAreRetriedOnlyForRetryableRequestsThatChangeNothing)
{
    RestRequest request(HttpMethod::GET, "https://cloud.example", "x", web::json::value(), {}, {});
    EXPECT_EQ(make(request).buildRetry(false, false, seconds(0)).currentUrl(), "");
    request.retryable = true;
    EXPECT_EQ(make(request).buildRetry(false, false, seconds(0)).currentUrl(), "https://cloud.example");
    for (HttpMethod method : {HttpMethod::POST, HttpMethod::PUT, HttpMethod::DELETE, HttpMethod::PATCH}) {
        request.method = method;
        EXPECT_EQ(make(request).buildRetry(false, false, seconds(0)).currentUrl(), "")
            << network::methodLogName(method);
    }
}

TEST_F(HttpRequestTest, ServerRetriesOnKnownHostsStopAfterTwo)
{
    RestRequest request(HttpMethod::GET, "https://cloud.example", "x", web::json::value(), {}, {});
    request.retryable = true;
    const HttpRequest first = make(request);
    const HttpRequest second = first.buildRetry(false, false, seconds(0));
    const HttpRequest third = second.buildRetry(false, false, seconds(0));
    EXPECT_EQ(second.currentUrl(), "https://cloud.example");
    EXPECT_EQ(third.currentUrl(), "https://cloud.example");
    EXPECT_EQ(third.buildRetry(false, false, seconds(0)).currentUrl(), "");
}

// Without a catalogue every address is one a catalogue would not know: it is used as it stands,
// and its retries go where the catalogue would send them.
TEST_F(HttpRequestTest, WithoutACatalogueAnExplicitUrlIsUsedAsItStandsAndRetriedAsAnUnknownAddress)
{
    RestRequest request(HttpMethod::GET, "https://elsewhere.example:8443/v2", "manifest.json", web::json::value(), {},
                        {});
    request.retryable = true;
    HttpRequest alone(request, nullptr, false);
    EXPECT_EQ(alone.uri(), "https://elsewhere.example:8443");
    EXPECT_EQ(alone.action(), "/v2/manifest.json");
    EXPECT_EQ(alone.tokenType(), 6) << "no cloud token for an address nobody vouched for";

    for (const bool clientError : {false, true}) {
        SCOPED_TRACE(clientError ? "client errors" : "server errors");
        HttpRequest withCatalogue = make(request);
        HttpRequest without(request, nullptr, false);
        for (int i = 0; i < 7; ++i) {
            withCatalogue = withCatalogue.buildRetry(false, clientError, seconds(0));
            without = without.buildRetry(false, clientError, seconds(0));
            EXPECT_EQ(without.currentUrl(), withCatalogue.currentUrl()) << i;
        }
        EXPECT_EQ(without.currentUrl(), "") << "the retries end";
    }

    // A service type has no address without the catalogue that knows it.
    const RestRequest typed(HttpMethod::GET, 26, "x", web::json::value(), {}, {});
    EXPECT_EQ(HttpRequest(typed, nullptr, false).uri(), "");
}

TEST_F(HttpRequestTest, ServerRetriesEndOneHourAfterTheStart)
{
    RestRequest request(HttpMethod::GET, "https://cloud.example", "x", web::json::value(), {}, {});
    request.retryable = true;
    const HttpRequest first = make(request);

    EXPECT_EQ(first.buildRetry(false, false, seconds(3601)).currentUrl(), "");
    EXPECT_EQ(first.buildRetry(false, false, seconds(3600)).currentUrl(), "https://cloud.example");

    now = kStart + 3'600'000;
    EXPECT_EQ(first.buildRetry(false, false, seconds(0)).currentUrl(), "https://cloud.example");
    now = kStart + 3'600'001;
    EXPECT_EQ(first.buildRetry(false, false, seconds(0)).currentUrl(), "");
    // Client-side failures are not bound by the hour.
    EXPECT_EQ(first.buildRetry(false, true, seconds(0)).currentUrl(), "https://cloud.example");
}

TEST_F(HttpRequestTest, RetryDelayIsTheServersWhenGivenElseTheBackOffTable)
{
    dovra::Generator::source.set([](int32_t, int32_t maximum, bool) { return maximum; });
    const HttpRequest first = get("https://cloud.example", "x");
    EXPECT_EQ(first.buildRetry(false, true, seconds(7)).retryDelay(), seconds(7));
    EXPECT_EQ(first.buildRetry(false, true, seconds(0)).retryDelay(), seconds(3));
    EXPECT_EQ(first.buildRetry(false, true, seconds(0)).buildRetry(false, true, seconds(0)).retryDelay(), seconds(7));
    EXPECT_EQ(first.retryDelay(), seconds(30));
}

} // namespace
