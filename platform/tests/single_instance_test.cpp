// One copy per user: the lock, the bring-to-front requests and who may send them.

#include "platform/single_instance.h"

#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::SingleInstance;
using testing_support::TempDataFolder;

namespace {

using Role = SingleInstance::Role;

// Runs `body` in a child process and answers its exit code (-1 when it did not exit normally).
template <typename Body>
int inChild(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, FirstHoldsTheLockUntilItGoesAndLaterStartsAreSecond)
{
    TempDataFolder folder{"single-instance"};
    auto first = std::make_unique<SingleInstance>("App", folder.str());
    ASSERT_EQ(first->acquire(), Role::First);
    EXPECT_GE(first->requestSocket(), 0);
    EXPECT_EQ(std::filesystem::status(first->socketPath()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Another process, as a later start of the program is.
    EXPECT_EQ(inChild([&] { return SingleInstance("App", folder.str()).acquire() == Role::Second ? 0 : 1; }), 0);
    // flock belongs to the open file, so a second object of the same process is refused as well.
    SingleInstance again("App", folder.str());
    EXPECT_EQ(again.acquire(), Role::Second);

    first.reset();
    EXPECT_EQ(again.acquire(), Role::First);
}

TEST(SingleInstance, PendingRequestsAreTakenTogetherAndOnlyOnce)
{
    TempDataFolder folder{"single-instance"};
    SingleInstance first("App", folder.str());
    ASSERT_EQ(first.acquire(), Role::First);
    EXPECT_EQ(first.takePendingRequests(), 0);

    SingleInstance second("App", folder.str());
    ASSERT_EQ(second.acquire(), Role::Second);
    EXPECT_TRUE(second.requestBringToFront());
    EXPECT_TRUE(second.requestBringToFront());
    EXPECT_EQ(first.takePendingRequests(), 2);
    EXPECT_EQ(first.takePendingRequests(), 0);
}

TEST(SingleInstance, LeftOverSocketOfAnEndedRunIsReplaced)
{
    TempDataFolder folder{"single-instance"};
    folder.writeFile("App.sock", "stale");
    SingleInstance first("App", folder.str());
    ASSERT_EQ(first.acquire(), Role::First);
    EXPECT_TRUE(SingleInstance("App", folder.str()).requestBringToFront());
    EXPECT_EQ(first.takePendingRequests(), 1);
}

TEST(SingleInstance, NobodyListeningAndNoFolderAreReportedNotAssumed)
{
    TempDataFolder folder{"single-instance"};
    EXPECT_FALSE(SingleInstance("App", folder.str()).requestBringToFront());
    SingleInstance noFolder("App", "");
    EXPECT_EQ(noFolder.acquire(), Role::Failed);
    EXPECT_EQ(noFolder.requestSocket(), -1);
    EXPECT_EQ(noFolder.takePendingRequests(), 0);
    SingleInstance missing("App", (folder / "absent").string());
    EXPECT_EQ(missing.acquire(), Role::Failed);
}

TEST(SingleInstance, RequestOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    TempDataFolder folder{"single-instance"};
    SingleInstance first("App", folder.str());
    ASSERT_EQ(first.acquire(), Role::First);
    // Opened up only so that the other user can reach the socket at all; the peer check must
    // still turn it away.
    ::chmod(folder.str().c_str(), 0755);
    ::chmod(first.socketPath().c_str(), 0666);

    const int sent = inChild([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            return 2;
        }
        return SingleInstance("App", folder.str()).requestBringToFront() ? 0 : 1;
    });
    ASSERT_EQ(sent, 0);
    EXPECT_EQ(first.takePendingRequests(), 0);
    EXPECT_TRUE(first.requestBringToFront());
    EXPECT_EQ(first.takePendingRequests(), 1);
}

class RuntimeFolder : public ::testing::Test {
protected:
    RuntimeFolder()
    {
        environment.unset("XDG_RUNTIME_DIR");
        environment.set("TMPDIR", tmp.str());
    }
    std::string ownFolder() const { return (tmp / ("varen-perivox-" + std::to_string(::geteuid()))).string(); }

    TempDataFolder tmp{"runtime-folder"};
    testing_support::ScopedEnvironment environment;
};

TEST_F(RuntimeFolder, XdgRuntimeDirWins)
{
    environment.set("XDG_RUNTIME_DIR", "/run/user/1234");
    EXPECT_EQ(SingleInstance::runtimeFolder(), "/run/user/1234");
}

TEST_F(RuntimeFolder, PerUserFolderIsMadePrivate)
{
    EXPECT_EQ(SingleInstance::runtimeFolder(), ownFolder());
    struct stat info {};
    ASSERT_EQ(::lstat(ownFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(SingleInstance::runtimeFolder(), ownFolder());
}

TEST_F(RuntimeFolder, FolderOthersCanEnterOrALinkIsRefused)
{
    ASSERT_EQ(::mkdir(ownFolder().c_str(), 0755), 0);
    ::chmod(ownFolder().c_str(), 0755);
    EXPECT_EQ(SingleInstance::runtimeFolder(), "");
    ASSERT_EQ(::rmdir(ownFolder().c_str()), 0);

    const std::string target = (tmp / "elsewhere").string();
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), ownFolder().c_str()), 0);
    EXPECT_EQ(SingleInstance::runtimeFolder(), "");
    EXPECT_EQ(SingleInstance("App", SingleInstance::runtimeFolder()).acquire(), SingleInstance::Role::Failed);
}

} // namespace
