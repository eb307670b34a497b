#pragma once

// systemd's side of sd_notify for tests that start the service program as systemd would: a
// datagram socket at a path, given to the program as NOTIFY_SOCKET, that collects its messages.

#include <cstdio>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testing_support {

class NotifySocket {
public:
    explicit NotifySocket(const std::filesystem::path& path)
    {
        mFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        mBound = mFd >= 0 && path.string().size() < sizeof(address.sun_path) &&
                 ::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~NotifySocket()
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool bound() const { return mBound; }

    // The next message; empty when none came (the limit only guards a hang).
    std::string next(int limitMs = 120000)
    {
        pollfd wait{mFd, POLLIN, 0};
        if (::poll(&wait, 1, limitMs) <= 0) {
            return {};
        }
        char buffer[4096];
        const ssize_t n = ::recv(mFd, buffer, sizeof(buffer), 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

private:
    int mFd = -1;
    bool mBound = false;
};

} // namespace testing_support
