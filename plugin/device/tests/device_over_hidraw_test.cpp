// The device object over the real hidraw fd layer: every node is a socketpair standing in for
// /dev/hidrawN, so reads, writes, cancels and the vanished device go through platform::HidRaw.
#include "socket_bus_support.h"

#include <algorithm>

namespace {

using namespace device_tests;
using headset_plugin::kPageTelephony;
using headset_plugin::kPageUpgrade;
namespace hid = headset_plugin::hid;

using DeviceOverHidraw = SocketBusTest;

TEST_F(DeviceOverHidraw, KeysOfBothPagesArriveOnceEachThroughOneFd)
{
    auto hidraw = node(23, concat({kTelephony, consumerPage(true)}));
    auto headset = makeDevice(0x05A6, 23, "SOCK-1");
    headset->set_active(true);
    openAll(*headset);
    EXPECT_EQ(hidraw->opens(), 1);

    ASSERT_TRUE(hidraw->send({0x22, 0xFF, 0xFF, 0xFF, 0xFF, 1})); // the upgrade page's key report
    ASSERT_TRUE(eventually([&] { return keyList().size() == 1; }));
    headset->set_hid_call_control(false);
    ASSERT_TRUE(hidraw->send({8, 4})); // the telephony page's key report
    ASSERT_TRUE(eventually([&] { return keyList().size() == 2; }));
    // The fd is read by one thread in order: once a later report is in, the earlier ones are all in.
    ASSERT_TRUE(hidraw->send({8, 2}));
    ASSERT_TRUE(eventually([&] { return keyList().size() >= 3; }));
    EXPECT_EQ(keyList(), (std::vector<int>{1, 4, 2}));
}

TEST_F(DeviceOverHidraw, VanishedNodeEndsTheReadersAndRequestsRemoval)
{
    auto hidraw = node(23, concat({kTelephony, consumerPage()}));
    auto headset = makeDevice(0x05A6, 23, "SOCK-1");
    openAll(*headset);
    hidraw->unplug();
    ASSERT_TRUE(eventually([&] { return removalList().size() == 1; }));
    EXPECT_EQ(removalList()[0].serial, "SOCK-1");
    ASSERT_TRUE(eventually([&] { return headset.use_count() == 2; }));
    EXPECT_FALSE(headset->is_handle_open(kPageTelephony));
}

TEST_F(DeviceOverHidraw, QueuedRequestIsWrittenAndItsAnswerReleasesTheNextOne)
{
    auto protocol = std::make_shared<RecordingProtocol>();
    protocol->queuesWrites = true;
    useProtocol(protocol);
    auto hidraw = node(64, consumerPage());
    auto zintra = makeDevice(0x05A6, 64, "SOCK-1");
    openAll(*zintra);

    const Bytes first = {6, 9};
    const Bytes second = {6, 1};
    zintra->queue_hid_write(first.data(), 2, 30000, (7 << 8) | 9);
    zintra->queue_hid_write(second.data(), 2, 0, 0);
    Bytes written;
    ASSERT_TRUE(eventually([&] { return !(written = hidraw->receive()).empty(); }));
    EXPECT_EQ(written.size(), 64u);
    EXPECT_EQ(written[1], 9);
    ASSERT_TRUE(hidraw->send({7, 9, 0}));
    ASSERT_TRUE(eventually([&] { return !(written = hidraw->receive()).empty(); }))
        << "the answer released the writer long before its 30 s wait";
    EXPECT_EQ(written[1], 1);
}

TEST_F(DeviceOverHidraw, StopCancelsTheBlockedReadsOfARealFd)
{
    auto hidraw = node(23, concat({kTelephony, consumerPage()}));
    auto headset = makeDevice(0x05A6, 23, "SOCK-1");
    openAll(*headset);
    headset->stop_device_thread();
    // A reader that had not started yet when stop came meets its cancelled handle at once.
    EXPECT_TRUE(eventually([&] { return hid::hid_open_node_count() == 0; })) << "the node closes with its last page";
    ASSERT_TRUE(eventually([&] { return headset.use_count() == 2; }));
    EXPECT_TRUE(removalList().empty());
}

} // namespace
