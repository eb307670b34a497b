// The simulated HID bus for a shipped program, loaded into it with LD_PRELOAD: the library exports
// perivoxHostHidEnvironment (SimHidHostExport.cpp), so the real plug-in the program loads takes
// this bus and its hot-plug monitors in place of hidraw and udev, and nothing of the simulator is
// linked into the program itself. A test drives the bus through a local socket whose path it
// names in PERIVOX_SIM_HID_SOCKET (the line protocol of SimHidControlProtocol.h).
//
// The channel opens when the plug-in first asks for the environment, not when the library is
// loaded: no thread of ours exists before the program's main has set its signal mask, and ours
// blocks every signal, so a stop signal always reaches the program's own handling.

#include "testing/hid/SimHidControlBus.h"
#include "testing/hid/SimHidControlProtocol.h"
#include "testing/hid/SimHidHostExport.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

sim_hid_control::SimHidControlBus& theBus()
{
    // Never destroyed: the channel's thread and the plug-in's threads may use it until the end.
    static auto* made = new sim_hid_control::SimHidControlBus;
    return *made;
}

// The listening socket and the one thread that serves it, a connection at a time.
class ControlChannel {
public:
    explicit ControlChannel(const std::string& path)
    {
        mListen = listenAt(path);
        if (mListen < 0) {
            return;
        }
        mPath = path;
        mStop = ::eventfd(0, EFD_CLOEXEC);
        if (mStop < 0) {
            return;
        }
        // The thread takes no signal: the program's own handling gets every one.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        mThread = std::thread([this] { serve(); });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    ~ControlChannel()
    {
        if (mThread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(mStop, &one, sizeof one);
            mThread.join();
        }
        for (int fd : {mListen, mStop}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        if (!mPath.empty()) {
            ::unlink(mPath.c_str());
        }
    }

    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

private:
    // Opens only in a folder no other user may enter, and never over an existing file; the
    // socket itself is 0600 and every peer's uid is checked as well.
    static int listenAt(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        struct stat folder {};
        const auto parent = std::filesystem::path(path).parent_path();
        if (path.empty() || path.size() >= sizeof(address.sun_path) || ::stat(parent.c_str(), &folder) != 0 ||
            folder.st_uid != ::geteuid() || (folder.st_mode & 077) != 0) {
            std::fprintf(stderr, "simulated HID bus: no control socket: %s must name a socket in a private folder\n",
                         sim_hid_control::kSocketVariable);
            return -1;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
            std::fprintf(stderr, "simulated HID bus: cannot listen at %s: %s\n", path.c_str(), std::strerror(errno));
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static bool samePeer(int fd)
    {
        ucred peer{};
        socklen_t length = sizeof peer;
        return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
    }

    void serve()
    {
        for (;;) {
            pollfd waits[2] = {{mStop, POLLIN, 0}, {mListen, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (waits[0].revents != 0) {
                return;
            }
            const int client = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            const bool stopped = samePeer(client) ? converse(client) : false;
            ::close(client);
            if (stopped) {
                return;
            }
        }
    }

    // Answers the client's lines until it hangs up; true when the channel is being stopped.
    bool converse(int client)
    {
        // A request longer than this is not one of ours: the connection is dropped.
        constexpr size_t kLongestLine = 1 << 20;
        std::string pending;
        for (;;) {
            pollfd waits[2] = {{mStop, POLLIN, 0}, {client, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            if (waits[0].revents != 0) {
                return true;
            }
            char buffer[4096];
            const ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
            if (count <= 0) {
                return false;
            }
            pending.append(buffer, static_cast<size_t>(count));
            for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const std::string answer = theBus().handle(pending.substr(0, end)) + "\n";
                pending.erase(0, end + 1);
                if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) {
                    return false;
                }
            }
            if (pending.size() > kLongestLine) {
                return false;
            }
        }
    }

    int mListen = -1;
    int mStop = -1;
    std::string mPath;
    std::thread mThread;
};

void openControlChannel()
{
    const char* path = std::getenv(sim_hid_control::kSocketVariable);
    if (path == nullptr || *path == '\0') {
        return;
    }
    // Made before the channel, so they outlast its thread at the process's end.
    sim_hid_host::bus();
    sim_hid_host::runningMonitors();
    theBus();
    static ControlChannel channel(path);
}

// Only records the hook: nothing runs or starts before the program's main.
__attribute__((constructor)) void registerControlChannel()
{
    sim_hid_host::setFirstRequestHook(&openControlChannel);
}

} // namespace
