#include "platform/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

bool fillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A shared temporary folder may already hold an entry of that name made by someone else; using
// it would let them take the lock or read the requests.
bool isPrivateFolderOfOurs(const std::string& folder)
{
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

} // namespace

std::string SingleInstance::runtimeFolder()
{
    // The session's runtime folder is private by definition, but nothing stops the variable from
    // naming a shared one; it gets the same check as the folder made here.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && isPrivateFolderOfOurs(runtime)) {
        return runtime;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = (tmp && *tmp == '/') ? tmp : "/tmp";
    const std::string folder = base + "/varen-perivox-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    return isPrivateFolderOfOurs(folder) ? folder : std::string();
}

SingleInstance::SingleInstance(std::string name, std::string folder) : mName(std::move(name)), mFolder(std::move(folder))
{
}

SingleInstance::~SingleInstance()
{
    if (mListenFd >= 0) {
        ::close(mListenFd);
        ::unlink(socketPath().c_str());
    }
    if (mLockFd >= 0) {
        ::close(mLockFd);
    }
}

std::string SingleInstance::lockPath() const
{
    return mFolder + "/" + mName + ".lock";
}

std::string SingleInstance::socketPath() const
{
    return mFolder + "/" + mName + ".sock";
}

SingleInstance::Role SingleInstance::acquire()
{
    if (mLockFd >= 0) {
        return Role::First;
    }
    if (mFolder.empty()) {
        return Role::Failed;
    }
    const int fd = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return Role::Failed;
    }
    // A lock file that is not ours was put there by someone who could then hold it for us.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return Role::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Role::Second : Role::Failed;
    }
    mLockFd = fd;

    sockaddr_un address;
    if (!fillAddress(socketPath(), address)) {
        return Role::First;
    }
    ::unlink(socketPath().c_str());
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        return Role::First;
    }
    // The socket is made with no access for others before it can be reached at all.
    const mode_t previous = ::umask(077);
    const bool bound = ::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::umask(previous);
    if (bound) {
        ::chmod(socketPath().c_str(), 0600);
    }
    if (!bound || ::listen(listenFd, 16) != 0) {
        ::close(listenFd);
        return Role::First;
    }
    mListenFd = listenFd;
    return Role::First;
}

bool SingleInstance::requestBringToFront(std::chrono::milliseconds timeout) const
{
    sockaddr_un address;
    if (mFolder.empty() || !fillAddress(socketPath(), address)) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // A local stream socket waits in connect while the listener's backlog is full, and that wait
    // follows the send time-out: a copy that hangs cannot hold this start up for longer.
    const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(microseconds / 1000000);
    limit.tv_usec = static_cast<suseconds_t>(microseconds % 1000000);
    if (limit.tv_sec == 0 && limit.tv_usec == 0) {
        limit.tv_usec = 1; // zero would mean no limit
    }
    bool sent = false;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) == 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        // Only a copy of our own user hears the request.
        ucred peer {};
        socklen_t length = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid()) {
            const char request = 1;
            sent = ::send(fd, &request, 1, MSG_NOSIGNAL) == 1;
        }
    }
    ::close(fd);
    return sent;
}

int SingleInstance::takePendingRequests()
{
    if (mListenFd < 0) {
        return 0;
    }
    int accepted = 0;
    for (;;) {
        const int fd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            break;
        }
        ucred peer {};
        socklen_t length = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid()) {
            ++accepted;
        }
        ::close(fd);
    }
    return accepted;
}

} // namespace platform
