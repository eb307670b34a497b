/*
 * Checks how KnownFolders derives folder paths from the environment, the user-dirs.dirs file and
 * the password database. The fixture points HOME into a temporary folder and clears the variables
 * that would override it, so each test starts from the defaults and sets only what it is about.
 * Values that are not absolute are passed over in favour of the next source. The environment is
 * consulted again on later calls, so a change within a test takes effect; ensure() and
 * dataFolder() also create what they name.
 */
#include "testing/FileMode.h"
#include "platform/known_folders.h"

#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::KnownFolder;
using platform::KnownFolders;
using testing_support::ScopedEnvironment;

namespace {

using testing_support::modeOf;

class KnownFoldersTest : public testing::Test {
protected:
    void SetUp() override
    {
        // This folder is only named here, not created; the test of ensure() relies on it being
        // absent.
        env.set("HOME", (home / "home").string());
        // Values inherited from the shell that runs the tests would otherwise change the expected
        // paths.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR", KnownFolders::kDataFolderVariable}) {
            env.unset(name);
        }
    }

    void writeUserDirs(const std::string& content) const
    {
        home.writeFile("home/.config/user-dirs.dirs", content);
    }

    // Declared before env and therefore destroyed after it, so the folder outlives the object that
    // manages the variables pointing into it.
    testing_support::TempDataFolder home{"knownfolders"};
    ScopedEnvironment env;
};

TEST_F(KnownFoldersTest, DefaultsLieUnderTheHomeFolder)
{
    const std::string h = (home / "home").string();
    EXPECT_EQ(KnownFolders::path(KnownFolder::ProgramData, false), h + "/.local/share");
    // With true the result is a machine-wide folder that does not depend on HOME.
    EXPECT_EQ(KnownFolders::path(KnownFolder::ProgramData, true), "/var/lib");
    EXPECT_EQ(KnownFolders::path(KnownFolder::LocalAppData), h + "/.local/share");
    EXPECT_EQ(KnownFolders::path(KnownFolder::RoamingAppData), h + "/.config");
    EXPECT_EQ(KnownFolders::path(KnownFolder::Documents), h + "/Documents");
    EXPECT_EQ(KnownFolders::path(KnownFolder::Downloads), h + "/Downloads");
    EXPECT_EQ(KnownFolders::path(KnownFolder::Pictures), h + "/Pictures");
    EXPECT_EQ(KnownFolders::path(KnownFolder::Videos), h + "/Videos");
    EXPECT_EQ(KnownFolders::path(KnownFolder::Temp), "/tmp");
}

TEST_F(KnownFoldersTest, XdgVariablesMoveTheBaseFolders)
{
    // The trailing slash has to be cut, since the results are compared as plain text.
    env.set("XDG_DATA_HOME", "/srv/data/");
    env.set("XDG_CONFIG_HOME", "/srv/config");
    env.set("TMPDIR", "/var/tmp/");
    EXPECT_EQ(KnownFolders::path(KnownFolder::ProgramData, false), "/srv/data");
    EXPECT_EQ(KnownFolders::path(KnownFolder::LocalAppData), "/srv/data");
    EXPECT_EQ(KnownFolders::path(KnownFolder::RoamingAppData), "/srv/config");
    EXPECT_EQ(KnownFolders::path(KnownFolder::Temp), "/var/tmp");
}

TEST_F(KnownFoldersTest, RelativeXdgValuesAreIgnored)
{
    env.set("XDG_DATA_HOME", "relative/data");
    // An empty value is handled like an unset one and does not mean the current directory.
    env.set("XDG_CONFIG_HOME", "");
    env.set("TMPDIR", "tmp");
    const std::string h = (home / "home").string();
    EXPECT_EQ(KnownFolders::path(KnownFolder::LocalAppData), h + "/.local/share");
    EXPECT_EQ(KnownFolders::path(KnownFolder::RoamingAppData), h + "/.config");
    EXPECT_EQ(KnownFolders::path(KnownFolder::Temp), "/tmp");
}

TEST_F(KnownFoldersTest, UserDirsFileNamesTheMediaFolders)
{
    // Each line tries one rule: comments are skipped, leading blanks allowed, $HOME expanded and
    // escaped quotes restored. The last line lacks its closing quote and must not disturb the
    // entries before it.
    writeUserDirs("# written by xdg-user-dirs-update\n"
                  "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                  "  XDG_PICTURES_DIR=\"/media/Bilder mit \\\"Anführung\\\"\"\n"
                  "XDG_VIDEOS_DIR=\"relative/Videos\"\n"
                  "XDG_DOWNLOAD_DIR=\"$HOME/first\"\n"
                  "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n"
                  "XDG_DESKTOP_DIR=\"$HOME/Desktop\n");
    const std::string h = (home / "home").string();
    EXPECT_EQ(KnownFolders::path(KnownFolder::Documents), h + "/Dokumente");
    EXPECT_EQ(KnownFolders::path(KnownFolder::Pictures), "/media/Bilder mit \"Anführung\"");
    EXPECT_EQ(KnownFolders::path(KnownFolder::Videos), h + "/Videos") << "a relative entry is not valid";
    EXPECT_EQ(KnownFolders::path(KnownFolder::Downloads), h + "/Herunterladen") << "the last entry wins";
}

TEST_F(KnownFoldersTest, UserDirsFileIsReadFromXdgConfigHome)
{
    home.writeFile("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    // Only the place of the file has moved: $HOME inside it still expands to the home folder, not
    // to the config folder.
    EXPECT_EQ(KnownFolders::path(KnownFolder::Documents), (home / "home/Docs").string());
}

TEST_F(KnownFoldersTest, EnsureCreatesMissingFoldersPrivately)
{
    const fs::path documents = home / "home/Documents";
    ASSERT_FALSE(fs::exists(documents));
    EXPECT_EQ(KnownFolders::ensure(KnownFolder::Documents), documents.string());
    EXPECT_TRUE(fs::is_directory(documents));
    EXPECT_EQ(modeOf(documents), 0700u);
    // The parent was missing as well and gets the same private mode.
    EXPECT_EQ(modeOf(home / "home"), 0700u);

    home.writeFile("home/Videos", "a file in the way");
    // A plain file already holds the name, so no folder can be made there; failure is reported as
    // an empty string.
    EXPECT_EQ(KnownFolders::ensure(KnownFolder::Videos), "");
}

TEST_F(KnownFoldersTest, DataFolderIsCreatedPrivateAndClosedToOthers)
{
    env.set("XDG_DATA_HOME", (home / "data").string());
    const std::string folder = KnownFolders::dataFolder("Varen/Varen Perivox", false);
    EXPECT_EQ(folder, (home / "data/Varen/Varen Perivox").string());
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(home / "data/Varen"), 0700u);

    // Opens the existing folder to 0777. The next call has to bring it back to 0700, so the mode
    // is enforced on a folder that already exists too.
    fs::permissions(folder, fs::perms::all);
    KnownFolders::dataFolder("Varen/Varen Perivox", false);
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(KnownFoldersTest, DataFolderVariableOverridesWhenAbsolute)
{
    env.set(KnownFolders::kDataFolderVariable, (home / "override/").string());
    // The override replaces the whole path: the name passed in is not appended, and the flag makes
    // no difference.
    EXPECT_EQ(KnownFolders::dataFolder("Varen/Varen Perivox", false), (home / "override").string());
    EXPECT_EQ(KnownFolders::dataFolder("Varen/Varen Perivox", true), (home / "override").string());
    EXPECT_EQ(modeOf(home / "override"), 0700u);

    env.set(KnownFolders::kDataFolderVariable, "relative/override");
    env.set("XDG_DATA_HOME", (home / "data").string());
    EXPECT_EQ(KnownFolders::dataFolder("Varen/Varen Perivox", false), (home / "data/Varen/Varen Perivox").string());
}

TEST_F(KnownFoldersTest, WithoutAnyHomeTheUserFoldersComeFromThePasswordDatabase)
{
    env.unset("HOME");
    const struct passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(KnownFolders::path(KnownFolder::Documents), fs::path(entry->pw_dir).string() + "/Documents");

    // A HOME that is not absolute counts as missing, so the password database decides again.
    env.set("HOME", "not/absolute");
    EXPECT_EQ(KnownFolders::path(KnownFolder::Downloads), fs::path(entry->pw_dir).string() + "/Downloads");
}

TEST(KnownFoldersModuleTest, ExecutableAndModulePaths)
{
    const std::string executable = KnownFolders::executablePath();
    // Tied to the name of the test program, so renaming that build target means changing this
    // line.
    EXPECT_EQ(fs::path(executable).filename(), "platform_tests");
    EXPECT_EQ(KnownFolders::modulePath(nullptr), executable);
    // The function is linked into the test program, so its address leads to the executable. With
    // the platform code in a shared library the answer would be that library.
    EXPECT_EQ(KnownFolders::modulePath(reinterpret_cast<const void*>(&KnownFolders::executablePath)), executable);

    const std::string libc = KnownFolders::modulePath(reinterpret_cast<const void*>(&::getpid));
    EXPECT_NE(libc.find("libc.so"), std::string::npos) << libc;
}

} // namespace
