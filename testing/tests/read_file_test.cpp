// Reading the files tests poll: a log as far as it is written, from an offset on, and /proc files,
// which tell no size.

#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using testing_support::fileSize;
using testing_support::readFileFrom;
using testing_support::readWholeFile;

namespace {

struct FromCase {
    const char* name;
    std::string content;
    size_t offset;
    std::string expected;
};

class ReadFileFrom : public testing::TestWithParam<FromCase> {};

TEST_P(ReadFileFrom, AnswersTheFileFromTheOffsetOn)
{
    testing_support::TempDataFolder folder("read-file");
    const auto path = folder.path() / "log.txt";
    std::ofstream(path, std::ios::binary) << GetParam().content;
    EXPECT_EQ(readFileFrom(path, GetParam().offset), GetParam().expected);
    EXPECT_EQ(fileSize(path), GetParam().content.size());
}

// Larger than the reader's chunk for files that tell no size, and read with an offset inside it.
const std::string kLarge = std::string(40000, 'a') + "\nend\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ReadFileFrom,
    testing::Values(FromCase{"Empty", "", 0, ""}, FromCase{"Whole", "one\ntwo\n", 0, "one\ntwo\n"},
                    FromCase{"Middle", "one\ntwo\n", 4, "two\n"}, FromCase{"AtTheEnd", "one\n", 4, ""},
                    FromCase{"PastTheEnd", "one\n", 40, ""}, FromCase{"Binary", std::string("a\0b", 3), 1, std::string("\0b", 2)},
                    FromCase{"Large", kLarge, 0, kLarge}, FromCase{"LargeTail", kLarge, 40000, "\nend\n"}),
    [](const testing::TestParamInfo<FromCase>& info) { return info.param.name; });

TEST(ReadWholeFile, AnswersNothingForAFileThatIsNotThere)
{
    testing_support::TempDataFolder folder("read-file");
    EXPECT_EQ(readWholeFile(folder.path() / "missing"), "");
    EXPECT_EQ(readFileFrom(folder.path() / "missing", 3), "");
    EXPECT_EQ(fileSize(folder.path() / "missing"), 0U);
}

// /proc files tell no size; the mappings refuse a seek to their end as well.
TEST(ReadWholeFile, ReadsProcFilesThatTellNoSize)
{
    // The command line of this process, which does not change while it runs.
    const auto whole = readWholeFile("/proc/self/cmdline");
    ASSERT_GT(whole.size(), 2U);
    EXPECT_EQ(fileSize("/proc/self/cmdline"), 0U);
    EXPECT_EQ(readFileFrom("/proc/self/cmdline", 2), whole.substr(2));

    const auto maps = readWholeFile("/proc/self/maps");
    EXPECT_NE(maps.find("[stack]"), std::string::npos) << maps;
}

} // namespace
