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
        ChildProcess launcher(testing_support::testPath("LAUNCHER_PROGRAM_PATH"),
                              {"VAREN_PERIVOX_DATA_DIR=" + (root / "data").string(), "TMPDIR=" + root.str()}, {},
                              directory.string());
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

    TempDataFolder root{"launcher-tree"};
    fs::path current = root / "install";
    fs::path old = root / "VarenPerivox";
    fs::path data = root / "data";
};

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

    EXPECT_EQ(runLauncher(current), 0);

    EXPECT_EQ(treeOf(data), oldTree);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(current / "dependencies"));
    expectMainProgramRunningFrom(current);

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

TEST_F(LauncherTree, ACopyThatFailsKeepsTheOldFolderAndTheMarkerForTheNextStart)
{
    writeOldInstallation(old);
    if (::geteuid() == 0) {
        // Root reads a file whatever its mode; a named pipe is an entry the copy cannot take either.
        ASSERT_EQ(::mkfifo((old / "unreadable").c_str(), 0600), 0);
    } else {
        std::ofstream(old / "unreadable") << "secret";
        fs::permissions(old / "unreadable", fs::perms::none);
    }
    std::ofstream(current / "dependencies") << "";
    const auto oldTree = treeOf(old);

    EXPECT_EQ(runLauncher(current), 0);

    EXPECT_EQ(treeOf(old), oldTree);
    EXPECT_TRUE(fs::exists(current / "dependencies"));
    expectMainProgramRunningFrom(current);
    fs::permissions(old / "unreadable", fs::perms::owner_all);
}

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
