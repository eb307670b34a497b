/*
 * Exercises two small platform pieces: loading a shared library and looking up functions in it,
 * and reading a board serial from a file. A failed load still yields an object, which carries the
 * error text and answers lookups with null, so callers ask isLoaded() before relying on it. The
 * serial reader answers std::nullopt for the failures provoked here, using files written to a
 * temporary folder.
 */
#include "platform/board_serial.h"
#include "platform/dynamic_library.h"

#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace {

TEST(DynamicLibrary, LoadsByAbsolutePathAndBindsExportedFunctions)
{
    const auto library = platform::DynamicLibrary::open(testing_support::testPath("PLATFORM_PROBE_LIBRARY"));
    ASSERT_TRUE(library.isLoaded()) << library.error();
    EXPECT_TRUE(library.error().empty());

    std::string error;
    // Nothing checks this cast, so it has to match the probe's real signature, and the null check
    // has to precede the call.
    auto* answer = reinterpret_cast<int (*)()>(library.symbol("probe_answer", error));
    ASSERT_NE(answer, nullptr) << error;
    EXPECT_EQ(answer(), 42);

    EXPECT_EQ(library.symbol("no_such_function", error), nullptr);
    EXPECT_NE(error.find("no_such_function"), std::string::npos) << error;
}

TEST(DynamicLibrary, RefusesRelativePathsAndReportsMissingFiles)
{
    // A relative name would be searched in the current directory and the loader's path.
    const auto relative = platform::DynamicLibrary::open("probes/libplatform_probe_library.so");
    EXPECT_FALSE(relative.isLoaded());
    EXPECT_FALSE(relative.error().empty());

    const auto missing = platform::DynamicLibrary::open("/nonexistent/folder/libnothing.so");
    EXPECT_FALSE(missing.isLoaded());
    EXPECT_NE(missing.error().find("/nonexistent/folder/libnothing.so"), std::string::npos) << missing.error();

    std::string error;
    EXPECT_EQ(missing.symbol("probe_answer", error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(BoardSerial, ReadsTheFirmwareTextWithoutItsLineBreak)
{
    testing_support::TempDataFolder folder;
    const auto file = folder.path() / "board_serial";
    struct Case {
        std::string content;
        std::string expected;
    };
    const Case cases[] = {
        {"ABC/123/X\n", "ABC/123/X"},
        {"PLAIN", "PLAIN"},
    };
    for (const auto& c : cases) {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the reader opens it. Truncating keeps the first case's 10 bytes from showing
        // behind the 5 of PLAIN.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(platform::readBoardSerial(file), c.expected) << c.content;
    }
}

// No stand-in text: every machine whose serial cannot be read would answer the same one.
TEST(BoardSerial, UnreadableEmptyOrOversizedFileAnswersNone)
{
    testing_support::TempDataFolder folder;
    EXPECT_EQ(platform::readBoardSerial(folder.path() / "missing"), std::nullopt);
    EXPECT_EQ(platform::readBoardSerial(folder.path()), std::nullopt);

    const auto empty = folder.path() / "empty";
    std::ofstream(empty, std::ios::binary) << "\n";
    // Without its line break nothing is left, which counts as no serial, not as an empty one.
    EXPECT_EQ(platform::readBoardSerial(empty), std::nullopt);

    const auto big = folder.path() / "big";
    std::ofstream(big, std::ios::binary) << std::string(4096, 'A');
    EXPECT_EQ(platform::readBoardSerial(big), std::nullopt);

    // Root-only, as the kernel's file is: this process cannot open it (root reads it regardless).
    const auto closed = folder.path() / "closed";
    std::ofstream(closed, std::ios::binary) << "SECRET-1\n";
    // Has to follow the write, as the stream could not open the file afterwards.
    std::filesystem::permissions(closed, std::filesystem::perms::none);
    if (::geteuid() != 0) {
        EXPECT_EQ(platform::readBoardSerial(closed), std::nullopt);
    }
}

} // namespace
