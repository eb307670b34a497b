// The machine's network changes from rtnetlink: crafted kernel messages through the tracker (the
// host's own network cannot be changed in a test), and the monitor's thread over a socketpair that
// plays the kernel's route socket.

#include "platform/network_monitor.h"

#include "testing/Eventually.h"
#include "testing/Gate.h"
#include "testing/Recorded.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using platform::NetworkChange;
using testing_support::eventually;
using Changes = std::vector<NetworkChange>;

// Interface indexes. The same number in ifi_index, ifa_index and RTA_OIF is what ties addresses
// and routes to their link.
constexpr int kLoopback = 1;
constexpr int kWired = 2;
constexpr int kWireless = 3;

// One datagram of netlink messages, as the kernel sends them.
class Datagram {
public:
    // The loopback flag also selects the hardware type, so both marks of a loopback interface
    // agree in the message.
    Datagram& link(int index, unsigned flags, bool added = true)
    {
        ifinfomsg info{};
        info.ifi_family = AF_UNSPEC;
        info.ifi_index = index;
        info.ifi_flags = flags;
        info.ifi_type = (flags & IFF_LOOPBACK) ? ARPHRD_LOOPBACK : ARPHRD_ETHER;
        return message(added ? RTM_NEWLINK : RTM_DELLINK, &info, sizeof(info), {});
    }
    Datagram& address(int index, const char* text, int prefix, bool added = true)
    {
        ifaddrmsg info{};
        // ip() also fills in the family through its second parameter, so it has to run before the
        // message is built from info.
        const std::string bytes = ip(text, info.ifa_family);
        info.ifa_prefixlen = static_cast<unsigned char>(prefix);
        info.ifa_index = static_cast<unsigned>(index);
        info.ifa_scope = RT_SCOPE_UNIVERSE;
        return message(added ? RTM_NEWADDR : RTM_DELADDR, &info, sizeof(info),
                       {{IFA_ADDRESS, bytes}, {IFA_LOCAL, bytes}});
    }
    // A unicast route of the main table; "default" for the route to everything.
    Datagram& route(int oif, const char* destination, const char* gateway, bool added = true,
                    unsigned char type = RTN_UNICAST, unsigned char table = RT_TABLE_MAIN)
    {
        rtmsg info{};
        std::vector<std::pair<unsigned short, std::string>> attributes;
        unsigned char family = 0;
        const std::string via = ip(gateway, family);
        info.rtm_family = family;
        if (std::string(destination) != "default") {
            const std::string text = destination;
            const auto slash = text.find('/');
            attributes.push_back({RTA_DST, ip(text.substr(0, slash).c_str(), family)});
            info.rtm_dst_len = static_cast<unsigned char>(std::stoi(text.substr(slash + 1)));
        }
        info.rtm_table = table;
        info.rtm_type = type;
        info.rtm_protocol = RTPROT_BOOT;
        attributes.push_back({RTA_GATEWAY, via});
        // The table number goes out twice, as the kernel does it: rtm_table has only eight bits,
        // the attribute has 32.
        attributes.push_back({RTA_TABLE, u32(table)});
        attributes.push_back({RTA_OIF, u32(static_cast<uint32_t>(oif))});
        return message(added ? RTM_NEWROUTE : RTM_DELROUTE, &info, sizeof(info), attributes);
    }
    // Ends a dump. It can share a datagram with table entries, as answerDumps does by appending it
    // to each table.
    Datagram& done()
    {
        const int status = 0;
        return message(NLMSG_DONE, &status, sizeof(status), {});
    }
    // A message that claims more bytes than the datagram holds.
    Datagram& truncated()
    {
        // Only the 16 bytes of the header are appended although it claims 4096. A reader cannot
        // find a next message after it, so this has to be the last call on a datagram.
        nlmsghdr header{};
        header.nlmsg_len = 4096;
        header.nlmsg_type = RTM_NEWADDR;
        append(&header, sizeof(header));
        return *this;
    }
    // A route whose attribute claims more bytes than its message holds.
    Datagram& brokenAttribute()
    {
        rtmsg info{};
        info.rtm_family = AF_INET;
        info.rtm_type = RTN_UNICAST;
        info.rtm_table = RT_TABLE_MAIN;
        // The body is put together by hand because message() would compute a correct attribute
        // length. Here the attribute claims 200 bytes and only its own 4 are there, while the
        // length in the outer message header is right, so the fault is found only when the
        // attributes are walked.
        Datagram body;
        body.append(&info, sizeof(info));
        rtattr attribute{};
        attribute.rta_len = 200;
        attribute.rta_type = RTA_OIF;
        body.append(&attribute, sizeof(attribute));
        return message(RTM_NEWROUTE, body.bytes.data(), body.bytes.size(), {});
    }

    // Grows with each call and stays padded to a multiple of four, so the next message can start
    // right at its end.
    std::vector<uint8_t> bytes;

private:
    // Netlink carries these integers in the byte order of the host, so the bytes are copied as
    // they lie in memory.
    static std::string u32(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }
    static std::string ip(const char* text, unsigned char& family)
    {
        uint8_t buffer[16];
        if (::inet_pton(AF_INET, text, buffer) == 1) {
            family = AF_INET;
            return std::string(reinterpret_cast<const char*>(buffer), 4);
        }
        EXPECT_EQ(::inet_pton(AF_INET6, text, buffer), 1) << text;
        family = AF_INET6;
        return std::string(reinterpret_cast<const char*>(buffer), 16);
    }
    void append(const void* data, size_t size)
    {
        const auto* begin = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), begin, begin + size);
        // Pads with zero bytes to the netlink alignment of four: 9 bytes would grow to 12.
        // Aligning the total size is enough because every append starts at an aligned position.
        bytes.resize(NLMSG_ALIGN(bytes.size()));
    }
    // Builds the body and its attributes in a datagram of their own first, since the header in
    // front needs their total size. An IPv4 address message has 8 bytes of ifaddrmsg and two
    // attributes of 8 bytes each, 24 in all, so nlmsg_len becomes 40 with the 16-byte header.
    Datagram& message(uint16_t type, const void* body, size_t size,
                      const std::vector<std::pair<unsigned short, std::string>>& attributes)
    {
        Datagram content;
        content.append(body, size);
        for (const auto& [kind, value] : attributes) {
            rtattr attribute{};
            // The length covers the 4-byte attribute header and the value but no padding: 8 for an
            // IPv4 address, 20 for an IPv6 one.
            attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(value.size()));
            attribute.rta_type = kind;
            content.append(&attribute, sizeof(attribute));
            content.append(value.data(), value.size());
        }
        nlmsghdr header{};
        header.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(content.bytes.size()));
        header.nlmsg_type = type;
        append(&header, sizeof(header));
        bytes.insert(bytes.end(), content.bytes.begin(), content.bytes.end());
        return *this;
    }
};

// IFF_UP says the interface is switched on, IFF_RUNNING that it can carry traffic. A pulled cable
// clears only the second, so kNoCarrier differs from kUp in that flag alone.
constexpr unsigned kUp = IFF_UP | IFF_RUNNING;
constexpr unsigned kNoCarrier = IFF_UP;

// A desktop on a wired network: loopback, the wired link with its address, subnet and default route.
std::vector<Datagram> wiredDesktop()
{
    Datagram links;
    links.link(kLoopback, kUp | IFF_LOOPBACK).link(kWired, kUp).link(kWireless, kNoCarrier);
    Datagram addresses;
    addresses.address(kLoopback, "127.0.0.1", 8).address(kWired, "192.168.1.10", 24);
    // Routes must stay the last table, because a test below replaces them through back(). The /32
    // entry in the local table is the kind the kernel keeps for a machine's own address, and it is
    // no way out to the network.
    Datagram routes;
    routes.route(kWired, "default", "192.168.1.1")
        .route(kWired, "192.168.1.0/24", "0.0.0.0")
        .route(kWired, "192.168.1.10/32", "0.0.0.0", true, RTN_LOCAL, RT_TABLE_LOCAL);
    return {links, addresses, routes};
}

// The same desktop before its lease: the wired link is up with no address and no route.
std::vector<Datagram> wiredDesktopWithoutLease()
{
    Datagram links;
    links.link(kLoopback, kUp | IFF_LOOPBACK).link(kWired, kUp);
    return {links};
}

// One scenario: the tables known at the start, then batches that are fed one after another to the
// same tracker, each with the changes take() must return after it.
struct TrackerCase {
    const char* name;
    std::vector<Datagram> (*baseline)();
    std::vector<std::pair<std::vector<Datagram>, Changes>> batches;
};

TEST(NetlinkChangeTracker, TurnsKernelMessagesIntoTheChangesOfEachBatch)
{
    Datagram cablePulled;
    // No address or route message comes along, so Lost has to follow from the link's flags while
    // its default route is still known. That remembered route is also why cableBack alone is
    // enough for Restored.
    cablePulled.link(kWired, kNoCarrier);
    Datagram cableBack;
    cableBack.link(kWired, kUp);
    Datagram defaultRouteGone;
    defaultRouteGone.route(kWired, "default", "192.168.1.1", false);
    Datagram lease;
    lease.address(kWired, "192.168.1.10", 24)
        .route(kWired, "192.168.1.0/24", "0.0.0.0")
        .route(kWired, "default", "192.168.1.1");
    Datagram wirelessJoins;
    // The wired default route stays in place while this one arrives, so the machine was never
    // without a way out and Restored is not expected.
    wirelessJoins.link(kWireless, kUp)
        .address(kWireless, "10.0.0.5", 24)
        .route(kWireless, "default", "10.0.0.1")
        .route(kWireless, "10.0.0.0/24", "0.0.0.0");
    Datagram wiredRouteGone;
    // The same message as defaultRouteGone, but fed after wirelessJoins. The wireless default
    // route remains, so the result is RouteChanged without Lost.
    wiredRouteGone.route(kWired, "default", "192.168.1.1", false);
    Datagram renewedLease;
    // Both entries are already in the baseline. Adding what is known must leave the state equal
    // and report nothing.
    renewedLease.address(kWired, "192.168.1.10", 24).route(kWired, "default", "192.168.1.1");
    Datagram secondAddress;
    secondAddress.address(kWired, "2001:db8::10", 64);
    Datagram loopbackAndLocalChurn;
    // None of these may count: a loopback address, routes outside the main table, and a default
    // route in the main table whose blackhole type leads nowhere.
    loopbackAndLocalChurn.address(kLoopback, "127.0.0.2", 8)
        .route(kWired, "192.168.1.11/32", "0.0.0.0", true, RTN_LOCAL, RT_TABLE_LOCAL)
        .route(kWired, "192.168.1.255/32", "0.0.0.0", true, RTN_BROADCAST, RT_TABLE_LOCAL)
        .route(kWired, "ff00::/8", "::", true, RTN_MULTICAST, RT_TABLE_LOCAL)
        .route(kWired, "default", "192.168.1.1", true, RTN_BLACKHOLE);
    Datagram routerAdvertisement;
    // No address message precedes this route, so Restored depends on a running link with a default
    // route and not on a new address being seen.
    routerAdvertisement.route(kWired, "default", "fe80::1");
    Datagram adapterUnplugged;
    // Only the link's removal is sent. The tracker itself has to drop what it holds for index 2,
    // or the address and route changes expected for this case would not appear.
    adapterUnplugged.link(kWired, kUp, false);
    Datagram garbage;
    // The order matters: the broken attribute sits in a message of correct length, so reading can
    // go on to the truncated one, after which nothing more can be read.
    garbage.brokenAttribute().truncated();

    // The expected lists also fix the order within a batch: AddressChanged, then RouteChanged,
    // then Lost or Restored. Each kind appears at most once, however many messages caused it; the
    // lease brings two routes but one RouteChanged.
    const std::vector<TrackerCase> cases = {
        {"cable pulled, then put back", &wiredDesktop,
         {{{cablePulled}, {NetworkChange::Lost}}, {{cableBack}, {NetworkChange::Restored}}}},
        {"the last default route deleted", &wiredDesktop,
         {{{defaultRouteGone}, {NetworkChange::RouteChanged, NetworkChange::Lost}}}},
        {"a lease brings address and routes in one burst", &wiredDesktopWithoutLease,
         {{{lease}, {NetworkChange::AddressChanged, NetworkChange::RouteChanged, NetworkChange::Restored}}}},
        {"a second network comes and the first one's route goes", &wiredDesktop,
         {{{wirelessJoins}, {NetworkChange::AddressChanged, NetworkChange::RouteChanged}},
          {{wiredRouteGone}, {NetworkChange::RouteChanged}}}},
        {"a renewed lease repeats what is known", &wiredDesktop, {{{renewedLease}, {}}}},
        {"an address added alone", &wiredDesktop, {{{secondAddress}, {NetworkChange::AddressChanged}}}},
        {"down and up again within one burst", &wiredDesktop, {{{cablePulled, cableBack}, {}}}},
        {"loopback, local table, broadcast, multicast and blackhole churn", &wiredDesktop,
         {{{loopbackAndLocalChurn}, {}}}},
        {"an IPv6 router brings the only default route", &wiredDesktopWithoutLease,
         {{{routerAdvertisement}, {NetworkChange::RouteChanged, NetworkChange::Restored}}}},
        {"the adapter unplugged takes its addresses and routes along", &wiredDesktop,
         {{{adapterUnplugged}, {NetworkChange::AddressChanged, NetworkChange::RouteChanged, NetworkChange::Lost}}}},
        {"malformed messages are skipped", &wiredDesktop, {{{garbage}, {}}}},
    };

    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        platform::NetlinkChangeTracker tracker;
        for (const auto& datagram : row.baseline()) {
            // True means that the dump has not ended; these datagrams hold no NLMSG_DONE.
            EXPECT_TRUE(tracker.feed(datagram.bytes.data(), datagram.bytes.size()));
        }
        // The initial state is the baseline, never a change.
        EXPECT_EQ(tracker.take(), Changes{});
        for (const auto& [datagrams, expected] : row.batches) {
            for (const auto& datagram : datagrams) {
                // Take is called only after the whole batch, so it compares the state at the end
                // with the state at the last take. A cable pulled and put back in between
                // therefore leaves no trace.
                tracker.feed(datagram.bytes.data(), datagram.bytes.size());
            }
            EXPECT_EQ(tracker.take(), expected);
        }
    }
}

// After the kernel dropped messages the monitor reads the tables again whole: what they no longer
// hold is gone, what they hold again is no change.
TEST(NetlinkChangeTracker, TablesReadAgainReplaceWhatWasKnown)
{
    platform::NetlinkChangeTracker tracker;
    const auto feed = [&](const std::vector<Datagram>& tables) {
        // Without forgetting first, feeding could only add entries, and one that is missing from
        // the new tables would never be noticed.
        tracker.forgetTables();
        for (const auto& datagram : tables) {
            tracker.feed(datagram.bytes.data(), datagram.bytes.size());
        }
    };
    feed(wiredDesktop());
    EXPECT_EQ(tracker.take(), Changes{});

    // The tables were emptied and filled again between two takes, yet the result is equal to what
    // was last reported, so the empty moment in between must not show up as Lost and Restored.
    feed(wiredDesktop());
    EXPECT_EQ(tracker.take(), Changes{});

    auto withoutDefaultRoute = wiredDesktop();
    // Swaps the routes table for one that holds only the subnet route. No deletion message is
    // sent; the default route is just absent.
    withoutDefaultRoute.back() = Datagram();
    withoutDefaultRoute.back().route(kWired, "192.168.1.0/24", "0.0.0.0");
    feed(withoutDefaultRoute);
    EXPECT_EQ(tracker.take(), (Changes{NetworkChange::RouteChanged, NetworkChange::Lost}));
}

TEST(NetlinkChangeTracker, TellsTheEndOfADump)
{
    platform::NetlinkChangeTracker tracker;
    Datagram part;
    part.link(kWired, kUp);
    Datagram last;
    last.link(kWireless, kUp).done();
    EXPECT_TRUE(tracker.feed(part.bytes.data(), part.bytes.size()));
    // False tells the caller to stop reading this dump, even though the same datagram also carried
    // a link.
    EXPECT_FALSE(tracker.feed(last.bytes.data(), last.bytes.size()));
}

// The kernel's side of a monitor's route socket.
class FakeRouteSocket {
public:
    FakeRouteSocket()
    {
        int fds[2];
        // SOCK_SEQPACKET keeps the border of each datagram, as a netlink socket does, and lets the
        // reader see when the other end closes.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        monitorEnd = fds[0];
        kernelEnd = fds[1];
    }
    ~FakeRouteSocket()
    {
        // Negative once a test has closed this end itself.
        if (kernelEnd >= 0) {
            ::close(kernelEnd);
        }
    }
    // The datagram waits in the socket's queue until it is read, so tests can send before the
    // monitor is started.
    void send(const Datagram& datagram) const
    {
        ASSERT_EQ(::send(kernelEnd, datagram.bytes.data(), datagram.bytes.size(), 0),
                  static_cast<ssize_t>(datagram.bytes.size()));
    }
    // Answers the three dumps the monitor asks for at its start, one table after another.
    void answerDumps(std::vector<Datagram> tables) const
    {
        // The tables are taken by value because done() appends the end message to each of them;
        // the caller's datagrams stay as they were.
        for (auto& table : tables) {
            send(table.done());
        }
    }
    // The message types of the requests the monitor sent, with their dump flag.
    std::vector<std::pair<uint16_t, bool>> requests() const
    {
        std::vector<std::pair<uint16_t, bool>> seen;
        uint8_t buffer[256];
        for (;;) {
            // Each call returns one whole request. Not waiting makes an empty queue end the loop
            // with -1 instead of hanging the test.
            const ssize_t n = ::recv(kernelEnd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) {
                return seen;
            }
            nlmsghdr header;
            std::memcpy(&header, buffer, sizeof(header));
            // NLM_F_DUMP consists of two bits, so a plain nonzero test would also accept a request
            // with only one of them set.
            seen.emplace_back(header.nlmsg_type, (header.nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP);
        }
    }

    int monitorEnd = -1; // handed to the monitor, which closes it
    int kernelEnd = -1;
};

using Recorder = testing_support::Recorded<NetworkChange>;

TEST(NetworkMonitor, ReadsTheTablesQuietlyThenReportsEachBurstOnce)
{
    FakeRouteSocket kernel;
    kernel.answerDumps(wiredDesktop());
    // A cable pull arrives as a burst of datagrams.
    Datagram carrier;
    carrier.link(kWired, kNoCarrier);
    Datagram routes;
    routes.route(kWired, "default", "192.168.1.1", false).route(kWired, "192.168.1.0/24", "0.0.0.0", false);
    Datagram address;
    address.address(kWired, "192.168.1.10", 24, false);
    // Everything is queued before the monitor starts: three dumps, then three datagrams that must
    // come out as one batch.
    for (const auto* datagram : {&carrier, &routes, &address}) {
        kernel.send(*datagram);
    }

    Recorder recorder;
    auto monitor = platform::createNetworkMonitor({std::chrono::milliseconds(0), kernel.monitorEnd});
    ASSERT_EQ(monitor->start([&](NetworkChange change) { recorder(change); }), 0);
    const Changes pulled = {NetworkChange::AddressChanged, NetworkChange::RouteChanged, NetworkChange::Lost};
    // The second burst is sent only after the first was reported. Sent earlier, it could be merged
    // into the same batch.
    ASSERT_TRUE(recorder.waitFor(pulled.size()));

    // The next burst is a batch of its own, reported after the first and nothing in between.
    Datagram back;
    back.link(kWired, kUp).address(kWired, "192.168.1.10", 24).route(kWired, "default", "192.168.1.1");
    kernel.send(back);
    ASSERT_TRUE(recorder.waitFor(pulled.size() + 3));
    monitor->stop();

    Changes expected = pulled;
    expected.insert(expected.end(), {NetworkChange::AddressChanged, NetworkChange::RouteChanged,
                                     NetworkChange::Restored});
    // Compared after stop, when no handler can add to the list. The exact match also shows that
    // reading the initial tables reported nothing.
    EXPECT_EQ(recorder.all(), expected);
    const std::vector<std::pair<uint16_t, bool>> asked = {{RTM_GETLINK, true}, {RTM_GETADDR, true},
                                                          {RTM_GETROUTE, true}};
    // The order has to match the order in which answerDumps queued the tables: links, addresses,
    // routes.
    EXPECT_EQ(kernel.requests(), asked);
}

TEST(NetworkMonitor, StopWaitsForTheRunningHandlerAndNoHandlerRunsAfterIt)
{
    FakeRouteSocket kernel;
    kernel.answerDumps(wiredDesktop());
    Datagram added;
    // One new address gives exactly one change and so one handler call, which the count at the end
    // relies on.
    added.address(kWired, "2001:db8::10", 64);
    kernel.send(added);

    testing_support::HeldHandler handler;
    auto monitor = platform::createNetworkMonitor({std::chrono::milliseconds(0), kernel.monitorEnd});
    ASSERT_EQ(monitor->start([&](NetworkChange) { handler(); }), 0);
    // Stop must meet a handler that is already running; without this wait it could come before the
    // first report.
    ASSERT_TRUE(handler.waitUntilHeld());

    handler.stopWhileHeld([&] { monitor->stop(); });
    // Stop returned only after the handler it found running had returned.
    EXPECT_TRUE(handler.returned());
    EXPECT_EQ(handler.calls(), 1);
}

TEST(NetworkMonitor, StopEndsACoalescingWindowWithoutReporting)
{
    FakeRouteSocket kernel;
    kernel.answerDumps(wiredDesktop());
    Datagram pulled;
    pulled.link(kWired, kNoCarrier);
    kernel.send(pulled);

    Recorder recorder;
    // A window far longer than any test: stop must not wait for it.
    auto monitor = platform::createNetworkMonitor({std::chrono::hours(1), kernel.monitorEnd});
    ASSERT_EQ(monitor->start([&](NetworkChange change) { recorder(change); }), 0);
    // It may arrive while the tables are still being read or while the window is open. In both
    // cases the pulled cable must stay unreported.
    monitor->stop();
    EXPECT_EQ(recorder.all(), Changes{});
}

TEST(NetworkMonitor, ASocketThatEndsEndsTheThreadAndStopStillJoins)
{
    FakeRouteSocket kernel;
    kernel.answerDumps(wiredDesktop());
    Recorder recorder;
    auto monitor = platform::createNetworkMonitor({std::chrono::milliseconds(0), kernel.monitorEnd});
    ASSERT_EQ(monitor->start([&](NetworkChange change) { recorder(change); }), 0);
    ::close(kernel.kernelEnd);
    // Keeps the destructor from closing the same number again, which may belong to another
    // descriptor by then.
    kernel.kernelEnd = -1;
    // Called twice because a second stop, with the thread already joined, has to return as well.
    monitor->stop();
    monitor->stop();
    EXPECT_EQ(recorder.all(), Changes{});
}

TEST(NetworkMonitor, TheKernelsRouteSocketReadsTheMachinesTablesOrSaysWhyNot)
{
    // The machine's network cannot be changed here; this reads its real tables through the real
    // socket and stops. Where netlink is refused the answer is the errno value and nothing runs.
    auto monitor = platform::createNetworkMonitor();
    const int result = monitor->start([](NetworkChange) {});
    EXPECT_GE(result, 0);
    monitor->stop();
    // A monitor can be started once. A further start answers EALREADY even after stop, and also
    // where the first one was refused.
    EXPECT_EQ(monitor->start([](NetworkChange) {}), EALREADY);
}

} // namespace
