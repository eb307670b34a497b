/*
 * Checks how a Result reports success and failure and that copies stay linked to their original.
 */
#include "Utilities/Result.h"

#include <gtest/gtest.h>

TEST(Result, SuccessAndFailureRecordsOfStoredKeyReads)
{
    const dovra::Result ok = dovra::Result::success();
    EXPECT_TRUE(ok.isSuccess());
    EXPECT_EQ(ok.errorCode(), 0);
    EXPECT_EQ(ok.httpStatusCode(), 0);
    EXPECT_FALSE(ok.errorHappened());
    EXPECT_TRUE(ok.errorMessage().empty());

    const dovra::Result missing = dovra::Result(39016);
    EXPECT_FALSE(missing.isSuccess());
    EXPECT_EQ(missing.errorCode(), 39016);
    EXPECT_EQ(missing.httpStatusCode(), 0);
    // A nonzero error code is enough to count as an error, even with HTTP status 0.
    EXPECT_TRUE(missing.errorHappened());
    EXPECT_TRUE(missing.errorMessage().empty());
    EXPECT_TRUE(missing.trackingId().empty());
}

TEST(Result, CopiesShareOneRecord)
{
    dovra::Result original(7, "first", "");
    const dovra::Result copy = original;
    // Changed after copying, so only a shared record lets the copy show "second".
    original.setErrorMessage("second");
    EXPECT_EQ(copy.errorMessage(), "second");
    EXPECT_EQ(copy.toString(), "Http status code: 0 error code: 7 error message: second");
}
