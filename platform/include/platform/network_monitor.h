#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace platform {

// What changed in the machine's network, in the order a batch reports them.
enum class NetworkChange {
    AddressChanged, // an IP address was added to or removed from an interface
    RouteChanged,   // a unicast route of a routing table other than the local one changed
    Lost,           // the last usable default route went (its link went down, or the route itself)
    Restored,       // a usable default route is there again
};

// Turns rtnetlink messages (links, addresses, routes) into NetworkChange values. "Usable default
// route": a unicast route to everything (any family, any table but the local one) whose output
// link is up and running, or that names no single output link while some non-loopback link is up.
//
// Feed it datagrams, then take the batch. The batch is judged by the state at its end against the
// state at the previous take: a changed set of addresses gives AddressChanged, a changed set of
// unicast routes RouteChanged, each once, then Lost or Restored when the usable default route went
// or came. A burst that takes something away and gives it back within one batch reports nothing,
// and a message that only repeats what is known (a renewed lease, a refreshed router
// advertisement) changes nothing. Addresses and routes of loopback links are left out. Not thread-safe: one thread feeds and takes.
class NetlinkChangeTracker {
public:
    // Parses one datagram of netlink messages; malformed messages and those of other kinds are
    // skipped. Answers false when the datagram ends a dump (NLMSG_DONE or NLMSG_ERROR), else true.
    bool feed(const uint8_t* data, size_t size);

    // The batch since the last take. The first take after construction only sets the state the
    // next batch is compared with and answers nothing: it is the state of the initial dump.
    std::vector<NetworkChange> take();

    bool online() const;

    // Forgets the tables read so far (not the state of the last take), before they are read
    // again whole: after the kernel dropped messages, what is known may hold what is gone.
    void forgetTables();

private:
    struct Link {
        bool loopback = false;
        bool up = false;
    };
    // (interface, family, address, prefix length)
    using AddressKey = std::tuple<int, int, std::string, int>;
    // (family, table, destination, destination length, output interface, gateway, metric)
    using RouteKey = std::tuple<int, uint32_t, std::string, int, int, std::string, uint32_t>;

    void onLink(const uint8_t* message, size_t size, bool added);
    void onAddress(const uint8_t* message, size_t size, bool added);
    void onRoute(const uint8_t* message, size_t size, bool added);
    bool isLoopback(int index) const;

    std::map<int, Link> mLinks;
    std::set<AddressKey> mAddresses;
    std::set<RouteKey> mRoutes;
    // The state at the last take.
    std::set<AddressKey> mTakenAddresses;
    std::set<RouteKey> mTakenRoutes;
    bool mTakenOnline = false;
    bool mBaselineTaken = false;
};

// Watches the machine's network and reports its changes on a thread of its own, coalescing the
// bursts that one change brings (netlink sends many messages for one cable pull).
class NetworkMonitor {
public:
    // Called on the monitor's thread, once per change of a batch. Must not throw, and must not
    // call stop() of its own monitor.
    using Handler = std::function<void(NetworkChange)>;

    struct Options {
        // How long after the first message of a burst the monitor keeps collecting before it
        // reports. With zero it reports what has arrived by the time it has read all it can.
        std::chrono::milliseconds coalescing{500};
        // A connected datagram socket that speaks rtnetlink, owned by the monitor from then on
        // (tests pass one end of a socketpair); -1 opens the kernel's route socket.
        int socket = -1;
    };

    virtual ~NetworkMonitor() = default;

    // Opens the socket when needed, reads the current links, addresses and routes, then starts the
    // thread. Answers 0, or the errno value that kept it from watching (nothing runs then).
    virtual int start(Handler handler) = 0;

    // Wakes and joins the thread: no handler call runs or starts once stop returns. Safe before
    // start and more than once; not from the handler.
    virtual void stop() = 0;
};

std::unique_ptr<NetworkMonitor> createNetworkMonitor(const NetworkMonitor::Options& options);
std::unique_ptr<NetworkMonitor> createNetworkMonitor();

} // namespace platform
