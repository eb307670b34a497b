// Starting programs: argument vectors reach the child whole, bare names come only from the system
// folders, elevation goes through the helper, and every start says in the log how it went.

#include "platform/process_launcher.h"

#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <csignal>
#include <sys/wait.h>

using platform::ProcessKind;
using platform::ProcessLauncher;
using testing_support::TempDataFolder;

namespace {

struct LogLine {
    ProcessLauncher::Level level;
    std::string text;
};

// A script that writes each of its arguments on a line of `out`.
std::filesystem::path writeRecorder(const TempDataFolder& folder, const std::string& name, const std::string& out)
{
    // The redirection covers the whole loop, so the shell creates `out` even when the script gets
    // no arguments. A missing file therefore means the script never ran, which later tests rely
    // on. The path sits between single quotes in the script, so it must not contain one itself.
    const auto path = folder.writeFile(name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                 out + "'\n");
    // Without the execute bit the launch would fail with EACCES, as the `setup.exe` case below
    // shows.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// A missing file gives an empty vector, not an error. An argument with a line break in it would
// come back as two entries, so the tests pass none.
std::vector<std::string> readLines(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// gtest builds a new fixture for each test, so the folder and the log start fresh. Launchers made
// here append to `log` through a captured `this`: they must not outlive the fixture, and two of
// them in one test share the log.
class ProcessLauncherTest : public ::testing::Test {
protected:
    // `systemFolders` is the whole search list for bare names, the helper's own name included.
    // With an empty list only programs given by path can start.
    ProcessLauncher launcher(std::vector<std::filesystem::path> systemFolders, std::string helper = "pkexec")
    {
        ProcessLauncher::Options options;
        options.systemFolders = std::move(systemFolders);
        options.elevationHelper = std::move(helper);
        return ProcessLauncher([this](ProcessLauncher::Level level, const std::string& text) {
            log.push_back({level, text});
        }, options);
    }

    TempDataFolder folder{"launcher"};
    std::vector<LogLine> log;
};

TEST_F(ProcessLauncherTest, PassesEveryArgumentWholeAndLogsTheStart)
{
    const auto out = folder / "args.txt";
    const auto program = writeRecorder(folder, "Varen Perivox/setup tool", out.string());
    auto launch = launcher({});
    // Had a shell come between, it would split the third element at its blanks and its semicolon
    // and replace the last one with the output of `id`.
    const std::vector<std::string> argv{program.string(), "/S", "/RunningMode=a b; rm -rf x", "$(id)"};

    auto process = launch.launch(argv, ProcessKind::SystemAll);

    ASSERT_NE(process, nullptr);
    // `wait()` gives the raw wait status, so the exit code has to be unpacked with the macros. It
    // also has to come before `readLines`, since the child writes the file while the test runs on.
    const int status = process->wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readLines(out), (std::vector<std::string>{"/S", "/RunningMode=a b; rm -rf x", "$(id)"}));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].level, ProcessLauncher::Level::Info);
    // Only elements with a blank are quoted here: the program path and the `/RunningMode`
    // argument. `/S` and `$(id)` stay bare.
    EXPECT_EQ(log[0].text, "Attempting to launch system_all process. CommandLine: \"" + program.string() +
                               "\" /S \"/RunningMode=a b; rm -rf x\" $(id)");
    EXPECT_EQ(log[1].level, ProcessLauncher::Level::Info);
    EXPECT_EQ(log[1].text, "Successfully launched system_all process. PID = " + std::to_string(process->pid()));
}

TEST_F(ProcessLauncherTest, FindsBareNamesOnlyInTheSystemFolders)
{
    const auto out = folder / "ran.txt";
    writeRecorder(folder, "user-bin/installer-tool", out.string());
    writeRecorder(folder, "system/present-tool", (folder / "system-ran.txt").string());
    testing_support::ScopedEnvironment environment;
    // PATH leads straight to a runnable `installer-tool`, so a launcher that searched it would
    // find the program and create `ran.txt`.
    environment.set("PATH", (folder / "user-bin").string());
    auto launch = launcher({folder / "system"});

    EXPECT_EQ(launch.resolve("installer-tool"), "");
    EXPECT_EQ(launch.launch({"installer-tool", "x"}, ProcessKind::SystemAll), nullptr);
    EXPECT_FALSE(std::filesystem::exists(out));
    // `resolve` logs nothing: both lines come from `launch`, first the attempt and then the error.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].level, ProcessLauncher::Level::Error);
    EXPECT_EQ(log[1].text, "Failed to launch system_all process. Error code = " + std::to_string(ENOENT));

    // The counterpart to the failure above: the same launcher does start a bare name that its
    // system folder holds.
    auto process = launch.launch({"present-tool", "y"}, ProcessKind::SystemAll);
    ASSERT_NE(process, nullptr);
    process->wait();
    EXPECT_EQ(readLines(folder / "system-ran.txt"), std::vector<std::string>{"y"});
}

TEST_F(ProcessLauncherTest, ReportsAProgramThatCannotRunAsAFailure)
{
    // A downloaded file without the execute bit, and one that is no program at all.
    const auto plain = folder.writeFile("setup.exe", "MZ\x90\x00 not a program here");
    std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // This file may be executed but has no format the kernel knows. `execvp` would hand such a
    // file to a shell; the expected ENOEXEC shows that no such retry takes place.
    const auto noFormat = folder.writeFile("other.exe", "MZ\x90\x00 not a program here");
    std::filesystem::permissions(noFormat, std::filesystem::perms::owner_all);
    auto launch = launcher({});

    // Each case fails for its own reason, and the log must carry that errno. An empty vector names
    // no program and gives EINVAL, but still logs the attempt first.
    const struct {
        std::vector<std::string> argv;
        int error;
    } cases[] = {
        {{plain.string(), "/S"}, EACCES},
        {{noFormat.string(), "/S"}, ENOEXEC},
        {{(folder / "missing.exe").string()}, ENOENT},
        {{}, EINVAL},
    };
    for (const auto& c : cases) {
        // The log grows across launches, so without clearing it `log[1]` would still be the first
        // case's error.
        log.clear();
        EXPECT_EQ(launch.launch(c.argv, ProcessKind::SystemAll), nullptr);
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1].text, "Failed to launch system_all process. Error code = " + std::to_string(c.error));
    }
}

TEST_F(ProcessLauncherTest, ElevatesThroughTheHelperWithTheResolvedProgram)
{
    const auto out = folder / "helper.txt";
    writeRecorder(folder, "system/pkexec", out.string());
    writeRecorder(folder, "system/msiexec", (folder / "unused.txt").string());
    auto launch = launcher({folder / "system"});

    auto process = launch.launch({"msiexec", "/i", "/home/u/Varen Perivox/a.msi", "/qn"}, ProcessKind::SystemAll,
                                 true);

    ASSERT_NE(process, nullptr);
    process->wait();
    // The bare `msiexec` has become its full path before the helper sees it, so the choice of
    // program is not left to the helper's own search.
    EXPECT_EQ(readLines(out), (std::vector<std::string>{(folder / "system/msiexec").string(), "/i",
                                                        "/home/u/Varen Perivox/a.msi", "/qn"}));
}

TEST_F(ProcessLauncherTest, ElevationWithoutHelperOrProgramStartsNothing)
{
    writeRecorder(folder, "system/pkexec", (folder / "helper.txt").string());
    writeRecorder(folder, "only/msiexec", (folder / "msi.txt").string());

    // The first launcher finds the program but no helper, the second the helper but no program.
    // Either gap must stop the launch, without falling back to an unelevated start.
    EXPECT_EQ(launcher({folder / "only"}).launch({"msiexec", "/i"}, ProcessKind::SystemAll, true), nullptr);
    EXPECT_EQ(launcher({folder / "system"}).launch({"msiexec", "/i"}, ProcessKind::SystemAll, true), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder / "helper.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder / "msi.txt"));
}

TEST_F(ProcessLauncherTest, CapturesTheOutputAndExitCodeOfAProgramRunToItsEnd)
{
    // `read` succeeds only if standard input holds a line, so a `read:` line in the output would
    // reveal input that is not empty.
    const auto program = folder.writeFile("system/reporter", "#!/bin/sh\n"
                                                               "printf 'LoadState=%s\\n' \"$1\"\n"
                                                               "read line && echo \"read: $line\"\n"
                                                               "echo 'to the error stream' >&2\n"
                                                               "exit 3\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    testing_support::ScopedEnvironment environment;
    environment.set("PATH", (folder / "system").string());
    auto bare = launcher({});
    // Bare names come from the system folders here as well, never from PATH.
    EXPECT_EQ(bare.runCaptured({"reporter", "x"}).status, -1);

    auto launch = launcher({folder / "system"});
    const auto captured = launch.runCaptured({"reporter", "loaded; $(id)"});

    EXPECT_EQ(captured.status, 3);
    // Standard input is empty, standard error is not mixed in.
    EXPECT_EQ(captured.output, "LoadState=loaded; $(id)\n");
    // Unlike `launch`, `runCaptured` writes no log line, not even for the failed lookup above.
    EXPECT_TRUE(log.empty());

    const auto killed = folder.writeFile("system/killed", "#!/bin/sh\necho partial\nkill -TERM $$\n");
    std::filesystem::permissions(killed, std::filesystem::perms::owner_all);
    const auto ended = launch.runCaptured({"killed"});
    // A program ended by a signal reports 128 plus the signal number, as shells do: SIGTERM is 15,
    // so 143. What it printed before that is kept.
    EXPECT_EQ(ended.status, 128 + SIGTERM);
    EXPECT_EQ(ended.output, "partial\n");
}

TEST(ProcessLauncherCommandLine, QuotesOnlyWhereAReaderNeedsIt)
{
    // An empty argument becomes `""`, or it would vanish from the text. In the last case the inner
    // quotes get a backslash and the trailing backslash is doubled, since a single one would
    // escape the closing quote.
    const struct {
        std::vector<std::string> argv;
        std::string text;
    } cases[] = {
        {{"/a/b", "/S"}, "/a/b /S"},
        {{"/a b/c", ""}, "\"/a b/c\" \"\""},
        {{"say \"hi\"\\"}, "\"say \\\"hi\\\"\\\\\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProcessLauncher::commandLineText(c.argv), c.text);
    }
}

} // namespace
