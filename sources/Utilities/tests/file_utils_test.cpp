/*
 * Checks the file helper class against real files in a temporary folder that is new for each test.
 * The tests cover path splitting, creating, renaming and removing, listings, name generation,
 * sizes, copies, and reading and writing of lines. They also fix what a failure looks like, which
 * differs by method: false, an empty result, -1, an error code or an exception. The folder copy
 * tests compare the complete list of names afterwards, so that leftovers of a copy would show.
 */
#include "Utilities/FileUtils.h"

#include "Utilities/StringUtils.h"

#include "testing/TempDataFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

namespace {

// The names in a folder.
std::set<std::string> namesIn(const fs::path& folder)
{
    // A set gives the names a fixed order, which a directory listing does not have, and lets a
    // test compare the whole folder in one step, links and hidden names included.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class FileUtilsTest : public testing::Test {
protected:
    std::string path(const std::string& relative) const { return (folder / relative).string(); }
    // makeUniqueFilePath gets its folder in this form, with the separator already at the end.
    std::string folderWithSeparator() const { return folder.str() + "/"; }

    testing_support::TempDataFolder folder{"fileutils"};
    FileUtils files;
};

// One path with the four results expected for it. The folder part keeps its separator, so folder
// part and file name joined give the path again.
struct PathPartCase {
    const char* path;
    const char* directoryPart;
    const char* fileNamePart;
    const char* extension;
    const char* withoutExtension;
};

TEST_F(FileUtilsTest, PathPartsSplitAtTheLastSeparatorAndDot)
{
    // Both kinds of slash separate folders. The last dot is looked for in the whole path, so
    // "/data.old/file" is cut inside the folder name. A dot at the very end does not start an
    // extension and is not removed.
    const PathPartCase cases[] = {
        {"/data/archive.tar.gz", "/data/", "archive.tar.gz", ".gz", "/data/archive.tar"},
        {"/data/name.", "/data/", "name.", "", "/data/name."},
        {"/data/name", "/data/", "name", "", "/data/name"},
        {"/data.old/file", "/data.old/", "file", ".old/file", "/data"},
        {"C:/a\\b.txt", "C:/a\\", "b.txt", ".txt", "C:/a\\b"},
        {"file.txt", "", "file.txt", ".txt", "file"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(files.getDirectoryPart(c.path), c.directoryPart);
        EXPECT_EQ(files.getFileNamePart(c.path), c.fileNamePart);
        EXPECT_EQ(files.getExtension(c.path), c.extension);
        EXPECT_EQ(files.removeExtension(c.path), c.withoutExtension);
    }
}

TEST_F(FileUtilsTest, SeparatorIsAppendedOnceAndJoinsParts)
{
    EXPECT_EQ(files.getPathSeparator(), "/");
    EXPECT_EQ(files.appendPathSeparator("/data/"), "/data/");
    EXPECT_EQ(files.appendPathSeparator("/data"), "/data/");
    // An empty path turns into "/", which is the root and no longer a relative path.
    EXPECT_EQ(files.appendPathSeparator(""), "/");
    EXPECT_EQ(files.joinPath(std::vector<std::string>{"/data", "logs", "a.txt"}), "/data/logs/a.txt");
    // The vector type is spelled out because an empty pair of braces would fit the UTF-8 and the
    // UTF-16 overload alike.
    EXPECT_EQ(files.joinPath(std::vector<std::string>{}), "");
    EXPECT_EQ(files.joinPath(std::vector<std::u16string>{u"/data", u"Grüße"}), u"/data/Grüße");
    EXPECT_EQ(files.joinPath(std::vector<std::u16string>{}), u"");
}

TEST_F(FileUtilsTest, AbsolutePathsStartAtTheRoot)
{
    EXPECT_TRUE(files.isAbsolutePath("/x"));
    EXPECT_TRUE(files.isAbsolutePath("/"));
    EXPECT_FALSE(files.isAbsolutePath("x"));
    EXPECT_FALSE(files.isAbsolutePath("./x"));
    EXPECT_FALSE(files.isAbsolutePath(""));
}

TEST_F(FileUtilsTest, ExistsForFilesAndFoldersWithUtf8Names)
{
    const std::string name = "Grüße ✓ файл.txt";
    folder.writeFile(name, "x");
    fs::create_directory(folder / "Ordner ä");

    EXPECT_TRUE(files.exists(path(name)));
    EXPECT_TRUE(files.exists(StringUtils::utf8ToWide(path(name))));
    EXPECT_FALSE(files.exists(StringUtils::utf8ToWide(path("missing"))));
    EXPECT_FALSE(files.isDirectory(path(name)));
    EXPECT_TRUE(files.exists(path("Ordner ä")));
    EXPECT_TRUE(files.isDirectory(path("Ordner ä")));
    EXPECT_FALSE(files.exists(path("missing")));
    EXPECT_TRUE(files.isReadable(path(name)));
    EXPECT_FALSE(files.isReadable(path("missing")));
    // A folder does not count as readable, although it exists and its entries could be listed.
    EXPECT_FALSE(files.isReadable(path("Ordner ä")));

    EXPECT_TRUE(files.removeFile(path(name)));
    // The second call finds nothing to remove, and reports that as false.
    EXPECT_FALSE(files.removeFile(path(name)));
    EXPECT_FALSE(files.removeFile(path("Ordner ä"))) << "removeFile never removes a folder";
    EXPECT_TRUE(files.isDirectory(path("Ordner ä")));
}

TEST_F(FileUtilsTest, WideRemoveTakesUtf16Paths)
{
    folder.writeFile("wide ü.txt", "x");
    EXPECT_TRUE(files.removeFile(StringUtils::utf8ToWide(path("wide ü.txt"))));
    EXPECT_FALSE(files.exists(path("wide ü.txt")));
}

TEST_F(FileUtilsTest, FoldersAreCreatedAndRemoved)
{
    EXPECT_TRUE(files.createDirectories(path("a/b/c/")));
    EXPECT_TRUE(files.isDirectory(path("a/b/c")));
    // True means that the folder is there, not that this call made it.
    // std::filesystem::create_directories would return false here.
    EXPECT_TRUE(files.createDirectories(path("a/b/c"))) << "an existing folder is fine";

    folder.writeFile("plain", "x");
    EXPECT_FALSE(files.createDirectories(path("plain/sub")));
    EXPECT_FALSE(files.createDirectory(path("x/y"))) << "one level only";
    EXPECT_TRUE(files.createDirectory(path("x")));
    // For a single folder the result does mean "made by this call", so an existing one gives
    // false. ensureDirectory is the variant that accepts a folder that is already there.
    EXPECT_FALSE(files.createDirectory(path("x")));
    EXPECT_TRUE(files.ensureDirectory(path("x")));
    EXPECT_TRUE(files.ensureDirectory(path("y")));
    // The name is taken by a plain file, so there is no folder to report.
    EXPECT_FALSE(files.ensureDirectory(path("plain")));

    EXPECT_FALSE(files.removeDirectory(path("a"))) << "not empty";
    EXPECT_TRUE(files.removeDirectory(path("x")));

    std::error_code error;
    EXPECT_TRUE(files.removeAll(path("y"), error)) << "an empty folder counts as one removed entry";
    EXPECT_FALSE(error);
    // Nothing was removed, so the result is false. A caller who needs to tell a missing path from
    // a failure has to look at the error code.
    EXPECT_FALSE(files.removeAll(path("missing"), error));
    EXPECT_TRUE(files.removeAll(path("a"), error));
    EXPECT_FALSE(files.exists(path("a")));
}

TEST_F(FileUtilsTest, RenameNeverReplacesAnExistingTarget)
{
    folder.writeFile("from.txt", "new");
    folder.writeFile("to.txt", "old");

    // The POSIX rename call would replace the target without a word, so the refusal has to come
    // from this class.
    EXPECT_FALSE(files.rename(path("from.txt"), path("to.txt")));
    EXPECT_EQ(folder.readFile("to.txt"), "old");
    EXPECT_EQ(folder.readFile("from.txt"), "new");

    // The second value is ready to be logged: it names both paths and the error number and ends
    // with a line feed. On success it is empty.
    const auto [renamed, message] = files.renameWithMessage(path("from.txt"), path("to.txt"));
    EXPECT_FALSE(renamed);
    EXPECT_EQ(message, "Could not rename '" + path("from.txt") + "' to '" + path("to.txt") + "'.  errno was " +
                           std::to_string(EEXIST) + "\n");
    EXPECT_EQ(folder.readFile("to.txt"), "old");

    EXPECT_TRUE(files.rename(path("from.txt"), path("moved ü.txt")));
    EXPECT_EQ(folder.readFile("moved ü.txt"), "new");
    EXPECT_FALSE(files.exists(path("from.txt")));

    EXPECT_EQ(files.renameWithMessage(path("moved ü.txt"), path("again.txt")), std::make_pair(true, std::string()));
    EXPECT_FALSE(files.rename(path("missing"), path("other")));
}

TEST_F(FileUtilsTest, RenameWithErrorCodeReplacesTheTarget)
{
    folder.writeFile("from.txt", "new");
    folder.writeFile("to.txt", "old");
    std::error_code error;
    // The overload with an error code does replace the target. Which of the two is called decides
    // whether the old file survives.
    files.rename(path("from.txt"), path("to.txt"), error);
    EXPECT_FALSE(error);
    EXPECT_EQ(folder.readFile("to.txt"), "new");

    // The code was clear after the first call, so an error seen now comes from this one.
    files.rename(path("missing"), path("to.txt"), error);
    EXPECT_TRUE(error);
}

TEST_F(FileUtilsTest, ListingsSeparateFilesFromFolders)
{
    folder.writeFile("one.txt", "1");
    folder.writeFile("sub/two.txt", "2");
    folder.writeFile("sub/deeper/three.txt", "3");

    // The plain file listing gives bare names, while the folder listings and the recursive file
    // listing give full paths. Callers have to join the folder only for the first.
    EXPECT_THAT(files.listFiles(folder.str()), ElementsAre("one.txt"));
    EXPECT_THAT(files.listDirectories(folder.str()), ElementsAre(path("sub")));
    EXPECT_THAT(files.listDirectoriesRecursive(folder.str()), UnorderedElementsAre(path("sub"), path("sub/deeper")));
    EXPECT_THAT(files.listFilesRecursive(folder.str()),
                UnorderedElementsAre(path("one.txt"), path("sub/two.txt"), path("sub/deeper/three.txt")));
}

TEST_F(FileUtilsTest, MissingFolderListsEmptyButFolderListingsRaise)
{
    EXPECT_TRUE(files.listFiles(path("missing")).empty());
    EXPECT_TRUE(files.listFilesWithWriteTime(path("missing"), true).empty());
    // The file listings above treat a missing folder as empty, but these three throw, so a caller
    // has to check the folder first or catch the exception.
    EXPECT_THROW(files.listDirectories(path("missing")), fs::filesystem_error);
    EXPECT_THROW(files.listDirectoriesRecursive(path("missing")), fs::filesystem_error);
    EXPECT_THROW(files.listFilesRecursive(path("missing")), fs::filesystem_error);
}

TEST_F(FileUtilsTest, FilesWithWriteTimeAreSortedEitherWay)
{
    const auto now = fs::file_time_type::clock::now();
    // Ages are in hours. The names in alphabetical order match neither result, so a listing sorted
    // by name would fail both ways.
    for (const auto& [name, age] : {std::pair{"middle", 2}, std::pair{"newest", 1}, std::pair{"oldest", 3}}) {
        folder.writeFile(name, name);
        // The times are set by hand, because files written one right after the other could end up
        // with the same time.
        fs::last_write_time(folder / name, now - std::chrono::hours(age));
    }
    // The folder must not appear among the results, which is why three entries are expected below.
    fs::create_directory(folder / "folder");

    std::vector<std::string> ascending;
    for (const auto& entry : files.listFilesWithWriteTime(folder.str(), true)) {
        ascending.push_back(entry.first);
    }
    EXPECT_THAT(ascending, ElementsAre("oldest", "middle", "newest"));

    const auto descending = files.listFilesWithWriteTime(folder.str(), false);
    ASSERT_EQ(descending.size(), 3u);
    EXPECT_EQ(descending.front().first, "newest");
    EXPECT_EQ(descending.front().second, fs::last_write_time(folder / "newest"));
}

TEST_F(FileUtilsTest, RemoveMatchingFilesTakesNameSuffixesAndSparesFolders)
{
    folder.writeFile("a.tmp", "");
    folder.writeFile("b.tmp", "");
    folder.writeFile("c.txt", "");
    // This name holds ".tmp" but does not end with it, so the first call has to leave it.
    folder.writeFile("[x].tmp.keep", "");
    fs::create_directory(folder / "d.tmp");

    files.removeMatchingFiles(folder.str(), ".tmp");
    EXPECT_THAT(files.listFiles(folder.str()), UnorderedElementsAre("c.txt", "[x].tmp.keep"));
    EXPECT_TRUE(files.isDirectory(path("d.tmp")));

    // The suffix is compared as plain text. Read as a pattern, the bracket and the dots would have
    // a meaning of their own.
    files.removeMatchingFiles(folder.str(), "].tmp.keep");
    EXPECT_THAT(files.listFiles(folder.str()), ElementsAre("c.txt"));
}

TEST_F(FileUtilsTest, UniqueFilePathCleansTheNameAndNumbersPastTakenOnes)
{
    const std::string out = folderWithSeparator();
    EXPECT_EQ(files.makeUniqueFilePath(out, "a:b.txt"), out + "a_b.txt");
    folder.writeFile("a_b.txt", "");
    // The check for a taken name uses the cleaned name, and the number goes in front of the
    // extension.
    EXPECT_EQ(files.makeUniqueFilePath(out, "a:b.txt"), out + "a_b(1).txt");

    // Nine characters are replaced one for one, so nine underscores stand between x and y.
    EXPECT_EQ(files.makeUniqueFilePath(out, "x\\/:*?\"<>|y"), out + "x_________y");
    EXPECT_EQ(files.makeUniqueFilePath(out, ".hidden"), out + ".hidden");
    EXPECT_EQ(files.makeUniqueFilePath(out, "name."), out + "name.");
}

TEST_F(FileUtilsTest, UniqueFilePathNeverHandsOutAnExistingPath)
{
    const std::string out = folderWithSeparator();
    folder.writeFile("report.txt", "keep me");
    // Takes the numbers 1 to 98 besides the plain name, so that 99 is the first one free.
    for (int n = 1; n <= 98; ++n) {
        folder.writeFile("report(" + std::to_string(n) + ").txt", "keep me");
    }
    const std::string unique = files.makeUniqueFilePath(out, "report.txt");
    EXPECT_EQ(unique, out + "report(99).txt");
    EXPECT_FALSE(files.exists(unique));

    // A dangling link is a taken name too: writing through it would create its target elsewhere.
    fs::create_symlink(folder / "nowhere", folder / "link.txt");
    // A normal existence check follows the link, finds no target and calls the name free, so the
    // link itself has to be looked at.
    EXPECT_EQ(files.makeUniqueFilePath(out, "link.txt"), out + "link(1).txt");
}

TEST_F(FileUtilsTest, QualifiedUniqueFilePathDropsEarlierGuidQualifiers)
{
    const std::string out = folderWithSeparator();
    // The two last arguments are joined behind an underscore, in front of the extension: "_" +
    // "cam" + "1".
    EXPECT_EQ(files.makeUniqueFilePath(out, "photo.jpg", "cam", "1"), out + "photo_cam1.jpg");
    // The name already carries a qualifier from an earlier call: an underscore and a GUID, here in
    // braces with a number. It is dropped first, so qualifiers do not pile up. The next case has
    // neither braces nor parentheses.
    EXPECT_EQ(files.makeUniqueFilePath(out, "photo_{0123abcd-4567-89ab-cdef-0123456789AB(2)}.jpg", "cam", "1"),
              out + "photo_cam1.jpg");
    EXPECT_EQ(files.makeUniqueFilePath(out, "photo_0123abcd-4567-89ab-cdef-0123456789ab7.jpg", "q", ""),
              out + "photo_q.jpg");
    folder.writeFile("photo_cam1.jpg", "");
    // Numbering still applies after the qualifier, so a taken name gets "(1)" behind it.
    EXPECT_EQ(files.makeUniqueFilePath(out, "photo.jpg", "cam", "1"), out + "photo_cam1(1).jpg");
}

TEST_F(FileUtilsTest, ByteSizesAreFormattedInTheLargestFittingUnit)
{
    // A size must be above a unit's limit to use that unit: 1024 stays in bytes and 1025 becomes
    // KB, just as 1048576 is still "1024 KB". KB are rounded to whole numbers, so 1.5 gives 2,
    // while MB and GB have one decimal. GB is the largest unit, so 2048 of them stay GB. Zero and
    // negative sizes give an empty text.
    const std::pair<int64_t, const char*> cases[] = {
        {0, ""},
        {-5, ""},
        {1, "1 bytes"},
        {1000, "1000 bytes"},
        {1024, "1024 bytes"},
        {1025, "1 KB"},
        {1536, "2 KB"},
        {1048576, "1024 KB"},
        {1572864, "1.5 MB"},
        {5368709120, "5.0 GB"},
        {2LL * 1024 * 1024 * 1024 * 1024, "2048.0 GB"},
    };
    for (const auto& [size, text] : cases) {
        EXPECT_EQ(files.formatByteSize(size), text) << size;
    }
}

TEST_F(FileUtilsTest, SizesAndTimesOfFiles)
{
    folder.writeFile("five.bin", "12345");
    EXPECT_EQ(files.getFileSize(path("five.bin")), 5);
    // Missing files and folders give -1, which keeps them apart from an empty file with size 0.
    EXPECT_EQ(files.getFileSize(path("missing")), -1);
    EXPECT_EQ(files.getFileSize(folder.str()), -1);

    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const FileTimes times = files.getFileTimes(path("five.bin"));
    EXPECT_TRUE(times.valid);
    EXPECT_EQ(times.size, 5);
    // The clock was read after the file was written and both values are whole seconds, so a few
    // seconds of difference are allowed.
    EXPECT_NEAR(static_cast<double>(times.modificationTime), static_cast<double>(before), 5.0);
    // Zero is accepted because not every file system records when a file was created.
    EXPECT_TRUE(times.creationTime == 0 || std::abs(times.creationTime - before) <= 5);

    const FileTimes missing = files.getFileTimes(path("missing"));
    EXPECT_FALSE(missing.valid);
    EXPECT_EQ(missing.size, -1);
    EXPECT_EQ(missing.creationTime, 0);
    EXPECT_EQ(missing.modificationTime, 0);
}

TEST_F(FileUtilsTest, CopiesFilesAndOnlyDifferentSizedOnes)
{
    folder.writeFile("source.txt", "abc");
    EXPECT_TRUE(files.copyFile(path("source.txt"), path("copy.txt")));
    EXPECT_EQ(folder.readFile("copy.txt"), "abc");
    // The new content has the same length as the source, so the copy below has to replace it
    // whatever its size.
    folder.writeFile("copy.txt", "xyz");
    EXPECT_TRUE(files.copyFile(path("source.txt"), path("copy.txt"))) << "overwrites";
    EXPECT_EQ(folder.readFile("copy.txt"), "abc");
    EXPECT_FALSE(files.copyFile(path("missing"), path("copy2.txt")));

    // False covers two outcomes: the source could not be copied, as here, or the sizes were equal
    // and no copy was needed, as below.
    EXPECT_FALSE(files.copyIfSizeDiffers(path("missing"), path("missing2")));
    // Three bytes like the source, but different ones. Only the sizes are compared, so the content
    // stays as it is.
    folder.writeFile("same.txt", "xyz");
    EXPECT_FALSE(files.copyIfSizeDiffers(path("source.txt"), path("same.txt")));
    EXPECT_EQ(folder.readFile("same.txt"), "xyz");
    // A target that does not exist counts as different.
    EXPECT_TRUE(files.copyIfSizeDiffers(path("source.txt"), path("fresh.txt")));
    EXPECT_EQ(folder.readFile("fresh.txt"), "abc");
    folder.writeFile("longer.txt", "longer text");
    EXPECT_TRUE(files.copyIfSizeDiffers(path("source.txt"), path("longer.txt")));
    EXPECT_EQ(folder.readFile("longer.txt"), "abc");
}

TEST_F(FileUtilsTest, CopyDirectoryReplacesTheTargetTree)
{
    folder.writeFile("src/a.txt", "a");
    folder.writeFile("src/sub/b.txt", "b");
    // This file has no counterpart in the source. It must be gone afterwards, because the target
    // is replaced and not merged.
    folder.writeFile("dst/stale.txt", "stale");

    EXPECT_TRUE(files.copyDirectory(path("src"), path("dst")));
    EXPECT_EQ(folder.readFile("dst/a.txt"), "a");
    EXPECT_EQ(folder.readFile("dst/sub/b.txt"), "b");
    EXPECT_FALSE(files.exists(path("dst/stale.txt")));

    EXPECT_TRUE(files.copyDirectory(path("src"), path("new/deep")));
    EXPECT_EQ(folder.readFile("new/deep/sub/b.txt"), "b");

    // Neither dst2 nor dst3 may be created by these failing calls; the list of names at the end
    // would show them.
    EXPECT_FALSE(files.copyDirectory(path("missing"), path("dst2")));
    folder.writeFile("file", "x");
    EXPECT_FALSE(files.copyDirectory(path("file"), path("dst3")));
    EXPECT_FALSE(files.copyDirectory(path("src"), path("file"))) << "a file in the way ends in false, not a throw";
    EXPECT_EQ(folder.readFile("file"), "x");
    // Nothing of a copy is left beside its targets, and the replaced folders are gone.
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"dst", "file", "new", "src"}));
}

TEST_F(FileUtilsTest, ReplaceWithCopyKeepsTheReplacedFolderAside)
{
    folder.writeFile("src/a.txt", "a");
    // The zero byte in the middle needs the explicit length of 3, and shows that the copy does not
    // stop at it.
    folder.writeFile("src/sub/b.txt", std::string("b\0b", 3));
    folder.writeFile("dst/stale.txt", "stale");
    std::string kept;

    ASSERT_TRUE(files.replaceWithCopy(path("src"), path("dst"), kept));
    // The last argument returns where the old folder went: the target's path with ".replaced"
    // added.
    EXPECT_EQ(kept, path("dst.replaced"));
    EXPECT_EQ(folder.readFile("dst/sub/b.txt"), std::string("b\0b", 3));
    EXPECT_FALSE(files.exists(path("dst/stale.txt")));
    EXPECT_EQ(folder.readFile("dst.replaced/stale.txt"), "stale");
    // The new folder is open to its owner alone, whatever mode the source folder has.
    EXPECT_EQ(std::filesystem::status(path("dst")).permissions(), std::filesystem::perms::owner_all);

    // A second replacement takes the next free name; an empty folder is not kept.
    folder.writeFile("dst/newer.txt", "newer");
    ASSERT_TRUE(files.replaceWithCopy(path("src"), path("dst"), kept));
    EXPECT_EQ(kept, path("dst.replaced(1)"));
    EXPECT_EQ(folder.readFile("dst.replaced(1)/newer.txt"), "newer");
    std::filesystem::create_directories(path("empty"));
    // The separator at the end must not become part of the name. The variable still holds the path
    // from the call before, so the empty result shows that it is cleared when nothing is kept.
    ASSERT_TRUE(files.replaceWithCopy(path("src"), path("empty/"), kept));
    EXPECT_EQ(kept, "");
    EXPECT_EQ(folder.readFile("empty/a.txt"), "a");
    ASSERT_TRUE(files.replaceWithCopy(path("src"), path("fresh/deep"), kept));
    EXPECT_EQ(kept, "");
    EXPECT_EQ(namesIn(folder.path()),
              (std::set<std::string>{"dst", "dst.replaced", "dst.replaced(1)", "empty", "fresh", "src"}));
}

TEST_F(FileUtilsTest, ACopyThatFailsLeavesTheTargetAsItWas)
{
    folder.writeFile("src/a.txt", "a");
    folder.writeFile("src/z.txt", "z");
    // The pipe is an entry that the copy refuses. Unlike missing permissions, which do not stop
    // root, it makes the copy fail for every user. The ordinary files beside it may already have
    // been copied by then, which leaves something to clean up.
    ASSERT_EQ(::mkfifo(path("src/pipe").c_str(), 0600), 0);
    folder.writeFile("dst/kept.txt", "kept");
    // Filled in advance to show that a failed call clears it, so a caller cannot take an old path
    // for a folder that was kept.
    std::string kept = "stale answer";

    EXPECT_FALSE(files.replaceWithCopy(path("src"), path("dst"), kept));
    EXPECT_EQ(kept, "");
    EXPECT_FALSE(files.copyDirectory(path("src"), path("dst")));
    EXPECT_FALSE(files.copyDirectory(path("src"), path("absent")));
    EXPECT_EQ(namesIn(path("dst")), std::set<std::string>{"kept.txt"});
    EXPECT_EQ(folder.readFile("dst/kept.txt"), "kept");
    // Neither the absent target nor a half-made copy may remain next to the two folders.
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"dst", "src"}));
}

// A folder reached through a link (a versioned install: "app" -> "app-1.2") is copied as the folder
// it names, whole; the links inside it stay links. Copying the top link as a link failed every time.
TEST_F(FileUtilsTest, AFolderReachedThroughALinkIsCopiedAsTheFolderItNames)
{
    folder.writeFile("src-1.2/a.txt", "a");
    folder.writeFile("src-1.2/sub/b.txt", "b");
    // Link targets are stored as written and read from the folder that holds the link, so these
    // short names stay valid wherever the folder is copied.
    fs::create_symlink("a.txt", path("src-1.2/current"));
    fs::create_symlink("gone", path("src-1.2/dangling"));
    fs::create_directory_symlink("src-1.2", path("src"));
    // A link to a link: the copy has to follow the chain to the real folder and not just one step.
    fs::create_directory_symlink("src", path("src-link-to-link"));
    folder.writeFile("dst/stale.txt", "stale");
    std::string kept;

    ASSERT_TRUE(files.replaceWithCopy(path("src"), path("dst"), kept));
    EXPECT_FALSE(fs::is_symlink(path("dst")));
    EXPECT_EQ(namesIn(path("dst")), (std::set<std::string>{"a.txt", "current", "dangling", "sub"}));
    EXPECT_EQ(folder.readFile("dst/sub/b.txt"), "b");
    ASSERT_TRUE(fs::is_symlink(path("dst/current")));
    // The stored target is unchanged, so the copied link now leads to the a.txt inside the copy.
    EXPECT_EQ(fs::read_symlink(path("dst/current")), "a.txt");
    ASSERT_TRUE(fs::is_symlink(path("dst/dangling")));
    EXPECT_EQ(fs::read_symlink(path("dst/dangling")), "gone");
    EXPECT_EQ(folder.readFile("dst.replaced/stale.txt"), "stale");

    ASSERT_TRUE(files.copyDirectory(path("src-link-to-link"), path("second")));
    EXPECT_EQ(namesIn(path("second")), (std::set<std::string>{"a.txt", "current", "dangling", "sub"}));
    // The folder copied from is untouched.
    EXPECT_EQ(namesIn(path("src-1.2")), (std::set<std::string>{"a.txt", "current", "dangling", "sub"}));
}

// What a copy killed part-way left beside the target is removed by the next copy into it, but only
// what that copy makes: a folder of this user with mode 0700. A folder of that name with another
// mode, a link, or a folder of another user in a shared parent is not ours to remove.
class StagingLeftOvers : public FileUtilsTest {
protected:
    void makeStaging(const std::string& name, fs::perms mode)
    {
        // Writing the file makes the folder as well. The mode is set afterwards and replaces
        // whatever the process's file mode mask left, so it is exactly the one asked for.
        folder.writeFile(name + "/half.txt", "half a copy");
        fs::permissions(path(name), mode);
    }
};

TEST_F(StagingLeftOvers, OnlyAFolderWithTheModeACopyGivesItIsRemoved)
{
    folder.writeFile("src/a.txt", "a");
    // The name is what a copy into "dst" uses: a dot, the target's name, ".copy-" and six more
    // characters. Only this one of the three also has the right kind and mode.
    makeStaging(".dst.copy-Ours01", fs::perms::owner_all);
    // Mode 0755, which differs from 0700 in the rights of group and others.
    makeStaging(".dst.copy-Open02", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    // The folder behind the link has mode 0700, so a check that followed the link would accept it.
    // The link itself has to be examined.
    makeStaging("elsewhere", fs::perms::owner_all);
    fs::create_directory_symlink("elsewhere", path(".dst.copy-Link03"));
    std::string kept;

    ASSERT_TRUE(files.replaceWithCopy(path("src"), path("dst"), kept));

    EXPECT_EQ(namesIn(folder.path()),
              (std::set<std::string>{".dst.copy-Open02", ".dst.copy-Link03", "elsewhere", "src", "dst"}));
    EXPECT_EQ(folder.readFile(".dst.copy-Open02/half.txt"), "half a copy");
    EXPECT_EQ(folder.readFile("elsewhere/half.txt"), "half a copy");
}

TEST_F(StagingLeftOvers, AFolderOfAnotherUserIsLeftAlone)
{
    // Giving a file to another user needs root, so for other users the test ends here as skipped
    // and not as failed.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a folder of another user is made by root only";
    }
    folder.writeFile("src/a.txt", "a");
    makeStaging(".dst.copy-Other4", fs::perms::owner_all);
    // The name and the mode already fit, so the owner is the only thing that can save this folder.
    // Root could remove it without trouble, which means that the check and not the system protects
    // it.
    ASSERT_EQ(::chown(path(".dst.copy-Other4").c_str(), 65534, 65534), 0);
    std::string kept;

    ASSERT_TRUE(files.replaceWithCopy(path("src"), path("dst"), kept));

    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{".dst.copy-Other4", "src", "dst"}));
    EXPECT_EQ(folder.readFile(".dst.copy-Other4/half.txt"), "half a copy");
}

TEST_F(FileUtilsTest, LinesAreWrittenAndReadBack)
{
    EXPECT_TRUE(files.writeLines(path("lines.txt"), {"first", "second", "third"}));
    EXPECT_EQ(folder.readFile("lines.txt"), "first\nsecond\nthird\n");

    EXPECT_EQ(files.readFirstLine(path("lines.txt")), "first");
    // Lines are counted from 1, and number 0 gives an empty text.
    EXPECT_EQ(files.readLineAt(path("lines.txt"), 0), "");
    EXPECT_EQ(files.readLineAt(path("lines.txt"), 1), "first");
    EXPECT_EQ(files.readLineAt(path("lines.txt"), 3), "third");
    EXPECT_EQ(files.readLastLine(path("lines.txt")), "third");

    // The vector starts with an entry to show that readLines appends and leaves clearing to the
    // caller.
    std::vector<std::string> lines{"kept"};
    files.readLines(path("lines.txt"), lines);
    EXPECT_THAT(lines, ElementsAre("kept", "first", "second", "third"));

    // Writing a single line replaces the whole file, so the three lines from before are gone.
    EXPECT_TRUE(files.writeLine(path("lines.txt"), "only"));
    EXPECT_EQ(folder.readFile("lines.txt"), "only\n");
    // An empty answer therefore does not prove that the file is empty.
    EXPECT_EQ(files.readLastLine(path("lines.txt")), "") << "a single line has no line before it";

    // The parent folder is not created on the way, so the write fails.
    EXPECT_FALSE(files.writeLine(path("missing/x.txt"), "x"));
    EXPECT_FALSE(files.writeLines(path("missing/x.txt"), {"x"}));
}

TEST_F(FileUtilsTest, ReadsOfMissingFilesAreEmpty)
{
    std::vector<std::string> lines{"kept"};
    files.readLines(path("missing"), lines);
    // A missing file leaves the vector untouched, so the caller gets no sign of the failure.
    EXPECT_THAT(lines, ElementsAre("kept"));
    EXPECT_EQ(files.readFirstLine(path("missing")), "");
    EXPECT_EQ(files.readLineAt(path("missing"), 1), "");
    EXPECT_EQ(files.readLastLine(path("missing")), "");
    EXPECT_TRUE(files.readAllBytes(path("missing")).empty());
}

TEST_F(FileUtilsTest, AllBytesAreReadIncludingZeros)
{
    // Five bytes with an explicit length because of the zero. The 0xff is there because, read into
    // a signed char, it equals the usual end-of-file value of -1 and could end a loop early.
    const std::string bytes("a\0b\xff\n", 5);
    folder.writeFile("bytes.bin", bytes);
    const auto read = files.readAllBytes(path("bytes.bin"));
    EXPECT_EQ(std::string(read.begin(), read.end()), bytes);
    folder.writeFile("empty.bin", "");
    EXPECT_TRUE(files.readAllBytes(path("empty.bin")).empty());
}

TEST_F(FileUtilsTest, StreamsOpenUtf8PathsAndRefuseFolders)
{
    auto out = openOfstreamUtf8(path("ström.txt"), std::ios_base::trunc);
    ASSERT_TRUE(out.is_open());
    out << "data";
    // Closing writes out what is still buffered, so the stream opened next sees the data.
    out.close();

    dovra::ifstream in(path("ström.txt"), std::ios_base::binary);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "data");

    // POSIX lets a folder be opened for reading, so the stream class has to notice it and report a
    // bad state.
    dovra::ifstream onFolder(folder.str(), std::ios_base::binary);
    EXPECT_FALSE(onFolder.good());
    EXPECT_FALSE(files.notSupported());
}

} // namespace
