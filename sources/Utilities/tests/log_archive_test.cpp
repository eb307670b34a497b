/*
 * Exercises log archiving at program start, zipping of folders and streams, and gzip compression
 * on real files in a temporary folder, then reads the results back with readZip or zlib. The
 * archive tests repeat one cycle: move FakeClock, leave content in the current log, call start(),
 * and compare the names and contents of the zips in the logs folder. Expected names come from the
 * same clock, so a stamp has to be taken after the clock moves and under the time zone the start
 * will see. Tests of failures count error lines from a mark set in the shared log capture.
 */
#include "Utilities/LogArchive.h"

#include "LogLineCapture.h"
#include "ZipReader.h"
#include "Utilities/FileLogger.h"
#include "Utilities/FileUtils.h"
#include "Utilities/RootLogger.h"
#include "Utilities/Time.h"
#include "testing/TempDataFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::Pair;
using testing::UnorderedElementsAre;
using testing_support::readZip;

namespace {

// Runs until zlib returns something other than Z_OK. Z_STREAM_END means the stream was read to its
// end; damaged or cut-off input ends the loop with another code. Failures come back as a bracketed
// text, so the caller's comparison fails and shows which step went wrong.
std::string inflateGzip(const std::vector<uint8_t>& compressed)
{
    z_stream stream{};
    // 31 is the 15-bit window plus 16, which makes zlib expect a gzip wrapper and reject a bare
    // zlib stream.
    if (inflateInit2(&stream, 31) != Z_OK) {
        return "<inflateInit2 failed>";
    }
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char buffer[4096];
    int result = Z_OK;
    while (result == Z_OK) {
        // The buffer is reused in each round, so only the part inflate filled is appended: a body
        // of 5031 bytes arrives as 4096 bytes and then 935.
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof(buffer);
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof(buffer) - stream.avail_out);
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : "<inflate failed>";
}

// The fixed seed yields the same bytes on every run. Data like this hardly compresses, so the size
// after compression stays close to the size asked for, which the gzip limit test depends on.
std::string randomText(size_t size)
{
    std::mt19937 generator(7);
    std::string text(size, '\0');
    for (char& c : text) {
        c = static_cast<char>(generator());
    }
    return text;
}

// The start time of the programs comes from the injectable wall clock.
class FakeClock {
public:
    explicit FakeClock(int64_t ms) : mMs(ms)
    {
        // The lambda holds a pointer to this object, so the clock must stay in place until its
        // destructor resets the source.
        dovra::time::systemTimeSource.set([this] { return mMs; });
    }
    ~FakeClock() { dovra::time::systemTimeSource.reset(); }
    void advanceSeconds(int seconds) { mMs += seconds * 1000LL; }
    // Formats in local time, so the result changes with TZ as well as with the clock.
    std::string archiveStamp() const { return dovra::time::formatLocalTime("%Y-%m-%d_%H-%M-%S", mMs); }

private:
    int64_t mMs;
};

// Each test gets a fresh fixture and with it a temporary folder of its own, so the archives one
// test leaves never count in another.
class LogArchiveTest : public testing::Test {
protected:
    std::string path(const std::string& relative) const { return (folder / relative).string(); }

    // Counts regular files only, so a folder named logArchive would not show up here and needs its
    // own check. Directory iteration has no defined order, hence the sort.
    std::vector<std::string> archives() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path() / "logs")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("logArchive", 0) == 0 && entry.is_regular_file()) {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // One start of the program, after the previous run left `leftContent` in its current log.
    void start(const std::string& leftContent)
    {
        // The content has to be there before create() runs, since that call moves it into an
        // archive.
        folder.writeFile("logs/current_log.txt", leftContent);
        dovra::FileLogger::create(path("logs"), 40, files, true);
    }

    testing_support::TempDataFolder folder{"logarchive"};
    std::shared_ptr<IFileUtils> files = std::make_shared<FileUtils>();
};

// Six starts make six archives, one more than are kept, so the one from run 0 is gone at the end.
// Two starts within one second must not overwrite each other: the second gets the suffix _001.
TEST_F(LogArchiveTest, SixStartsLeaveTheFiveNewestArchivesWithDistinctNames)
{
    FakeClock clock(1715000000000); // 2024-05-06
    std::vector<std::string> stamps;
    for (int run = 0; run < 6; ++run) {
        // The fourth and fifth start fall into the same second.
        if (run != 4) {
            // The clock stands still for run 4 alone, so stamps[4] equals stamps[3] and the list
            // below names stamps[3] twice.
            clock.advanceSeconds(1);
        }
        stamps.push_back(clock.archiveStamp());
        start("left before start " + std::to_string(run) + "\n");
    }

    // The plain name comes before its _001 twin because '.' sorts before '_'.
    EXPECT_THAT(archives(), ElementsAre("logArchive_" + stamps[1] + ".zip", "logArchive_" + stamps[2] + ".zip",
                                        "logArchive_" + stamps[3] + ".zip", "logArchive_" + stamps[3] + "_001.zip",
                                        "logArchive_" + stamps[5] + ".zip"));

    // Each start archives what was left before it, under the last-run name only.
    EXPECT_THAT(readZip(path("logs/logArchive_" + stamps[3] + ".zip")),
                ElementsAre(Pair("last_run_current_log.txt", "left before start 3\n")));
    EXPECT_THAT(readZip(path("logs/logArchive_" + stamps[3] + "_001.zip")),
                ElementsAre(Pair("last_run_current_log.txt", "left before start 4\n")));
    EXPECT_THAT(readZip(path("logs/logArchive_" + stamps[5] + ".zip")),
                ElementsAre(Pair("last_run_current_log.txt", "left before start 5\n")));
    EXPECT_FALSE(fs::exists(folder / "logs/logArchive")) << "the staging folder is gone";
}

// Numbered parts and the header file go into the same single zip as the current log, each with
// last_run_ put before its name. The order of the entries is left open.
TEST_F(LogArchiveTest, ArchiveHoldsEveryLastRunFileThePreviousRunLeft)
{
    FakeClock clock(1715000000000);
    folder.writeFile("logs/current_log1.txt", "older part\n");
    folder.writeFile("logs/current_log_header.txt", "header\n");
    start("newer part\n");

    ASSERT_EQ(archives().size(), 1u);
    EXPECT_THAT(readZip(path("logs/" + archives()[0])),
                UnorderedElementsAre(Pair("last_run_current_log.txt", "newer part\n"),
                                     Pair("last_run_current_log1.txt", "older part\n"),
                                     Pair("last_run_current_log_header.txt", "header\n")));
}

// Five matching files plus the new archive make six, so one has to go. It is the text file, which
// has the oldest write time: the name prefix is enough to be counted, whatever the extension.
TEST_F(LogArchiveTest, AnyFileNamedLogArchiveCountsForPruning)
{
    FakeClock clock(1715000000000);
    // Written on the first days of 2000, the notes before the archives.
    int64_t writtenMs = 946684800000;
    for (const char* name : {"logArchive-notes.txt", "logArchive_2000-01-01_00-00-00.zip",
                             "logArchive_2000-01-02_00-00-00.zip", "logArchive_2000-01-03_00-00-00.zip",
                             "logArchive_2000-01-04_00-00-00.zip"}) {
        const auto file = folder.writeFile(std::string("logs/") + name, "old");
        // The files are all created within moments of each other, so their ages have to be set by
        // hand, one day apart.
        ASSERT_TRUE(files->setWriteTime(file.string(), writtenMs));
        writtenMs += 86400000;
    }
    start("run\n");
    EXPECT_THAT(archives(), ElementsAre("logArchive_2000-01-01_00-00-00.zip", "logArchive_2000-01-02_00-00-00.zip",
                                        "logArchive_2000-01-03_00-00-00.zip", "logArchive_2000-01-04_00-00-00.zip",
                                        "logArchive_" + clock.archiveStamp() + ".zip"));
}

// Sets the local time zone for one test; localtime_r reads TZ only when tzset says so.
class ScopedTimeZone {
public:
    ScopedTimeZone()
    {
        const char* zone = std::getenv("TZ");
        // Copies the text, since a later setenv may invalidate the pointer from getenv. The
        // optional keeps an unset TZ apart from one set to an empty text.
        mSaved = zone ? std::optional<std::string>(zone) : std::nullopt;
    }
    ~ScopedTimeZone()
    {
        mSaved ? ::setenv("TZ", mSaved->c_str(), 1) : ::unsetenv("TZ");
        ::tzset();
    }
    void set(const char* zone)
    {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

private:
    std::optional<std::string> mSaved;
};

// Pruning has to go by age and not by name. Seven starts leave runs 2 to 6, although run 2 has a
// name that sorts after all the later ones.
TEST_F(LogArchiveTest, ATimeZoneChangeBetweenStartsStillKeepsTheFiveNewest)
{
    ScopedTimeZone zone;
    FakeClock clock(1715000000000);
    // Three starts ten hours east of UTC, then the machine moves ten hours west of it: the later
    // starts get local-time names that sort before the earlier ones. A daylight-saving fall-back
    // does the same for one hour.
    std::vector<std::string> names;
    for (int run = 0; run < 7; ++run) {
        // POSIX zone strings count the offset westward, so "UTC-10" is ten hours ahead of UTC. Run
        // 2 at 12:56:20 UTC is stamped 22-56-20, and run 3 one minute later is stamped 02-57-20 on
        // the same date.
        zone.set(run < 3 ? "UTC-10" : "UTC+10");
        clock.advanceSeconds(60);
        names.push_back("logArchive_" + clock.archiveStamp() + ".zip");
        start("left before start " + std::to_string(run) + "\n");
    }
    ASSERT_GT(names[2], names[3]) << "the zone change must turn the name order around";

    // Name order no longer matches age here, so the comparison ignores order.
    EXPECT_THAT(archives(), UnorderedElementsAre(names[2], names[3], names[4], names[5], names[6]));
    EXPECT_THAT(readZip(path("logs/" + names[6])), ElementsAre(Pair("last_run_current_log.txt", "left before start 6\n")));
}

// With true, entries are named from the zipped folder down; with false, they carry the full path
// without its leading slash. Empty files get an entry too, and names outside ASCII must survive.
TEST_F(LogArchiveTest, ZipFolderNamesEntriesRelativeOrFull)
{
    folder.writeFile("src/a.txt", "alpha");
    folder.writeFile("src/sub/Grüße.txt", "beta");
    folder.writeFile("src/empty.txt", "");

    ASSERT_TRUE(ZipUtils::zipFolder(path("src"), path("relative.zip"), true));
    EXPECT_THAT(readZip(path("relative.zip")),
                UnorderedElementsAre(Pair("a.txt", "alpha"), Pair("sub/Grüße.txt", "beta"), Pair("empty.txt", "")));

    // The slash at the end of the source must not show up doubled in the entry names.
    ASSERT_TRUE(ZipUtils::zipFolder(path("src") + "/", path("full.zip"), false));
    const std::string root = path("src").substr(1);
    EXPECT_THAT(readZip(path("full.zip")),
                UnorderedElementsAre(Pair(root + "/a.txt", "alpha"), Pair(root + "/sub/Grüße.txt", "beta"),
                                     Pair(root + "/empty.txt", "")));
}

TEST_F(LogArchiveTest, LargeFilesSurviveTheChunkedCopy)
{
    // 24593 bytes: three blocks of 8192 and a rest of 17, so the last block is a partial one.
    // Random bytes also include zeros and line ends, which a text-mode copy could damage.
    const std::string big = randomText(3 * 8192 + 17);
    folder.writeFile("src/big.bin", big);
    ASSERT_TRUE(ZipUtils::zipFolder(path("src"), path("big.zip"), true));
    EXPECT_THAT(readZip(path("big.zip")), ElementsAre(Pair("big.bin", big)));
}

// Holds the first and third callback arguments; the tests ignore the second.
struct Failure {
    int code = 0;
    std::string message;
};

// Each failing call must return false and reach the callback exactly once, which the growing size
// of failures checks. The codes tell apart a missing source, an output that never came to exist
// and a file that can't be opened.
TEST_F(LogArchiveTest, ZipFolderFailuresReachTheCallback)
{
    std::vector<Failure> failures;
    const auto callback = [&failures](int code, int, const std::string& message) { failures.push_back({code, message}); };
    auto& capture = testing_support::LogLineCapture::instance();
    const size_t mark = capture.mark();

    EXPECT_FALSE(ZipUtils::zipFolder(path("missing"), path("a.zip"), true, callback));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].code, ZipUtils::Exception);
    EXPECT_THAT(failures[0].message, testing::StartsWith("Exception encountered while zipping: "));

    folder.writeFile("src/a.txt", "alpha");
    EXPECT_FALSE(ZipUtils::zipFolder(path("src"), path("no/such/folder.zip"), true, callback));
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1].code, ZipUtils::ArchiveMissing);
    EXPECT_EQ(failures[1].message, "Failed to find output archive: " + path("no/such/folder.zip"));

    // The link is listed in the folder but its target doesn't exist, so the walk finds an entry
    // that then fails to open.
    fs::create_symlink(folder / "nowhere", folder / "src/dangling");
    EXPECT_FALSE(ZipUtils::zipFolder(path("src"), path("b.zip"), true, callback));
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[2].code, ZipUtils::FileNotOpened);
    EXPECT_EQ(failures[2].message, "Failed to open: " + path("src/dangling"));
    EXPECT_TRUE(fs::exists(folder / "b.zip")) << "what was added so far is still written";

    EXPECT_FALSE(ZipUtils::zipFolder(path("missing"), path("c.zip"), true)) << "no callback is fine";

    // Four failing calls, four error lines: the call without a callback is logged as well.
    const auto errors = capture.messagesSince(mark, "Error");
    EXPECT_EQ(errors.size(), 4u);
}

// The folder doesn't exist, so the failure text would quote its path. The blocked string has to be
// registered before the call, and the callback then sees asterisks in its place.
TEST_F(LogArchiveTest, CallbackMessagesAreMaskedLikeLogLines)
{
    const std::string secret = "zz-secret-folder-7731";
    dovra::RootLogger::blockListString(secret);
    std::string message;
    EXPECT_FALSE(ZipUtils::zipFolder(path(secret), path("x.zip"), true,
                                     [&message](int, int, const std::string& text) { message = text; }));
    EXPECT_THAT(message, testing::HasSubstr("********"));
    EXPECT_THAT(message, testing::Not(testing::HasSubstr(secret)));
}

TEST_F(LogArchiveTest, ZipWriterAddsToAnArchiveTheStreamAlreadyHolds)
{
    std::stringstream archive(std::ios_base::in | std::ios_base::out | std::ios_base::binary);
    {
        // An empty stream is accepted as a new archive. This writer is never closed by hand;
        // leaving the scope completes the archive, which the second writer needs in order to add
        // to it.
        ZipWriter writer(archive);
        std::istringstream first("first entry");
        EXPECT_TRUE(writer.addEntry(first, "one.txt"));
    }
    {
        ZipWriter writer(archive);
        std::istringstream second("second entry");
        EXPECT_TRUE(writer.addEntry(second, "dir/two.txt"));
        // A second close() does no harm, while adding after it returns false and leaves late.txt
        // out of the result.
        writer.close();
        writer.close();
        std::istringstream late("too late");
        EXPECT_FALSE(writer.addEntry(late, "late.txt"));
    }
    folder.writeFile("combined.zip", archive.str());
    EXPECT_THAT(readZip(path("combined.zip")),
                UnorderedElementsAre(Pair("one.txt", "first entry"), Pair("dir/two.txt", "second entry")));
}

// Unlike the empty stream above, one that holds other data makes the constructor throw.
TEST_F(LogArchiveTest, ZipWriterRefusesAStreamThatIsNoArchive)
{
    std::stringstream garbage("this is not a zip archive at all", std::ios_base::in | std::ios_base::out);
    EXPECT_THROW(ZipWriter writer(garbage), std::runtime_error);
}

TEST(GzipTest, CompressedBodyInflatesBack)
{
    const std::string body = "{\"inventory\":[" + std::string(5000, 'a') + "], \"token\":\"abc\"}";
    std::vector<uint8_t> compressed;
    ASSERT_TRUE(ZipUtils::gzipCompress(body, compressed));
    // A gzip stream has at least a 10-byte header and an 8-byte trailer; 0x1f 0x8b are its first
    // two bytes.
    ASSERT_GE(compressed.size(), 18u);
    EXPECT_EQ(compressed[0], 0x1f);
    EXPECT_EQ(compressed[1], 0x8b);
    EXPECT_LT(compressed.size(), body.size());
    EXPECT_EQ(inflateGzip(compressed), body);

    std::vector<uint8_t> empty;
    ASSERT_TRUE(ZipUtils::gzipCompress("", empty));
    EXPECT_EQ(inflateGzip(empty), "");
}

TEST(GzipTest, BodiesWhoseGzipExceedsTheLimitAreRefused)
{
    auto& capture = testing_support::LogLineCapture::instance();
    const size_t mark = capture.mark();

    // 32000 random bytes stay just under the limit of 32768 even with the gzip overhead, while
    // 40000 can't be squeezed below it.
    const std::string fits = randomText(32000);
    std::vector<uint8_t> output;
    ASSERT_TRUE(ZipUtils::gzipCompress(fits, output));
    EXPECT_LE(output.size(), ZipUtils::kMaxGzipSize);
    EXPECT_EQ(inflateGzip(output), fits);

    const std::string tooBig = randomText(40000);
    // Filled beforehand to show that a refused body leaves the caller's vector as it was.
    std::vector<uint8_t> untouched{1, 2, 3};
    EXPECT_FALSE(ZipUtils::gzipCompress(tooBig, untouched));
    EXPECT_THAT(untouched, ElementsAre(1, 2, 3));
    const auto errors = capture.messagesSince(mark, "Error");
    // Exactly one error line, so the body that fitted logged nothing.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], testing::MatchesRegex("Compressed data size: [0-9]+, it exceeds 32768 bytes"));
}

} // namespace
