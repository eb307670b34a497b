// The built program itself, started offscreen on temporary folders as CI starts it.

#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::set<std::string> filesUnder(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    if (!std::filesystem::exists(folder)) {
        return names;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.insert(entry.path().string());
    }
    return names;
}

// One run of TessaryApp with its standard error in a pipe.
class Program {
public:
    explicit Program(const testing_support::TempDataFolder& folder)
    {
        std::vector<std::string> environment = {
            "QT_QPA_PLATFORM=offscreen",
            "QT_QUICK_BACKEND=software",
            "HOME=" + folder.str(),
            "XDG_CONFIG_HOME=" + (folder / "config").string(),
            "XDG_RUNTIME_DIR=" + (folder / "run").string(),
            "VAREN_PERIVOX_DATA_DIR=" + (folder / "data").string(),
            "TMPDIR=" + folder.str(),
            // A killed run cannot report leaks; the leak check belongs to the in-process tests.
            "ASAN_OPTIONS=detect_leaks=0",
        };
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.rfind("PATH=", 0) == 0 || text.rfind("LD_LIBRARY_PATH=", 0) == 0) {
                environment.push_back(text);
            }
        }
        std::vector<char*> envp;
        for (auto& text : environment) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);

        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        char path[] = TESSARY_APP_PATH;
        char* argv[] = {path, nullptr};
        if (::posix_spawn(&mPid, path, &actions, nullptr, argv, envp.data()) != 0) {
            mPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        mOutput = pipeFds[0];
    }
    ~Program()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
        if (mOutput >= 0) {
            ::close(mOutput);
        }
    }

    // Reads the output until `text` shows up or the output ends; the deadline only guards a hang.
    bool waitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        const auto deadline = Clock::now() + limit;
        while (mText.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd wait{mOutput, POLLIN, 0};
            if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t n = ::read(mOutput, buffer, sizeof(buffer));
            if (n <= 0) {
                return false;
            }
            mText.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    // The exit code, or 128 + the signal that ended it.
    int wait()
    {
        int status = 0;
        ::waitpid(mPid, &status, 0);
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string readRest()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(mOutput, buffer, sizeof(buffer))) > 0) {
            mText.append(buffer, static_cast<size_t>(n));
        }
        return mText;
    }
    void terminate() { ::kill(mPid, SIGTERM); }
    bool started() const { return mPid > 0; }
    const std::string& output() const { return mText; }

private:
    pid_t mPid = -1;
    int mOutput = -1;
    std::string mText;
};

TEST(Program, StartsOffscreenDrawsItsWindowAndASecondStartHandsOverAndEnds)
{
    testing_support::TempDataFolder folder{"program"};
    std::filesystem::create_directories(folder / "run");
    std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
    Program first(folder);
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.waitForOutput("Main window first frame")) << first.output();
    EXPECT_EQ(first.output().find("failed to load"), std::string::npos) << first.output();
    EXPECT_FALSE(std::filesystem::is_empty(folder / "data"));
    EXPECT_TRUE(std::filesystem::exists(folder / "run" / "TessaryApp.lock"));

    const auto before = filesUnder(folder / "data");
    const auto configBefore = filesUnder(folder / "config");
    Program second(folder);
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(second.readRest(), "");
    EXPECT_EQ(filesUnder(folder / "config"), configBefore);
    EXPECT_EQ(filesUnder(folder / "data"), before);

    first.terminate();
    EXPECT_EQ(first.wait(), 128 + SIGTERM);
    // The lock went with the process: a new start is a first copy again.
    Program third(folder);
    ASSERT_TRUE(third.waitForOutput("Main window first frame")) << third.output();
}

} // namespace
