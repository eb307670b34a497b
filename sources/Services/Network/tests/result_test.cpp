/*
 * Checks the general result type and the functions that sort transport error numbers. A result can
 * be made from a bare number, from a response or through a named form, and the tests fix which
 * flags, status and code come out of each. They also cover its text form and the state that copies
 * share. The closing table looks at the sorting functions alone, without a result around them.
 */
#include "Services/Network/RestResponse.h"
#include "Utilities/Result.h"

#include <gtest/gtest.h>

namespace {

// The one number given ends up either as the status or as the error code, and the other reader
// returns 0.
struct CodeCase {
    int32_t code;
    bool success;
    bool clientError;
    int32_t httpStatusCode;
    int32_t errorCode;
};

// Only 200 to 299 is read as a status; 300 is already a failure. Even 404 given alone is stored as
// an error code, so a caller that means a status has to use the constructor that takes one.
TEST(ResultFromCode, TwoHundredsSucceedClientNumbersAreClientErrorsTheRestFail)
{
    const std::vector<CodeCase> cases = {
        {204, true, false, 204, 0},
        {200, true, false, 200, 0},
        {299, true, false, 299, 0},
        {12002, false, true, 0, 12002},
        {12154, false, true, 0, 12154},
        {12030, false, false, 0, 12030},
        {404, false, false, 0, 404},
        {300, false, false, 0, 300},
        {39016, false, false, 0, 39016},
    };
    for (const auto& c : cases) {
        const dovra::Result result(c.code);
        EXPECT_EQ(result.isSuccess(), c.success) << c.code;
        EXPECT_EQ(result.errorHappened(), !c.success) << c.code;
        EXPECT_EQ(result.isClientError(), c.clientError) << c.code;
        // The TLS flag is not worked out from the number: 12030 is on the TLS list tested below,
        // yet the result made from it does not carry the flag.
        EXPECT_FALSE(result.isSSLError()) << c.code;
        EXPECT_EQ(result.httpStatusCode(), c.httpStatusCode) << c.code;
        EXPECT_EQ(result.errorCode(), c.errorCode) << c.code;
    }
}

TEST(ResultFromResponse, CopiesTheResponseAndNeverReportsAFailureAsCodeZero)
{
    dovra::Result bare(network::RestResponse::error(0, false));
    EXPECT_TRUE(bare.errorHappened());
    // A failure with neither status nor code is read as 1503, so it cannot be mistaken for code 0.
    EXPECT_EQ(bare.errorCode(), 1503);
    EXPECT_FALSE(bare.isSuccess());

    const dovra::Result serverFailure(network::RestResponse::httpError(500));
    EXPECT_FALSE(serverFailure.isSuccess());
    EXPECT_EQ(serverFailure.httpStatusCode(), 500);
    // With a status present the code may stay 0; there is no replacement by 1503 here.
    EXPECT_EQ(serverFailure.errorCode(), 0);

    network::RestResponse tls = network::RestResponse::sslError(12045);
    tls.setTrackingId("CLIENT_1");
    tls.setErrorMessage("unknown authority");
    const dovra::Result copied(tls);
    EXPECT_TRUE(copied.isSSLError());
    EXPECT_TRUE(copied.isClientError());
    EXPECT_EQ(copied.errorCode(), 12045);
    EXPECT_EQ(copied.errorMessage(), "unknown authority");
    EXPECT_EQ(copied.trackingId(), "CLIENT_1");

    EXPECT_TRUE(dovra::Result(network::RestResponse::success(204)).isSuccess());
}

TEST(ResultForms, SuccessesFailuresAndTheirReaders)
{
    // The named form succeeds whatever the status, so 304 counts as success here, although the
    // bare number 300 fails.
    const dovra::Result notModified = dovra::Result::success(304, "CLIENT_2");
    EXPECT_TRUE(notModified.isSuccess());
    EXPECT_EQ(notModified.httpStatusCode(), 304);
    EXPECT_EQ(notModified.trackingId(), "CLIENT_2");

    const dovra::Result client = dovra::Result::clientError(12029);
    EXPECT_TRUE(client.isClientError());
    EXPECT_FALSE(client.isSuccess());

    // This form keeps status and code side by side; notFoundError() looks at the status, and the 7
    // does not disturb it.
    const dovra::Result withStatus(404, 7, "T");
    EXPECT_TRUE(withStatus.notFoundError());
    EXPECT_EQ(withStatus.errorCode(), 7);
    EXPECT_TRUE(dovra::Result(424, 0, "").failedDependency());
    EXPECT_TRUE(dovra::Result(451, 0, "").unavailableForLegalReasons());
    // A status alone never makes a failure of a result that carries no error.
    EXPECT_TRUE(dovra::Result::success(500, "").isSuccess());

    // The value form is a plain success that carries its reader's outcome; no other form does.
    for (const bool carried : {true, false}) {
        const dovra::Result valued = dovra::Result::withValue(carried);
        EXPECT_TRUE(valued.isSuccess());
        EXPECT_EQ(valued.httpStatusCode(), 0);
        EXPECT_EQ(valued.value(), std::optional<bool>(carried));
    }
    EXPECT_FALSE(notModified.value().has_value());
    EXPECT_FALSE(withStatus.value().has_value());
}

TEST(ResultText, StatusCodeAndMessageWithNothingAdded)
{
    // All three parts are printed even when they are 0 or empty, so the text ends in a space after
    // the last colon.
    EXPECT_EQ(dovra::Result(401, 0, "").toString(), "Http status code: 401 error code: 0 error message: ");
    EXPECT_EQ(dovra::Result(12, "gone", "").toString(), "Http status code: 0 error code: 12 error message: gone");
}

// Copies share one state, unlike copies of RestResponse: setting a message or etag on the original
// also changes the const copy.
TEST(ResultCopies, ASetterOnOneCopyIsSeenThroughTheOthers)
{
    dovra::Result original(404);
    const dovra::Result copy = original;
    original.setErrorMessage("not there");
    original.setEtag("\"abc\"");
    EXPECT_EQ(copy.errorMessage(), "not there");
    EXPECT_EQ(copy.etag(), "\"abc\"");
}

// The two flags say which list holds the code. The indexes are looked up separately, and 404 and
// 0, which are on neither list, give 33 and 13.
struct ClassCase {
    int32_t code;
    bool client;
    bool ssl;
    int32_t clientIndex;
    int32_t sslIndex;
};

TEST(TransportErrorClasses, ClientAndTlsListsWithTheirReportIndexes)
{
    // A flag and an index need not agree: 12030 is a TLS code, yet it has a client index of 10 and
    // the TLS index of an unlisted code. Codes can also share an index, as 12154 and 12155 do with
    // 32.
    const std::vector<ClassCase> cases = {
        {12030, false, true, 10, 13},
        {12154, true, false, 32, 13},
        {12155, true, false, 32, 13},
        {12001, true, false, 0, 13},
        {12002, true, false, 1, 13},
        {12007, true, false, 4, 13},
        {12017, true, false, 18, 13},
        {12029, true, false, 9, 13},
        {12156, true, false, 17, 13},
        {8, true, false, 19, 13},
        {12038, false, true, 33, 0},
        {12037, false, true, 33, 1},
        {12057, false, true, 33, 2},
        {12170, false, true, 33, 3},
        {12179, false, true, 33, 4},
        {12157, false, true, 33, 5},
        {12175, false, true, 33, 6},
        {12045, false, true, 33, 7},
        {12169, false, true, 33, 8},
        {404, false, false, 33, 13},
        {0, false, false, 33, 13},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dovra::isClientErrorCode(c.code), c.client) << c.code;
        EXPECT_EQ(dovra::isSslErrorCode(c.code), c.ssl) << c.code;
        EXPECT_EQ(dovra::clientErrorIndex(c.code), c.clientIndex) << c.code;
        EXPECT_EQ(dovra::sslErrorIndex(c.code), c.sslIndex) << c.code;
    }
}

} // namespace
