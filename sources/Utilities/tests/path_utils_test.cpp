/*
 * Checks which paths PathUtils returns and which folders a query creates. SetUp() points the home,
 * the XDG folders and the data folder variable into a temporary root, so each expected path can be
 * composed from that root. The module tests at the end need none of this and compare with the
 * running executable and the loaded zlib.
 */
#include "testing/FileMode.h"
#include "Utilities/PathUtils.h"

#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

using testing_support::modeOf;

// Every folder of the test lives in a temporary home; the data folder is overridden so a run as
// root never touches /var/lib.
class PathUtilsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // These have to be set before the first PathUtils call of a test, or the query would
        // resolve, and perhaps create, folders of the real user.
        env.set("HOME", (root / "home").string());
        env.set("XDG_DATA_HOME", (root / "data").string());
        env.set("XDG_CONFIG_HOME", (root / "config").string());
        env.set(platform::KnownFolders::kDataFolderVariable, (root / "perivox").string());
    }

    testing_support::TempDataFolder root{"pathutils"};
    testing_support::ScopedEnvironment env;
};

// Asking for the data folder creates it with access for its owner only, whereas the installer
// folder is merely a composed path.
TEST_F(PathUtilsTest, DataFolderAndItsNeighbours)
{
    const std::string data = (root / "perivox").string();
    EXPECT_EQ(PathUtils::getApplicationName(), "Varen Perivox");
    EXPECT_EQ(PathUtils::getAppDataFolder(), data);
    EXPECT_EQ(modeOf(data), 0700u) << "the data folder holds stores, keys and logs";
    EXPECT_EQ(PathUtils::getInstallerFolder(), data + "/Installer");
    EXPECT_FALSE(fs::exists(data + "/Installer")) << "composed folders are made by whoever writes into them";

    const std::string local = (root / "data").string();
    EXPECT_EQ(PathUtils::getLocalAppDataFolder(), local);
    EXPECT_EQ(PathUtils::getLauncherDataFolder(), local + "/VarenDovraLauncher");
    EXPECT_EQ(PathUtils::getWebView2RuntimeFolder(), local + "/VarenDovraLauncher/WebView2Runtime");
}

TEST_F(PathUtilsTest, DataFolderWithoutOverrideIsTheOrganisationAndProductFolder)
{
    // Without the override the path is built from XDG_DATA_HOME, which still points into the
    // temporary root.
    env.unset(platform::KnownFolders::kDataFolderVariable);
    if (::geteuid() == 0) {
        GTEST_SKIP() << "as root the data folder is under /var/lib, which a test must not create";
    }
    EXPECT_EQ(PathUtils::getAppDataFolder(), (root / "data/Varen/Varen Perivox").string());
}

TEST_F(PathUtilsTest, KnownFoldersAreCreatedByTheFirstQuery)
{
    const std::string documents = (root / "home/Documents").string();
    ASSERT_FALSE(fs::exists(documents));
    EXPECT_EQ(PathUtils::getDocumentsFolder(), documents);
    EXPECT_TRUE(fs::is_directory(documents));

    // Written after the Documents query, yet the next query already follows it. $HOME in the entry
    // is expanded to the test's home.
    root.writeFile("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n");
    EXPECT_EQ(PathUtils::getDownloadsFolder(), (root / "home/Herunterladen").string());
    EXPECT_TRUE(fs::is_directory(root / "home/Herunterladen"));

    EXPECT_EQ(PathUtils::getKnownFolderPath(PathUtils::KnownFolderId::RoamingAppData), (root / "config").string());
}

// A regular file blocks the folder's name, so creating it fails; the caller gets an empty string,
// not an exception.
TEST_F(PathUtilsTest, KnownFolderThatCannotBeCreatedIsEmpty)
{
    root.writeFile("home/Documents", "a file where the folder should be");
    EXPECT_EQ(PathUtils::getDocumentsFolder(), "");
}

TEST(PathUtilsModuleTest, ModuleFolderIsTheExecutablesFolder)
{
    const std::string folder = PathUtils::getModuleFolder();
    EXPECT_EQ(folder, fs::canonical("/proc/self/exe").parent_path().string());
    // Ties the test to the executable's name: it must be built as Utilities_tests.
    EXPECT_TRUE(fs::exists(folder + "/Utilities_tests"));
    EXPECT_EQ(PathUtils::getModuleFolderW(), std::u16string(folder.begin(), folder.end()));
    EXPECT_EQ(PathUtils::getFolderOfModule(), folder);

    // A function of a shared library gives that library's folder.
    const std::string zlibFolder = PathUtils::getFolderOfModule(reinterpret_cast<const void*>(&::zlibVersion));
    EXPECT_FALSE(zlibFolder.empty());
    // Holds only while zlib is linked as a shared library from another folder; linked statically,
    // its functions would belong to the executable.
    EXPECT_NE(zlibFolder, folder);
    // No slash at the end, unless the folder is the root itself.
    EXPECT_EQ(zlibFolder.back() == '/', zlibFolder == "/");
}

} // namespace
