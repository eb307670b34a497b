// One copy per user: the lock, the bring-to-front requests and who may send them.

#include "platform/single_instance.h"

#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include <cstdio>
#include <filesystem>
#include <vector>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::SingleInstance;
using testing_support::TempDataFolder;

namespace {

using Role = SingleInstance::Role;

using testing_support::runInForkedChild;

TEST(SingleInstance, FirstHoldsTheLockUntilItGoesAndLaterStartsAreSecond)
{
    // `first` is on the heap so that the test can end its life halfway through, while the folder
    // and the second object live on.
    TempDataFolder folder{"single-instance"};
    auto first = std::make_unique<SingleInstance>("App", folder.str());
    ASSERT_EQ(first->acquire(), Role::First);
    EXPECT_GE(first->requestSocket(), 0);
    // Masked to the nine permission bits, the socket must be exactly 0600: any group or other bit
    // fails the comparison, and so does a missing owner bit.
    EXPECT_EQ(std::filesystem::status(first->socketPath()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Another process, as a later start of the program is.
    EXPECT_EQ(runInForkedChild([&] { return SingleInstance("App", folder.str()).acquire() == Role::Second ? 0 : 1; }), 0);
    // flock belongs to the open file, so a second object of the same process is refused as well.
    SingleInstance again("App", folder.str());
    EXPECT_EQ(again.acquire(), Role::Second);

    // Destroying the holder gives the lock back. The same `again` object that was told Second may
    // simply call acquire() once more, so Second is an answer for that moment and not a final
    // state.
    first.reset();
    EXPECT_EQ(again.acquire(), Role::First);
}

TEST(SingleInstance, PendingRequestsAreTakenTogetherAndOnlyOnce)
{
    TempDataFolder folder{"single-instance"};
    SingleInstance first("App", folder.str());
    ASSERT_EQ(first.acquire(), Role::First);
    // With nothing queued the call has to return 0 at once; a blocking accept here would hang the
    // test.
    EXPECT_EQ(first.takePendingRequests(), 0);

    SingleInstance second("App", folder.str());
    ASSERT_EQ(second.acquire(), Role::Second);
    // Both requests are queued on the first object's socket before it looks, which needs no
    // thread: a Unix socket connection completes as soon as it enters the backlog. One take then
    // counts 2 and leaves the queue empty for the next.
    EXPECT_TRUE(second.requestBringToFront());
    EXPECT_TRUE(second.requestBringToFront());
    EXPECT_EQ(first.takePendingRequests(), 2);
    EXPECT_EQ(first.takePendingRequests(), 0);
}

TEST(SingleInstance, LeftOverSocketOfAnEndedRunIsReplaced)
{
    TempDataFolder folder{"single-instance"};
    // A plain file stands in for the old socket. bind() fails on any existing path, whatever its
    // type, so acquire() can only become First with a working socket if it clears the name
    // beforehand.
    folder.writeFile("App.sock", "stale");
    SingleInstance first("App", folder.str());
    ASSERT_EQ(first.acquire(), Role::First);
    // The sender never calls acquire(): asking needs only the folder and the name, not a role. The
    // count of 1 below shows that the request reached the new socket.
    EXPECT_TRUE(SingleInstance("App", folder.str()).requestBringToFront());
    EXPECT_EQ(first.takePendingRequests(), 1);
}

TEST(SingleInstance, NobodyListeningAndNoFolderAreReportedNotAssumed)
{
    TempDataFolder folder{"single-instance"};
    // The folder is there but holds no socket, so the request has nothing to connect to and must
    // say so.
    EXPECT_FALSE(SingleInstance("App", folder.str()).requestBringToFront());
    SingleInstance noFolder("App", "");
    EXPECT_EQ(noFolder.acquire(), Role::Failed);
    // After a failed acquire() the object stays usable: the descriptor reads -1 and taking
    // requests yields 0 instead of working on an invalid socket.
    EXPECT_EQ(noFolder.requestSocket(), -1);
    EXPECT_EQ(noFolder.takePendingRequests(), 0);
    SingleInstance missing("App", (folder / "absent").string());
    EXPECT_EQ(missing.acquire(), Role::Failed);
}

// A connection to `path` made the plain way, without the sender's own checks; false when refused.
bool rawRequest(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path is a fixed array; snprintf bounds the copy and always ends it with a zero byte.
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    const char request = 1;
    // True means only that the connection was queued and the byte handed over, not that the
    // listener accepted or counted it. MSG_NOSIGNAL turns a peer that has already closed into a
    // failed send, where SIGPIPE would end the process.
    const bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                      ::send(fd, &request, 1, MSG_NOSIGNAL) == 1;
    ::close(fd);
    return sent;
}

// A listening socket at `path`, as a running copy's, with the backlog given.
int listenAt(const std::string& path, int backlog)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    // bind() creates the file at `path` and fails if the name is taken, so callers need a fresh
    // folder. The caller owns the descriptor returned; on failure it is closed here and -1 comes
    // back.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(SingleInstance, RequestOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    // Every folder above the socket must let the other user through. Otherwise connect() would
    // fail on the path and the peer check would never be reached.
    const auto reachable = testing_support::baseReachableByOtherUsers();
    if (reachable.empty()) {
        GTEST_SKIP() << "no temporary folder here lets another user pass (TMPDIR, /tmp, /var/tmp)";
    }
    TempDataFolder folder{reachable, "single-instance"};
    SingleInstance first("App", folder.str());
    ASSERT_EQ(first.acquire(), Role::First);
    // Opened up only so that the other user can reach the socket at all; the peer check must
    // still turn it away.
    ::chmod(folder.str().c_str(), 0755);
    ::chmod(first.socketPath().c_str(), 0666);

    // The child's exit code tells the cases apart: 0 request sent, 1 connection or send failed, 2
    // could not change user. The group goes first, because after setuid the process no longer has
    // the right to change it.
    const int sent = runInForkedChild([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            return 2;
        }
        return rawRequest(first.socketPath()) ? 0 : 1;
    });
    // Without this the next check would prove nothing: zero requests must come from a refusal, not
    // from a connection that never arrived.
    ASSERT_EQ(sent, 0);
    EXPECT_EQ(first.takePendingRequests(), 0);
    // A request of our own still counts afterwards, and as 1, so the refused connection neither
    // blocks the queue nor is counted late.
    EXPECT_TRUE(first.requestBringToFront());
    EXPECT_EQ(first.takePendingRequests(), 1);
}

TEST(SingleInstance, ListenerOfAnotherUserIsNotAsked)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    const auto reachable = testing_support::baseReachableByOtherUsers();
    if (reachable.empty()) {
        GTEST_SKIP() << "no temporary folder here lets another user pass (TMPDIR, /tmp, /var/tmp)";
    }
    TempDataFolder folder{reachable, "single-instance"};
    ::chmod(folder.str().c_str(), 0777);
    const std::string path = folder.str() + "/App.sock";
    // Two pipes keep the processes in step: on `ready` the child says whether it listens, on
    // `done` the test says that the request is over. Both are made before fork() so that each side
    // inherits them.
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        // _exit leaves the child without running the test framework's or the parent's cleanup,
        // such as removal of the temporary folder. Group before user, as root's rights are needed
        // for both.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const int listener = listenAt(path, 4);
        ::chmod(path.c_str(), 0666);
        const char up = listener >= 0 ? 1 : 0;
        [[maybe_unused]] auto written = ::write(ready[1], &up, 1);
        if (listener < 0) {
            ::_exit(3); // the test stops at its check of `up`: nobody would tell this child to go on
        }
        // The test's word, or its end (the pipe closes when it stops early): never an untimed wait.
        pollfd told{done[0], POLLIN, 0};
        if (::poll(&told, 1, 30000) != 1) {
            ::_exit(4);
        }
        // Whatever the request did is done once the test speaks: a connection it made is queued.
        // None at all (refused before connecting) is as good as one that carries nothing.
        pollfd queued{listener, POLLIN, 0};
        // A timeout of 0 only looks at what is queued already. Waiting is not needed, since the
        // test speaks after requestBringToFront has returned.
        if (::poll(&queued, 1, 0) == 0) {
            ::_exit(0);
        }
        // The connection is non-blocking, so recv gives 0 when the sender closed without a byte
        // and -1 when nothing was sent. Either passes with exit code 0; a received byte means the
        // other user's listener was asked, and gives 1.
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        char byte = 0;
        ::_exit(connection >= 0 && ::recv(connection, &byte, 1, MSG_DONTWAIT) <= 0 ? 0 : 1);
    }
    // The child's end, within a bound; one that does not end in time is killed and fails the test.
    const auto childStatus = [pid] {
        // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended, so
        // the condition can be polled.
        int status = 0;
        const bool ended = testing_support::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                                       std::chrono::seconds(30));
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        // A death by signal is shifted past the child's own codes 0 to 4: SIGABRT, 6, becomes 134.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    const auto closeAll = [&] {
        for (const int fd : {ready[0], ready[1], done[0], done[1]}) {
            ::close(fd);
        }
    };
    char up = 0;
    pollfd said{ready[0], POLLIN, 0};
    const bool spoke = ::poll(&said, 1, 30000) == 1 && ::read(ready[0], &up, 1) == 1 && up == 1;
    if (!spoke) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // FAIL returns from the test, so the child and the pipes have to be dealt with before it.
        closeAll();
        FAIL() << "the other user's listener did not come up";
    }
    EXPECT_FALSE(SingleInstance("App", folder.str()).requestBringToFront());
    const char stop = 1;
    // This has to come before childStatus(): the child sits in poll on `done` until the byte
    // arrives.
    EXPECT_EQ(::write(done[1], &stop, 1), 1);
    EXPECT_EQ(childStatus(), 0);
    closeAll();
}

TEST(SingleInstance, ACopyThatTakesNoConnectionsDoesNotHoldTheStartUp)
{
    TempDataFolder folder{"single-instance"};
    const std::string path = folder.str() + "/App.sock";
    const int listener = listenAt(path, 0);
    ASSERT_GE(listener, 0);
    // Fill the backlog of a copy that never accepts.
    std::vector<int> waiting;
    for (;;) {
        // Non-blocking, so that connect fails at once when the backlog is full and ends the loop;
        // a blocking one would wait for an accept that never comes.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            break;
        }
        waiting.push_back(fd);
    }
    // The queue is full now, and the request has to give up after its 20 ms and return false.
    EXPECT_FALSE(SingleInstance("App", folder.str()).requestBringToFront(std::chrono::milliseconds(20)));
    for (const int fd : waiting) {
        ::close(fd);
    }
    ::close(listener);
}

// Gives each test an empty TMPDIR of its own and no XDG_RUNTIME_DIR. `tmp` is declared before
// `environment`, so it exists when the constructor body reads its path and outlives `environment`
// at the end.
class RuntimeFolder : public ::testing::Test {
protected:
    RuntimeFolder()
    {
        environment.unset("XDG_RUNTIME_DIR");
        environment.set("TMPDIR", tmp.str());
    }
    // The name runtimeFolder() has to arrive at by itself: for effective user 1000 it is TMPDIR
    // followed by /varen-perivox-1000.
    std::string ownFolder() const { return (tmp / ("varen-perivox-" + std::to_string(::geteuid()))).string(); }

    TempDataFolder tmp{"runtime-folder"};
    testing_support::ScopedEnvironment environment;
};

struct RuntimeCase {
    const char* name;
    mode_t mode;
    uid_t owner; // 0: ours
    bool link;
    bool used;
};

class XdgRuntimeDir : public RuntimeFolder, public ::testing::WithParamInterface<RuntimeCase> {};

// Anything but a private folder of ours is passed over for the per-user temporary folder, as
// when the variable is unset.
TEST_P(XdgRuntimeDir, IsUsedOnlyWhenPrivateAndOurs)
{
    const RuntimeCase& c = GetParam();
    if (c.owner != 0 && ::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another user";
    }
    const std::string real = (tmp / "run-real").string();
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask and chmod's is not, so the folder gets exactly the mode of
    // the row.
    ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
    if (c.owner != 0) {
        ASSERT_EQ(::chown(real.c_str(), c.owner, c.owner), 0);
    }
    std::string named = real;
    // The link leads to a folder that would pass by itself, so only the link can be the reason for
    // refusal.
    if (c.link) {
        named = (tmp / "run-link").string();
        ASSERT_EQ(::symlink(real.c_str(), named.c_str()), 0);
    }
    environment.set("XDG_RUNTIME_DIR", named);
    EXPECT_EQ(SingleInstance::runtimeFolder(), c.used ? named : ownFolder());
}

// Each row after the first spoils one condition and keeps the rest, so a failing row names the
// check that broke. The names become part of the test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Table, XdgRuntimeDir,
                         ::testing::Values(RuntimeCase{"Private", 0700, 0, false, true},
                                           RuntimeCase{"SharedSticky", 01777, 0, false, false},
                                           RuntimeCase{"GroupReadable", 0750, 0, false, false},
                                           RuntimeCase{"AnotherUsers", 0700, 65534, false, false},
                                           RuntimeCase{"LinkToPrivate", 0700, 0, true, false}),
                         [](const ::testing::TestParamInfo<RuntimeCase>& info) { return info.param.name; });

TEST(SingleInstance, LockFileOfAnotherUserIsNotUsed)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    TempDataFolder folder{"single-instance"};
    const auto lock = folder.writeFile("App.lock", "");
    // Root can open the file whatever its mode, so Failed has to come from looking at the owner,
    // not from a denied open.
    ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
    SingleInstance instance("App", folder.str());
    EXPECT_EQ(instance.acquire(), Role::Failed);
    EXPECT_EQ(instance.requestSocket(), -1);
}

TEST_F(RuntimeFolder, PerUserFolderIsMadePrivate)
{
    EXPECT_EQ(SingleInstance::runtimeFolder(), ownFolder());
    // lstat does not follow links, so the mode is that of the entry itself. The second call below
    // finds the folder already there and must accept it.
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
    // The name has to be free again before the symlink can be made under it.
    ASSERT_EQ(::rmdir(ownFolder().c_str()), 0);

    const std::string target = (tmp / "elsewhere").string();
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), ownFolder().c_str()), 0);
    EXPECT_EQ(SingleInstance::runtimeFolder(), "");
    // The empty answer passed on as the folder ends in Failed; it is not taken for the current
    // directory.
    EXPECT_EQ(SingleInstance("App", SingleInstance::runtimeFolder()).acquire(), SingleInstance::Role::Failed);
}

} // namespace
