#pragma once

// The two ends of a loopback TCP connection inside the test's own process, found among its open
// descriptors by port, and what the kernel says of them: whether the sending end has Nagle's
// algorithm off, and how many segments with data the receiving end has taken in. A test of a
// client against an in-process server reads both ends this way, without a seam in the client.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <optional>
#include <string>

namespace testing_support {

struct LoopbackPorts {
    uint16_t local = 0;
    uint16_t peer = 0;
};

inline std::optional<LoopbackPorts> tcpPortsOf(int fd)
{
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localLength = sizeof(local);
    socklen_t peerLength = sizeof(peer);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || local.sin_family != AF_INET ||
        peer.sin_family != AF_INET) {
        return std::nullopt;
    }
    return LoopbackPorts{ntohs(local.sin_port), ntohs(peer.sin_port)};
}

// The connected IPv4 socket of this process whose peer is `peerPort` (and whose own port is
// `localPort` when that is not 0); -1 when there is none.
inline int findTcpSocket(uint16_t peerPort, uint16_t localPort = 0)
{
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return -1;
    }
    int found = -1;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') {
            continue;
        }
        struct stat status {};
        if (::fstat(static_cast<int>(fd), &status) != 0 || !S_ISSOCK(status.st_mode)) {
            continue;
        }
        const auto ports = tcpPortsOf(static_cast<int>(fd));
        if (ports && ports->peer == peerPort && (localPort == 0 || ports->local == localPort)) {
            found = static_cast<int>(fd);
            break;
        }
    }
    ::closedir(folder);
    return found;
}

inline bool hasNoDelay(int fd)
{
    int value = 0;
    socklen_t length = sizeof(value);
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0 && value != 0;
}

// Segments carrying data that the socket has received so far (the kernel's tcpi_data_segs_in; the
// C library's struct tcp_info ends before it, the kernel only ever appends to its own).
inline uint32_t dataSegmentsIn(int fd)
{
    struct KernelTcpInfo {
        uint8_t flags[8];
        uint32_t timesAndMetrics[24];
        uint64_t rates[4];
        uint32_t segmentsOut;
        uint32_t segmentsIn;
        uint32_t notSentBytes;
        uint32_t minRtt;
        uint32_t dataSegmentsIn;
    };
    static_assert(offsetof(KernelTcpInfo, dataSegmentsIn) == 152);
    KernelTcpInfo info{};
    socklen_t length = sizeof(info);
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(KernelTcpInfo, dataSegmentsIn) + sizeof(uint32_t)) {
        return 0;
    }
    return info.dataSegmentsIn;
}

} // namespace testing_support
