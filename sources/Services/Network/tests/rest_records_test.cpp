/*
 * Checks the records that describe a REST call and its answer, along with the wire and log names
 * of the HTTP methods. The request part fixes what the constructors leave at default. The response
 * part goes from the builders to the readers, then to header lookup, copying and conversion from a
 * general result. All of it works on objects in memory and sends nothing. Where a reader is
 * misused on purpose, an assertion recorder is created first so that the reports can be compared.
 */
#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/Assert.h"
#include "Utilities/Result.h"
#include "testing/AssertionRecorder.h"

#include <gtest/gtest.h>

namespace {

using network::HttpMethod;
using network::RestRequest;
using network::RestResponse;
using testing_support::AssertionRecorder;

// One constructor fills url, the other serviceType and endpoint; the fields of the form not used
// stay empty or 0.
TEST(RestRequestRecord, ConstructorsLeaveEveryOtherFieldAtItsDefault)
{
    const RestRequest byUrl(HttpMethod::GET, "https://cloud.example/v1", "devices", web::json::value(), {{"A", "1"}},
                            {404});
    EXPECT_EQ(byUrl.url, "https://cloud.example/v1");
    EXPECT_EQ(byUrl.serviceType, 0);
    EXPECT_EQ(byUrl.acceptedStatusCodes, std::vector<uint16_t>{404});
    // Callers that do not set these fields depend on the defaults, so changing one alters requests
    // whose own code was not touched.
    EXPECT_TRUE(byUrl.useSharedClient);
    EXPECT_TRUE(byUrl.retryAfterTokenRefresh);
    EXPECT_FALSE(byUrl.retryable);
    EXPECT_FALSE(byUrl.delayClientErrorRetry);
    EXPECT_TRUE(byUrl.proxyPromptEligible);
    EXPECT_EQ(byUrl.tokenType, 0);
    EXPECT_FALSE(byUrl.requestCompressedResponse);
    EXPECT_FALSE(byUrl.compressBody);
    EXPECT_EQ(byUrl.timeout, std::chrono::seconds(30));
    EXPECT_TRUE(byUrl.endpoint.empty());
    EXPECT_TRUE(byUrl.trackingId.empty());
    EXPECT_TRUE(byUrl.validateCertificates);
    // Paths and queries stay out of the log unless the caller asks for them.
    EXPECT_EQ(byUrl.uriLogging, network::UriLogging::redacted);

    const RestRequest byType(HttpMethod::POST, 26, "manifest", web::json::value::object(), "downloadManifest", {}, {});
    EXPECT_TRUE(byType.url.empty());
    EXPECT_EQ(byType.serviceType, 26);
    EXPECT_EQ(byType.endpoint, "downloadManifest");
    // An empty object is kept as an object and does not become null, the value that the first
    // constructor was given as its body.
    EXPECT_TRUE(byType.body.is_object());
}

// DELETE is shortened to DEL in the log only. The numbers also fix the order of the enumerators:
// moving one would change what a stored or cast value means.
TEST(HttpMethodNames, WireAndLogFormsWithTheirOddities)
{
    // The last two rows, 7 and -1, match no method. They go out as GET but are logged as UNKNOWN,
    // so the log shows that the value was out of range.
    const std::vector<std::tuple<int32_t, std::string, std::string>> cases = {
        {0, "GET", "GET"},       {1, "POST", "POST"},   {2, "HEAD", "HEAD"},       {3, "PUT", "PUT"},
        {4, "DELETE", "DEL"},    {5, "PATCH", "PATCH"}, {6, "OPTIONS", "OPTIONS"}, {7, "GET", "UNKNOWN"},
        {-1, "GET", "UNKNOWN"},
    };
    for (const auto& [value, wire, log] : cases) {
        EXPECT_EQ(network::methodWireName(static_cast<HttpMethod>(value)), wire) << value;
        EXPECT_EQ(network::methodLogName(static_cast<HttpMethod>(value)), log) << value;
    }
}

// What the readers must return for one builder's response. In each row either the status or the
// code is 0: builders that take an HTTP status store no code, and those for failures without an
// answer store no status.
struct BuilderCase {
    const char* name;
    RestResponse response;
    bool errorHappened;
    bool retriable;
    bool isClientError;
    bool isSSLError;
    uint16_t status;
    int32_t storedCode;
    RestResponse::DataType dataType;
};

TEST(RestResponseBuilders, EachSetsOnlyWhatItNames)
{
    // Statuses 200, 201 and 206 are successes, and 404, 409, 502 and 503 are errors without being
    // client errors. For error and retriableError the second argument decides isClientError, while
    // sslError sets both the client and the TLS flag. acceptedAsSuccess clears the error and
    // client flags of the response it is given but keeps the code, 12002 here.
    const std::vector<BuilderCase> cases = {
        {"fromJson 200", RestResponse::fromJson(200, "t", web::json::value::object(), false), false, false, false,
         false, 200, 0, RestResponse::DataType::json},
        {"fromJson 503 retriable", RestResponse::fromJson(503, "t", web::json::value(), true), true, true, false, false,
         503, 0, RestResponse::DataType::json},
        {"fromText 404", RestResponse::fromText(404, "t", "nope"), true, false, false, false, 404, 0,
         RestResponse::DataType::none},
        {"fromBytes 206", RestResponse::fromBytes(206, "t"), false, false, false, false, 206, 0,
         RestResponse::DataType::raw},
        {"error", RestResponse::error(77, true), true, false, true, false, 0, 77, RestResponse::DataType::none},
        {"retriableError", RestResponse::retriableError(78, false), true, true, false, false, 0, 78,
         RestResponse::DataType::none},
        {"httpError", RestResponse::httpError(409), true, false, false, false, 409, 0, RestResponse::DataType::none},
        {"retriableHttpError", RestResponse::retriableHttpError(502), true, true, false, false, 502, 0,
         RestResponse::DataType::none},
        {"sslError", RestResponse::sslError(12038), true, false, true, true, 0, 12038, RestResponse::DataType::none},
        {"success", RestResponse::success(201), false, false, false, false, 201, 0, RestResponse::DataType::none},
        {"emptyHost", RestResponse::emptyHost(), true, false, true, false, 0, 1510, RestResponse::DataType::none},
        {"noHttpClient", RestResponse::noHttpClient(), true, false, false, false, 0, 1509,
         RestResponse::DataType::none},
        {"cancelled", RestResponse::cancelled(), true, false, false, false, 0, 1536, RestResponse::DataType::none},
        {"acceptedAsSuccess", RestResponse::acceptedAsSuccess(RestResponse::error(12002, true)), false, false, false,
         false, 0, 12002, RestResponse::DataType::none},
    };
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT, so one wrong reader does not hide the others; the name tells
        // which row failed.
        EXPECT_EQ(c.response.errorHappened(), c.errorHappened) << c.name;
        EXPECT_EQ(c.response.retriable(), c.retriable) << c.name;
        EXPECT_EQ(c.response.isClientError(), c.isClientError) << c.name;
        EXPECT_EQ(c.response.isSSLError(), c.isSSLError) << c.name;
        EXPECT_EQ(c.response.httpStatusCode(), c.status) << c.name;
        EXPECT_EQ(c.response.errorCode(), c.storedCode) << c.name;
        EXPECT_EQ(c.response.dataType(), c.dataType) << c.name;
    }
}

// The message and errorCode members of a JSON body are taken over only when the status means
// failure. The same body gives nothing with 200 and gives "bad" and 1234 with 400.
TEST(RestResponseErrorBody, ReadOnlyForFailuresAndOnlyWithTheRightTypes)
{
    const auto body = web::json::value::parse(R"({"message":"bad","errorCode":1234})");
    const RestResponse ok = RestResponse::fromJson(200, "t", body, false);
    EXPECT_TRUE(ok.errorMessage().empty());
    EXPECT_EQ(ok.errorCode(), 0);

    const RestResponse bad = RestResponse::fromJson(400, "t", body, false);
    EXPECT_TRUE(bad.errorHappened());
    EXPECT_EQ(bad.errorMessage(), "bad");
    EXPECT_EQ(bad.errorCode(), 1234);
    // The status wins when both are present: 400 is returned, although the body supplied 1234.
    EXPECT_EQ(bad.statusOrErrorCode(), 400);
    EXPECT_EQ(bad.json(), body);

    AssertionRecorder assertions;
    // The types are swapped: a number as message and a string as errorCode. Neither is converted,
    // so the text stays empty and "1234" is read as 0.
    const RestResponse wrongTypes =
        RestResponse::fromJson(500, "t", web::json::value::parse(R"({"message":5,"errorCode":"1234"})"), false);
    EXPECT_TRUE(wrongTypes.errorMessage().empty());
    EXPECT_EQ(wrongTypes.errorCode(), 0);
    EXPECT_TRUE(assertions.reports.empty()) << "a status is set, so code 0 is no slip";
}

// A misused reader reports an assertion and still returns something usable: 1503 for an error that
// has neither status nor code, and a null value for JSON that is not there.
TEST(RestResponseReaders, SlipsAreReportedAndAnsweredWithSafeValues)
{
    AssertionRecorder assertions;
    const RestResponse bare = RestResponse::error(0, false);
    EXPECT_EQ(bare.errorCode(), 1503);
    EXPECT_EQ(bare.statusOrErrorCode(), 1503);
    const RestResponse text = RestResponse::fromText(200, "t", "plain");
    EXPECT_TRUE(text.json().is_null());
    EXPECT_FALSE(text.hasJson());
    // Two reports come from the two code reads and one from json() on a text response. hasJson()
    // adds none, so it can be asked first.
    EXPECT_EQ(assertions.reports,
              (std::vector<std::string>{"Assertion failed: false", "Assertion failed: false",
                                        "Assertion failed: impl->dataType == RestResponse::DataType::json"}));
}

TEST(RestResponseHeaders, FirstMatchIgnoringAsciiCaseAndNoValueWhenAbsent)
{
    RestResponse response = RestResponse::success(200);
    // Two names that differ only in case. The list keeps its order, so the first entry wins
    // whichever spelling is asked for.
    response.setHeaders({{"Link", "<https://x/next>; rel=next"}, {"link", "second"}, {"X-Empty", ""}});
    EXPECT_EQ(response.header("link"), std::optional<std::string>("<https://x/next>; rel=next"));
    EXPECT_EQ(response.header("LINK"), std::optional<std::string>("<https://x/next>; rel=next"));
    // A header that is present but empty gives an empty string, which callers can tell from the
    // missing value of an absent one.
    EXPECT_EQ(response.header("x-empty"), std::optional<std::string>(""));
    EXPECT_EQ(response.header("ETag"), std::nullopt);
    // The whole name has to match; a leading part of Link is not enough.
    EXPECT_EQ(response.header("Lin"), std::nullopt);
}

// Setters on the original must not reach the copy, which keeps the tracking id given to fromJson
// and its empty message.
TEST(RestResponseCopies, AreDeepExceptForTheSharedJsonBody)
{
    RestResponse original = RestResponse::fromJson(200, "first", web::json::value::parse(R"({"a":1})"), false);
    RestResponse copy = original;
    original.setTrackingId("second");
    original.setErrorMessage("changed");
    EXPECT_EQ(copy.trackingId(), "first");
    EXPECT_TRUE(copy.errorMessage().empty());
    // Comparing addresses shows that both responses refer to one body, so copying a response with
    // a large body does not duplicate it.
    EXPECT_EQ(&copy.json(), &original.json());
}

// A status in the result decides first, so 404 with code 0 becomes an HTTP error. Without a status
// the code decides, and 1511 becomes a client error. With neither, the response is a success with
// status 200.
TEST(RestResponseFromResult, StatusFirstThenErrorThenSuccess)
{
    const RestResponse notFound = RestResponse::fromResult(dovra::Result(404, 0, ""));
    EXPECT_TRUE(notFound.errorHappened());
    EXPECT_EQ(notFound.httpStatusCode(), 404);

    const RestResponse clientFailure = RestResponse::fromResult(dovra::Result(1511, "", ""));
    EXPECT_TRUE(clientFailure.errorHappened());
    EXPECT_TRUE(clientFailure.isClientError());
    EXPECT_EQ(clientFailure.errorCode(), 1511);

    const RestResponse fine = RestResponse::fromResult(dovra::Result());
    EXPECT_FALSE(fine.errorHappened());
    EXPECT_EQ(fine.httpStatusCode(), 200);

    // Acceptance changes the outcome but not the status, so a response without an error may still
    // carry 503.
    const RestResponse accepted = RestResponse::acceptedAsSuccess(RestResponse::httpError(503));
    EXPECT_FALSE(accepted.errorHappened());
    EXPECT_EQ(accepted.httpStatusCode(), 503);
}

} // namespace
