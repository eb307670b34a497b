/*
 * Watches the kernel's link, address and route tables over a netlink socket and reports address
 * changes, route changes and connectivity lost or restored. NetlinkMonitor reads all three tables
 * on its own thread, takes a silent baseline, then gathers messages for the coalescing time and
 * passes the differences to the handler. NetlinkChangeTracker parses the messages and holds both
 * the current tables and a copy from the last take(), so a change undone within one window is not
 * reported.
 */
#include "platform/network_monitor.h"

#include "stoppable_thread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// The attributes that follow a fixed header of `headerSize` bytes inside one message. False when
// an attribute runs past the message: the message is then not to be trusted at all.
template <typename Visitor>
bool forEachAttribute(const uint8_t* message, size_t size, size_t headerSize, Visitor visit)
{
    size_t offset = NLMSG_ALIGN(headerSize);
    while (offset + sizeof(rtattr) <= size) {
        rtattr attribute;
        // Copied out because the buffer is plain bytes and promises no alignment for the struct.
        std::memcpy(&attribute, message + offset, sizeof(attribute));
        // The length includes the attribute's own four-byte header. A length of zero would
        // otherwise keep the offset in place and the loop would never end.
        if (attribute.rta_len < sizeof(rtattr) || offset + attribute.rta_len > size) {
            return false;
        }
        visit(attribute.rta_type, message + offset + RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
        // Attributes are padded to four bytes: one of length 5 has a single byte of value, and the
        // next starts 8 bytes on.
        offset += RTA_ALIGN(attribute.rta_len);
    }
    return true;
}

// Reads in host byte order, as netlink sends its integers; a value shorter than four bytes gives
// 0.
uint32_t readU32(const uint8_t* data, size_t size)
{
    uint32_t value = 0;
    if (size >= sizeof(value)) {
        std::memcpy(&value, data, sizeof(value));
    }
    return value;
}

} // namespace

// Tracker -----------------------------------------------------------------------------------------

bool NetlinkChangeTracker::feed(const uint8_t* data, size_t size)
{
    // One datagram can hold several messages back to back. False means that a dump ended or an
    // error reply came; true covers everything else, including a message whose length does not
    // fit, after which the rest of the datagram is dropped.
    size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= size) {
        nlmsghdr header;
        std::memcpy(&header, data + offset, sizeof(header));
        if (header.nlmsg_len < sizeof(nlmsghdr) || offset + header.nlmsg_len > size) {
            return true;
        }
        const uint8_t* body = data + offset + NLMSG_HDRLEN;
        const size_t bodySize = header.nlmsg_len - NLMSG_HDRLEN;
        switch (header.nlmsg_type) {
        case NLMSG_DONE:
        case NLMSG_ERROR:
            return false;
        case RTM_NEWLINK:
        case RTM_DELLINK:
            onLink(body, bodySize, header.nlmsg_type == RTM_NEWLINK);
            break;
        case RTM_NEWADDR:
        case RTM_DELADDR:
            onAddress(body, bodySize, header.nlmsg_type == RTM_NEWADDR);
            break;
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            onRoute(body, bodySize, header.nlmsg_type == RTM_NEWROUTE);
            break;
        default:
            break;
        }
        offset += NLMSG_ALIGN(header.nlmsg_len);
    }
    return true;
}

void NetlinkChangeTracker::onLink(const uint8_t* message, size_t size, bool added)
{
    if (size < sizeof(ifinfomsg)) {
        return;
    }
    ifinfomsg info;
    std::memcpy(&info, message, sizeof(info));
    if (!added) {
        // The kernel drops what hung on a deleted link without always saying so.
        mLinks.erase(info.ifi_index);
        // Position 0 of an address key is the interface index, and position 4 of a route key is
        // the outgoing interface. These numbers follow the order in which onAddress() and
        // onRoute() build the keys, so reordering a key means changing them too.
        std::erase_if(mAddresses, [&](const AddressKey& key) { return std::get<0>(key) == info.ifi_index; });
        std::erase_if(mRoutes, [&](const RouteKey& key) { return std::get<4>(key) == info.ifi_index; });
        return;
    }
    Link& link = mLinks[info.ifi_index];
    link.loopback = (info.ifi_flags & IFF_LOOPBACK) != 0 || info.ifi_type == ARPHRD_LOOPBACK;
    // IFF_RUNNING follows the carrier (the operational state), IFF_UP only the administrator.
    link.up = (info.ifi_flags & IFF_UP) != 0 && (info.ifi_flags & IFF_RUNNING) != 0;
}

// An unknown link counts as not loopback, so links have to be learned before addresses and routes
// for the filter to work; dumpAll() keeps that order.
bool NetlinkChangeTracker::isLoopback(int index) const
{
    const auto found = mLinks.find(index);
    return found != mLinks.end() && found->second.loopback;
}

void NetlinkChangeTracker::onAddress(const uint8_t* message, size_t size, bool added)
{
    if (size < sizeof(ifaddrmsg)) {
        return;
    }
    ifaddrmsg info;
    std::memcpy(&info, message, sizeof(info));
    const int index = static_cast<int>(info.ifa_index);
    if (isLoopback(index) || (info.ifa_family != AF_INET && info.ifa_family != AF_INET6)) {
        return;
    }
    std::string local;
    std::string address;
    const bool whole =
        forEachAttribute(message, size, sizeof(ifaddrmsg), [&](unsigned type, const uint8_t* data, size_t length) {
            if (type == IFA_LOCAL) {
                local.assign(reinterpret_cast<const char*>(data), length);
            } else if (type == IFA_ADDRESS) {
                address.assign(reinterpret_cast<const char*>(data), length);
            }
        });
    if (!whole) {
        return;
    }
    // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the peer's on point-to-point links.
    AddressKey key{index, info.ifa_family, local.empty() ? address : local, info.ifa_prefixlen};
    // Flags and lifetimes are not part of the key, so a deletion still finds an address whose
    // flags have changed since it was added.
    if (added) {
        mAddresses.insert(std::move(key));
    } else {
        mAddresses.erase(key);
    }
}

void NetlinkChangeTracker::onRoute(const uint8_t* message, size_t size, bool added)
{
    if (size < sizeof(rtmsg)) {
        return;
    }
    rtmsg info;
    std::memcpy(&info, message, sizeof(info));
    // Only the routes traffic takes: not the local table's own addresses, broadcast, multicast,
    // blackholes or cached clones.
    if (info.rtm_type != RTN_UNICAST || (info.rtm_flags & RTM_F_CLONED) != 0 ||
        (info.rtm_family != AF_INET && info.rtm_family != AF_INET6)) {
        return;
    }
    // The header field has only eight bits. A table number such as 1000 does not fit and comes in
    // RTA_TABLE, which replaces this value.
    uint32_t table = info.rtm_table;
    std::string destination;
    std::string gateway;
    // Stays 0 when the message names no outgoing interface, a case online() treats separately.
    int oif = 0;
    uint32_t metric = 0;
    const bool whole = forEachAttribute(message, size, sizeof(rtmsg), [&](unsigned type, const uint8_t* data,
                                                                          size_t length) {
        switch (type) {
        case RTA_TABLE:
            table = readU32(data, length);
            break;
        case RTA_DST:
            destination.assign(reinterpret_cast<const char*>(data), length);
            break;
        case RTA_GATEWAY:
            gateway.assign(reinterpret_cast<const char*>(data), length);
            break;
        case RTA_OIF:
            oif = static_cast<int>(readU32(data, length));
            break;
        case RTA_PRIORITY:
            metric = readU32(data, length);
            break;
        default:
            break;
        }
    });
    // The table is tested only after the attributes are read, because RTA_TABLE may have replaced
    // it.
    if (!whole || table == RT_TABLE_LOCAL || isLoopback(oif)) {
        return;
    }
    // Metric and gateway are part of the key, so two default routes that differ only there are
    // kept apart, and deleting one leaves the other.
    RouteKey key{info.rtm_family, table, destination, info.rtm_dst_len, oif, gateway, metric};
    if (added) {
        mRoutes.insert(std::move(key));
    } else {
        mRoutes.erase(key);
    }
}

bool NetlinkChangeTracker::online() const
{
    const bool anyLinkUp = std::any_of(mLinks.begin(), mLinks.end(),
                                       [](const auto& entry) { return !entry.second.loopback && entry.second.up; });
    return std::any_of(mRoutes.begin(), mRoutes.end(), [&](const RouteKey& route) {
        // Position 3 is the destination's prefix length, and 0 marks a default route. A host that
        // has only a /24 route to its own network is therefore offline.
        if (std::get<3>(route) != 0) {
            return false;
        }
        const int oif = std::get<4>(route);
        if (oif == 0) {
            // A multipath route names its links inside; any link up may carry it.
            return anyLinkUp;
        }
        const auto link = mLinks.find(oif);
        // A link not heard of yet is not taken as down.
        return link == mLinks.end() || link->second.up;
    });
}

// Leaves the copies from the last take() alone, so that after a fresh dump the new tables are
// still compared with what was last reported.
void NetlinkChangeTracker::forgetTables()
{
    mLinks.clear();
    mAddresses.clear();
    mRoutes.clear();
}

std::vector<NetworkChange> NetlinkChangeTracker::take()
{
    std::vector<NetworkChange> changes;
    const bool now = online();
    // The first call has nothing to compare with and only records the state. Later, losing the
    // only address and its default route gives AddressChanged, RouteChanged and Lost, in that
    // order.
    if (mBaselineTaken) {
        if (mAddresses != mTakenAddresses) {
            changes.push_back(NetworkChange::AddressChanged);
        }
        if (mRoutes != mTakenRoutes) {
            changes.push_back(NetworkChange::RouteChanged);
        }
        if (now != mTakenOnline) {
            changes.push_back(now ? NetworkChange::Restored : NetworkChange::Lost);
        }
    }
    mBaselineTaken = true;
    mTakenAddresses = mAddresses;
    mTakenRoutes = mRoutes;
    mTakenOnline = now;
    return changes;
}

// Monitor -----------------------------------------------------------------------------------------

namespace {

class NetlinkMonitor : public NetworkMonitor {
public:
    explicit NetlinkMonitor(const Options& options) : mOptions(options) {}
    ~NetlinkMonitor() override
    {
        // The thread must be finished before the sockets are closed, since it polls and reads
        // mSocket.
        stop();
        // The socket from the options is still set here only if start() never took it over.
        for (const int fd : {mSocket, mOptions.socket}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    int start(Handler handler) override
    {
        // Once a socket has been taken, a further start() is refused, even after stop().
        if (mThread.stopping() || mSocket >= 0) {
            return EALREADY;
        }
        mSocket = mOptions.socket >= 0 ? mOptions.socket : openRouteSocket();
        // Ownership has moved to mSocket; clearing this keeps the destructor from closing the same
        // descriptor twice.
        mOptions.socket = -1;
        if (mSocket < 0) {
            return errno != 0 ? errno : EINVAL;
        }
        return mThread.start([this, handler = std::move(handler)] { run(handler); });
    }

    void stop() override { mThread.stop(); }

private:
    static int openRouteSocket()
    {
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd < 0) {
            return -1;
        }
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        // The groups are joined before the first dump, so a change that happens during a dump is
        // queued on this socket and not missed.
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                            RTMGRP_IPV6_ROUTE;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            // close() may overwrite errno, which start() returns to its caller.
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }

    // Waits until the socket is readable, the deadline passes (-1: none) or stop comes. True when
    // the socket is readable.
    bool waitReadable(int timeoutMs)
    {
        pollfd fds[2] = {{mSocket, POLLIN, 0}, {mThread.wakeFd(), POLLIN, 0}};
        for (;;) {
            if (mThread.stopping()) {
                return false;
            }
            const int ready = ::poll(fds, 2, timeoutMs);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            // A timeout and a stop both give false, so a caller that sets a timeout has to ask
            // stopping() to tell them apart.
            if (ready <= 0 || (fds[1].revents & POLLIN) != 0 || mThread.stopping()) {
                return false;
            }
            // Error states count as readable, so that the following recv() fetches the error, such
            // as ENOBUFS.
            return (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        }
    }

    enum class Read { Message, DumpEnd, Empty, Failed };

    Read readOne()
    {
        // Never blocks here: the waiting is left to waitReadable(), which stop() can interrupt.
        const ssize_t n = ::recv(mSocket, mBuffer, sizeof(mBuffer), MSG_DONTWAIT);
        if (n > 0) {
            return mTracker.feed(mBuffer, static_cast<size_t>(n)) ? Read::Message : Read::DumpEnd;
        }
        // An interrupted read is treated as empty; if data is still there, the next poll returns
        // at once.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return Read::Empty;
        }
        if (n < 0 && errno == ENOBUFS) {
            // The kernel dropped messages: what is known may be stale, so read it all again.
            mResync = true;
            return Read::Message;
        }
        return Read::Failed;
    }

    // Asks for one table and reads until its end; messages that arrive meanwhile are taken in too.
    bool dump(uint16_t type, uint8_t family)
    {
        struct {
            nlmsghdr header;
            rtgenmsg body;
        } request{};
        // The length covers the 16-byte header and the one-byte body, 17 in all, without the
        // padding at the end of the struct.
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
        request.header.nlmsg_type = type;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.header.nlmsg_seq = ++mSequence;
        request.body.rtgen_family = family;
        if (::send(mSocket, &request, request.header.nlmsg_len, 0) < 0) {
            return false;
        }
        for (;;) {
            switch (readOne()) {
            case Read::DumpEnd:
                return true;
            case Read::Failed:
                return false;
            case Read::Message:
                break;
            case Read::Empty:
                if (!waitReadable(-1)) {
                    return false;
                }
                break;
            }
        }
    }

    bool dumpAll()
    {
        // Cleared first, so that messages dropped during the dump set it again and a later round
        // repeats the dump.
        mResync = false;
        mTracker.forgetTables();
        // Links come first because the loopback filter for addresses and routes depends on them.
        // Each dump is read to its end before the next request goes out.
        return dump(RTM_GETLINK, AF_UNSPEC) && dump(RTM_GETADDR, AF_UNSPEC) && dump(RTM_GETROUTE, AF_UNSPEC);
    }

    // Reads what can be read without waiting; false when the socket failed.
    bool drain()
    {
        for (;;) {
            switch (readOne()) {
            case Read::Failed:
                return false;
            case Read::Empty:
                return true;
            case Read::Message:
            case Read::DumpEnd:
                break;
            }
        }
    }

    void run(const Handler& handler)
    {
        if (!dumpAll()) {
            return;
        }
        // The result is dropped on purpose: this call sets the baseline, so the state at start is
        // not reported as a change.
        mTracker.take();
        while (waitReadable(-1)) {
            if (!drain()) {
                return;
            }
            // The deadline is fixed by the first wakeup and later messages do not move it. With
            // 500 ms of coalescing, messages at 0 and 400 ms are reported together at about 500
            // ms, so a steady stream cannot hold back the report.
            const auto deadline = std::chrono::steady_clock::now() + mOptions.coalescing;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    break;
                }
                if (!waitReadable(static_cast<int>(left.count()))) {
                    if (mThread.stopping()) {
                        return;
                    }
                    // The wait timed out, so the loop goes round once more and ends when no whole
                    // millisecond is left.
                    continue;
                }
                if (!drain()) {
                    return;
                }
            }
            // Done after the window, so several overflows in one burst cost a single dump.
            if (mResync && !dumpAll()) {
                return;
            }
            for (const NetworkChange change : mTracker.take()) {
                // Checked before each call, so that a stop during one handler call holds back the
                // remaining changes.
                if (mThread.stopping()) {
                    return;
                }
                handler(change);
            }
        }
    }

    Options mOptions;
    int mSocket = -1;
    // Used by the monitor's thread only.
    NetlinkChangeTracker mTracker;
    uint8_t mBuffer[65536];
    uint32_t mSequence = 0;
    bool mResync = false;
    // Last, so that it is stopped before the members its thread uses go.
    detail::StoppableThread mThread;
};

} // namespace

std::unique_ptr<NetworkMonitor> createNetworkMonitor(const NetworkMonitor::Options& options)
{
    return std::make_unique<NetlinkMonitor>(options);
}

std::unique_ptr<NetworkMonitor> createNetworkMonitor()
{
    return createNetworkMonitor(NetworkMonitor::Options{});
}

} // namespace platform
