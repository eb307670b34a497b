// The main of every test program. Besides running the selected tests it tells CTest what ran:
//   0   every test that ran passed, and at least one was not skipped;
//   1   a test failed, or the selection held no test at all (a filter that matches nothing is a
//       check that cannot fail, never a pass);
//   77  every selected test skipped itself (CTest shows the run as skipped: SKIP_RETURN_CODE).
// Each skipped test's reason is printed at the end, and appended to the file PERIVOX_SKIPPED_LOG
// names when it is set ("<suite>.<test>: <reason>", one line each), where scripts/test lists them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The reasons a test gave for skipping, newlines folded so that each stays one line.
// The test's name is kept from its start: a part result is reported with GoogleTest's own lock
// held, so asking it for the current test there would wait on that lock for ever.
class SkipReasons : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        mCurrent = std::string(test.test_suite_name()) + "." + test.name();
    }
    void OnTestEnd(const ::testing::TestInfo&) override { mCurrent.clear(); }

    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (!result.skipped()) {
            return;
        }
        std::string line = mCurrent.empty() ? std::string("(outside a test)") : mCurrent;
        line += ": ";
        std::string message = result.message() ? result.message() : "";
        for (char& c : message) {
            if (c == '\n' || c == '\r') {
                c = ' ';
            }
        }
        line += message.empty() ? std::string("(no reason given)") : message;
        mLines.push_back(std::move(line));
    }

    const std::vector<std::string>& lines() const { return mLines; }

private:
    std::string mCurrent;
    std::vector<std::string> mLines;
};

void report(const std::vector<std::string>& lines)
{
    for (const auto& line : lines) {
        std::printf("skipped: %s\n", line.c_str());
    }
    std::fflush(stdout);
    const char* log = std::getenv("PERIVOX_SKIPPED_LOG");
    if (log == nullptr || *log == '\0' || lines.empty()) {
        return;
    }
    // Test programs run side by side: one append of whole lines each.
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    auto* reasons = new SkipReasons;
    ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    unit.listeners().Append(reasons); // owned by the listener list from here on
    const int result = RUN_ALL_TESTS();
    if (GTEST_FLAG_GET(list_tests)) {
        return result;
    }
    report(reasons->lines());
    if (result != 0) {
        return result;
    }
    if (unit.test_to_run_count() == 0) {
        std::fprintf(stderr, "no test was selected (--gtest_filter=%s): nothing was checked\n",
                     GTEST_FLAG_GET(filter).c_str());
        return 1;
    }
    if (unit.skipped_test_count() == unit.test_to_run_count()) {
        return 77;
    }
    return 0;
}
