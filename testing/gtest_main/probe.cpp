// A test program of fixed outcomes for the test of our test main (testing/tests/gtest_main_test.cpp):
// each case is picked by --gtest_filter.

#include <gtest/gtest.h>

namespace {

TEST(Probe, Passes)
{
    SUCCEED();
}

TEST(Probe, Skips)
{
    GTEST_SKIP() << "needs what this machine lacks\nsecond line";
}

TEST(Probe, SkipsWithoutAReason)
{
    GTEST_SKIP();
}

TEST(Probe, Fails)
{
    ADD_FAILURE() << "failed on purpose";
}

// Skipped in its fixture's set-up, as a fixture that needs root does it.
class SkippedFixture : public ::testing::Test {
protected:
    void SetUp() override { GTEST_SKIP() << "skipped before the body"; }
};

TEST_F(SkippedFixture, BodyNeverRuns)
{
    ADD_FAILURE() << "the body ran after its set-up skipped";
}

} // namespace
