// The built launcher on temporary trees: the old installation moves into the data folder once and
// only whole, and the main program is started from the current directory with nobody waiting.

#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/ProgramRun.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sys/mount.h>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testing_support::ChildProcess;
using testing_support::readWholeFile;
using testing_support::TempDataFolder;

namespace {

namespace fs = std::filesystem;

// Every entry under `folder` by its relative path, with a file's content ("<dir>" for a folder).
std::map<std::string, std::string> treeOf(const fs::path& folder)
{
    std::map<std::string, std::string> tree;
    if (!fs::exists(folder)) {
        return tree;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto relative = fs::relative(entry.path(), folder).string();
        tree[relative] = entry.is_directory() ? "<dir>" : entry.is_regular_file() ? readWholeFile(entry.path()) : "<other>";
    }
    return tree;
}

// A tree as an installation finds it: <root>/install is the current directory, <root>/VarenPerivox
// the old installation beside it, <root>/data the data folder. The stand-in for TessaryApp in the
// current directory says it ran (its process id, folder and arguments) and then waits at a named
// pipe until the test lets it end.
class LauncherTree : public ::testing::Test {
protected:
    LauncherTree()
    {
        fs::create_directories(current);
        ::mkfifo((root / "gate").c_str(), 0600);
        const auto stub = root.writeFile("install/TessaryApp",
                                         "#!/bin/sh\n"
                                         "echo \"$$ $(pwd) $0 $#\" > '" + (root / "ran.tmp").string() + "'\n"
                                         "mv '" + (root / "ran.tmp").string() + "' '" + (root / "ran").string() +
                                             "'\n"
                                         "read line < '" + (root / "gate").string() + "'\n"
                                         // Whole or not at all, as "ran": the test reads it once it exists.
                                         "echo \"$line\" > '" + (root / "finished.tmp").string() + "'\n"
                                         "mv '" + (root / "finished.tmp").string() + "' '" +
                                             (root / "finished").string() + "'\n");
        fs::permissions(stub, fs::perms::owner_all);
    }

    int runLauncher(const fs::path& directory)
    {
        const std::string launcherPath = testing_support::testPath("LAUNCHER_PROGRAM_PATH");
        const std::vector<std::string> environment{"VAREN_PERIVOX_DATA_DIR=" + data.string(), "TMPDIR=" + root.str()};
        std::string program = launcherPath;
        std::vector<std::string> arguments;
        if (runAsUser) {
            program = "/usr/bin/setpriv";
            arguments = {"--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser), "--clear-groups",
                         "--", launcherPath};
        }
        ChildProcess launcher(program, environment, arguments, directory.string());
        EXPECT_TRUE(launcher.started());
        // Its output is not read to the end: the main program holds the same descriptors while it runs.
        return launcher.wait();
    }

    // The main program was started from `directory` as "./TessaryApp" with no arguments, in a
    // session of its own, and still runs after the launcher has ended: nobody waited for it.
    void expectMainProgramRunningFrom(const fs::path& directory)
    {
        ASSERT_TRUE(testing_support::eventually([&] { return fs::exists(root / "ran"); }));
        std::istringstream ran(readWholeFile(root / "ran"));
        pid_t pid = 0;
        std::string folder;
        std::string program;
        int arguments = -1;
        ran >> pid >> folder >> program >> arguments;
        EXPECT_EQ(folder, fs::canonical(directory).string());
        EXPECT_EQ(program, "./TessaryApp");
        EXPECT_EQ(arguments, 0);
        const std::string stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
        const auto fields = stat.substr(stat.rfind(')') + 2);
        std::istringstream parts(fields);
        char state = 0;
        pid_t parent = 0;
        pid_t group = 0;
        pid_t session = 0;
        parts >> state >> parent >> group >> session;
        EXPECT_NE(state, 'Z');
        EXPECT_EQ(session, pid);
        {
            std::ofstream gate(root / "gate");
            gate << "go\n";
        }
        EXPECT_TRUE(testing_support::eventually([&] { return fs::exists(root / "finished"); }));
        EXPECT_EQ(readWholeFile(root / "finished"), "go\n");
    }

    // The launcher runs as the user who starts the program, and root reads every file whatever its
    // mode: as root, the tree is given to a user and the launcher runs as that user.
    void runAsTheUser()
    {
        if (::geteuid() != 0) {
            return;
        }
        if (treeBase().empty()) {
            GTEST_SKIP() << "no temporary folder here lets another user pass (TMPDIR, /tmp, /var/tmp)";
        }
        // The built launcher lies in the checkout, which may be in a folder only root can pass (root's
        // own home): then the user cannot start it at all, and nothing would come of the run.
        const std::string launcherPath = testing_support::testPath("LAUNCHER_PROGRAM_PATH");
        ChildProcess probe("/usr/bin/setpriv",
                           {},
                           {"--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser), "--clear-groups",
                            "--", "/usr/bin/test", "-x", launcherPath},
                           "/");
        ASSERT_TRUE(probe.started());
        if (probe.wait() != 0) {
            GTEST_SKIP() << "user " << kUser << " cannot run the built launcher (" << launcherPath
                         << "): a folder on its way does not let others pass";
        }
        runAsUser = true;
        for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
            ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kUser), 0) << entry.path();
        }
        ASSERT_EQ(::lchown(root.path().c_str(), kUser, kUser), 0);
    }

    // As root the tree may be run by another user: it is made where that user can pass.
    static fs::path treeBase()
    {
        return ::geteuid() == 0 ? testing_support::baseReachableByOtherUsers() : fs::temp_directory_path();
    }

    static constexpr uid_t kUser = 65534;
    TempDataFolder root{treeBase().empty() ? fs::temp_directory_path() : treeBase(), "launcher-tree"};
    fs::path current = root / "install";
    fs::path old = root / "VarenPerivox";
    fs::path data = root / "data";
    bool runAsUser = false;
};

// The names in a folder.
std::set<std::string> entriesOf(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

void writeOldInstallation(const fs::path& old)
{
    fs::create_directories(old / "service" / "logs");
    std::ofstream(old / "settings.db", std::ios::binary) << std::string("SQLite\0data", 11);
    std::ofstream(old / "service" / "logs" / "current_log.txt") << "old log\n";
    fs::create_directories(old / "empty");
}

TEST_F(LauncherTree, WithoutMarkerTouchesNothingAndStartsTheMainProgram)
{
    writeOldInstallation(old);
    fs::create_directories(data);
    std::ofstream(data / "kept.txt") << "kept";
    const auto before = treeOf(root.path());

    EXPECT_EQ(runLauncher(current), 0);

    expectMainProgramRunningFrom(current);
    auto after = treeOf(root.path());
    after.erase("ran");
    after.erase("finished");
    EXPECT_EQ(after, before);
}

TEST_F(LauncherTree, MarkerWithoutOldFolderGoesAndTheDataFolderKeepsItsContent)
{
    std::ofstream(current / "dependencies") << "";
    fs::create_directories(data);
    std::ofstream(data / "kept.txt") << "kept";

    EXPECT_EQ(runLauncher(current), 0);

    EXPECT_FALSE(fs::exists(current / "dependencies"));
    EXPECT_EQ(treeOf(data), (std::map<std::string, std::string>{{"kept.txt", "kept"}}));
    expectMainProgramRunningFrom(current);
}

TEST_F(LauncherTree, MarkerFolderWithoutOldFolderGoesAndAMissingDataFolderIsMade)
{
    fs::create_directories(current / "dependencies" / "inner");

    EXPECT_EQ(runLauncher(current), 0);

    EXPECT_FALSE(fs::exists(current / "dependencies"));
    EXPECT_TRUE(fs::is_directory(data));
    expectMainProgramRunningFrom(current);
}

TEST_F(LauncherTree, MarkerAndOldFolderLeaveAnExactCopyOnce)
{
    writeOldInstallation(old);
    std::ofstream(current / "dependencies") << "";
    fs::create_directories(data / "stale");
    std::ofstream(data / "stale.txt") << "from before";
    const auto oldTree = treeOf(old);
    const auto dataTree = treeOf(data);

    EXPECT_EQ(runLauncher(current), 0);

    EXPECT_EQ(treeOf(data), oldTree);
    // What the data folder held is kept beside it, and nothing else is left there.
    EXPECT_EQ(treeOf(root / "data.replaced"), dataTree);
    EXPECT_EQ(fs::status(data).permissions(), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(current / "dependencies"));
    expectMainProgramRunningFrom(current);
    EXPECT_EQ(entriesOf(root.path()),
              (std::set<std::string>{"data", "data.replaced", "finished", "gate", "install", "ran"}));

    // Done once: a later start with a new old folder beside it moves nothing.
    fs::remove(root / "ran");
    fs::remove(root / "finished");
    writeOldInstallation(old);
    std::ofstream(old / "later.txt") << "later";
    EXPECT_EQ(runLauncher(current), 0);
    EXPECT_EQ(treeOf(data), oldTree);
    EXPECT_TRUE(fs::exists(old / "later.txt"));
    expectMainProgramRunningFrom(current);
}

// A launcher killed during its copy leaves its hidden staging folder beside the data folder; the
// next start removes it before it copies again. Folders of other names are not the launcher's.
TEST_F(LauncherTree, AStagingFolderLeftByAKilledCopyIsGoneAfterTheNextStart)
{
    writeOldInstallation(old);
    std::ofstream(current / "dependencies") << "";
    const auto oldTree = treeOf(old);
    // As the launcher makes it: mode 0700.
    const auto stale = root / ".data.copy-Xk3q9Z";
    fs::create_directories(stale / "service");
    std::ofstream(stale / "settings.db") << "half a copy";
    fs::permissions(stale, fs::perms::owner_all);
    fs::create_directories(root / ".data.copy-mine");
    fs::create_directories(root / ".other.copy-Ab12Cd");
    // A folder of the name that others may read is not what a copy makes.
    fs::create_directories(root / ".data.copy-Open12");
    fs::permissions(root / ".data.copy-Open12", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);

    EXPECT_EQ(runLauncher(current), 0);

    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(treeOf(data), oldTree);
    expectMainProgramRunningFrom(current);
    EXPECT_EQ(entriesOf(root.path()), (std::set<std::string>{".data.copy-Open12", ".data.copy-mine",
                                                             ".other.copy-Ab12Cd", "data", "finished", "gate",
                                                             "install", "ran"}));
}

// A versioned install or a dotfile manager leaves the old folder as a link to the folder that holds
// the data: that folder moves whole, its own links stay links, and it goes with the link after the
// copy. Copying the link as a link failed at every start, and the data never moved.
TEST_F(LauncherTree, AnOldFolderThatIsALinkMovesAsTheFolderItNames)
{
    const fs::path versioned = root / "VarenPerivox-1.2";
    writeOldInstallation(versioned);
    fs::create_symlink("settings.db", versioned / "current.db");
    fs::create_symlink("gone/nowhere.txt", versioned / "dangling");
    fs::create_directory_symlink("VarenPerivox-1.2", old);
    std::ofstream(current / "dependencies") << "";
    const auto oldTree = treeOf(versioned);

    EXPECT_EQ(runLauncher(current), 0);

    EXPECT_FALSE(fs::is_symlink(data));
    EXPECT_EQ(treeOf(data), oldTree);
    ASSERT_TRUE(fs::is_symlink(data / "current.db"));
    EXPECT_EQ(fs::read_symlink(data / "current.db"), "settings.db");
    ASSERT_TRUE(fs::is_symlink(data / "dangling"));
    EXPECT_EQ(fs::read_symlink(data / "dangling"), "gone/nowhere.txt");
    EXPECT_FALSE(fs::exists(fs::symlink_status(old)));
    EXPECT_FALSE(fs::exists(versioned));
    EXPECT_FALSE(fs::exists(current / "dependencies"));
    expectMainProgramRunningFrom(current);
    EXPECT_EQ(entriesOf(root.path()), (std::set<std::string>{"data", "finished", "gate", "install", "ran"}));
}

// An old folder whose link leads to the data folder, into it, or around the current directory is
// not moved: its copy would replace what it is copied from, and its removal would take the data or
// the programs. Everything stays as it was, and the main program starts.
TEST_F(LauncherTree, AnOldFolderLinkedAroundTheDataOrTheProgramsIsNotMoved)
{
    struct Case {
        const char* name;
        const char* target;
    };
    const Case cases[] = {
        {"the data folder", "data"},
        {"a folder in the data folder", "data/service"},
        {"the current directory", "install"},
        {"the folder that holds both", "."},
    };
    fs::create_directories(data / "service");
    std::ofstream(data / "settings.db") << "current store";
    std::ofstream(current / "dependencies") << "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directory_symlink(c.target, old);
        const auto dataTree = treeOf(data);
        const auto currentTree = treeOf(current);
        const auto rootEntries = entriesOf(root.path());

        EXPECT_EQ(runLauncher(current), 0);

        EXPECT_EQ(treeOf(data), dataTree);
        EXPECT_EQ(treeOf(current), currentTree);
        EXPECT_TRUE(fs::is_symlink(old));
        expectMainProgramRunningFrom(current);
        fs::remove(root / "ran");
        fs::remove(root / "finished");
        EXPECT_EQ(entriesOf(root.path()), rootEntries);
        fs::remove(old);
    }
}

// Symbolic links in the old folder move as links, also one whose target is gone: following them
// failed the copy at every start, and copied what was not the folder's.
TEST_F(LauncherTree, LinksInTheOldFolderMoveAsLinksAlsoDanglingOnes)
{
    writeOldInstallation(old);
    fs::create_symlink("settings.db", old / "current.db");
    fs::create_symlink("gone/nowhere.txt", old / "dangling");
    fs::create_directory_symlink("/etc", old / "outside");
    std::ofstream(current / "dependencies") << "";

    EXPECT_EQ(runLauncher(current), 0);

    EXPECT_FALSE(fs::exists(old));
    ASSERT_TRUE(fs::is_symlink(data / "current.db"));
    EXPECT_EQ(fs::read_symlink(data / "current.db"), "settings.db");
    ASSERT_TRUE(fs::is_symlink(data / "dangling"));
    EXPECT_EQ(fs::read_symlink(data / "dangling"), "gone/nowhere.txt");
    ASSERT_TRUE(fs::is_symlink(data / "outside"));
    EXPECT_EQ(fs::read_symlink(data / "outside"), "/etc");
    EXPECT_EQ(readWholeFile(data / "current.db"), std::string("SQLite\0data", 11));
    expectMainProgramRunningFrom(current);
}

// How a copy of the old folder can fail part-way: something in it that cannot be copied, or no
// room left where the data folder is.
enum class CopyFailure { NamedPipe, UnreadableFile, DiskFull };

class FailedCopy : public LauncherTree, public ::testing::WithParamInterface<CopyFailure> {
protected:
    // The entry of the old folder that makes the copy fail; `data` is moved onto a small file
    // system of its own for a full disk.
    std::string spoilOldFolder()
    {
        switch (GetParam()) {
        case CopyFailure::NamedPipe:
            EXPECT_EQ(::mkfifo((old / "pipe").c_str(), 0600), 0);
            return "pipe";
        case CopyFailure::UnreadableFile:
            std::ofstream(old / "unreadable") << "secret";
            fs::permissions(old / "unreadable", fs::perms::none);
            return "unreadable";
        case CopyFailure::DiskFull:
            std::ofstream(old / "large.bin", std::ios::binary) << std::string(1 << 20, 'x');
            return "large.bin";
        }
        return {};
    }

    ~FailedCopy() override
    {
        if (mounted) {
            ::umount2(disk.c_str(), MNT_DETACH);
        }
    }

    fs::path disk = root / "disk";
    bool mounted = false;
};

// Every failing start leaves the data folder as it was, byte for byte, and the old folder and the
// marker for the next start, also when the program wrote more data in between; once the old folder
// can be copied, the data folder holds exactly its copy and what it held is kept beside it.
TEST_P(FailedCopy, LeavesTheDataFolderAsItWasUntilACopySucceeds)
{
    // The data folder's own parent, where the copy is made and the replaced folder kept.
    data = root / "share" / "data";
    if (GetParam() == CopyFailure::DiskFull) {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "a full disk is made with a small file system mounted, which needs root";
        }
        fs::create_directories(disk);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
            // Root in a container may still be denied mounts (no CAP_SYS_ADMIN); anything else is a fault.
            ASSERT_EQ(errno, EPERM) << std::strerror(errno);
            GTEST_SKIP() << "a full disk is made with a small file system mounted, and mounts are not permitted here";
        }
        mounted = true;
        data = disk / "data";
    }
    writeOldInstallation(old);
    const std::string spoiler = spoilOldFolder();
    std::ofstream(current / "dependencies") << "";
    fs::create_directories(data / "service" / "logs");
    std::ofstream(data / "settings.db", std::ios::binary) << std::string("newer\0store", 11);
    std::ofstream(data / "service" / "logs" / "current_log.txt") << "written since\n";
    runAsTheUser();
    if (IsSkipped()) {
        return;
    }
    const auto oldTree = treeOf(old);
    auto dataTree = treeOf(data);
    const auto besideData = entriesOf(data.parent_path());

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 1));
        EXPECT_EQ(runLauncher(current), 0);

        EXPECT_EQ(treeOf(data), dataTree);
        EXPECT_EQ(entriesOf(data.parent_path()), besideData) << "nothing of the copy is left";
        EXPECT_EQ(treeOf(old), oldTree);
        EXPECT_TRUE(fs::exists(current / "dependencies"));
        expectMainProgramRunningFrom(current);
        fs::remove(root / "ran");
        fs::remove(root / "finished");

        // The program ran on the data folder meanwhile.
        std::ofstream(data / ("after-start-" + std::to_string(start))) << "kept " << start;
        dataTree = treeOf(data);
    }

    fs::remove(old / spoiler);
    auto copied = treeOf(old);
    EXPECT_EQ(runLauncher(current), 0);
    EXPECT_EQ(treeOf(data), copied);
    EXPECT_EQ(treeOf(data.parent_path() / "data.replaced"), dataTree);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(current / "dependencies"));
    expectMainProgramRunningFrom(current);
}

INSTANTIATE_TEST_SUITE_P(Causes, FailedCopy,
                         ::testing::Values(CopyFailure::NamedPipe, CopyFailure::UnreadableFile, CopyFailure::DiskFull),
                         [](const ::testing::TestParamInfo<CopyFailure>& info) {
                             switch (info.param) {
                             case CopyFailure::NamedPipe:
                                 return std::string("NamedPipe");
                             case CopyFailure::UnreadableFile:
                                 return std::string("UnreadableFile");
                             case CopyFailure::DiskFull:
                                 return std::string("DiskFull");
                             }
                             return std::string();
                         });

// The names are taken from the current directory, wherever the launcher itself lies.
TEST_F(LauncherTree, WorksFromTheCurrentDirectoryNotItsOwnFolder)
{
    const fs::path other = root / "other" / "install";
    fs::create_directories(other);
    fs::copy_file(current / "TessaryApp", other / "TessaryApp");
    fs::remove(current / "TessaryApp");
    std::ofstream(other / "dependencies") << "";
    writeOldInstallation(root / "other" / "VarenPerivox");
    writeOldInstallation(old);
    std::ofstream(current / "dependencies") << "";

    EXPECT_EQ(runLauncher(other), 0);

    EXPECT_FALSE(fs::exists(other / "dependencies"));
    EXPECT_FALSE(fs::exists(root / "other" / "VarenPerivox"));
    EXPECT_TRUE(fs::exists(current / "dependencies"));
    EXPECT_TRUE(fs::exists(old));
    EXPECT_EQ(treeOf(data), treeOf(old));
    expectMainProgramRunningFrom(other);
}

TEST(LauncherLinks, NoQt)
{
    const auto needed = testing_support::neededLibraries(testing_support::testPath("LAUNCHER_PROGRAM_PATH"));
    ASSERT_FALSE(needed.empty());
    for (const auto& name : needed) {
        EXPECT_EQ(name.find("Qt"), std::string::npos) << name;
    }
}

} // namespace
