// A headset whose hidraw node takes no writes. The stand-in node is a blocking socket whose buffer
// is full, so the node's writer sits inside send() in the kernel, as it sits inside write() on a
// real hidraw node while the USB transfer waits out the kernel's 5 s time-out. The host's calls
// must come back after the write bound all the same, and stop must still end every thread.
#include "socket_bus_support.h"

#include <future>

namespace {

using namespace device_tests;
using headset_plugin::kPageTelephony;
namespace hid = headset_plugin::hid;

constexpr auto kWriteBound = 40ms;
// Only a call that waits for the kernel reaches it.
constexpr auto kHangBound = 5s;

class StalledHidrawWrite : public SocketBusTest {
protected:
    StalledHidrawWrite() : SocketBusTest(kWriteBound) {}
};

TEST_F(StalledHidrawWrite, HostWritesComeBackAfterTheBoundAndStopEndsEveryThread)
{
    auto hidraw = node(23, concat({kTelephony, consumerPage()}));
    hidraw->stallWrites();
    auto headset = makeDevice(0x05A6, 23, "SOCK-1");
    openAll(*headset);
    ASSERT_TRUE(headset->is_handle_open(kPageTelephony));
    ASSERT_FALSE(headset->is_varen_private());

    // Two host threads on one device: the second waits for io_mutex_ behind the first, then finds
    // the node still busy with the first report and fails at once.
    const Bytes report = {6, 9};
    auto upgradeWrite = std::async(std::launch::async, [&] { return headset->write_upgrade_page(report.data(), 2); });
    auto ledWrite = std::async(std::launch::async, [&] { headset->hid_headset_set_state(0x04); });
    ASSERT_EQ(upgradeWrite.wait_for(kHangBound), std::future_status::ready) << "a host thread waited for the kernel";
    ASSERT_EQ(ledWrite.wait_for(kHangBound), std::future_status::ready) << "an LED write waited for the kernel";
    EXPECT_EQ(upgradeWrite.get(), -1);

    headset->stop_device_thread();
    EXPECT_TRUE(eventually([&] { return hid::hid_open_node_count() == 0; }))
        << "the node closes, its stuck writer unblocked and joined";
}

TEST_F(StalledHidrawWrite, ANodeThatTakesWritesAgainServesTheNextOne)
{
    auto hidraw = node(23, concat({kTelephony, consumerPage()}));
    hidraw->stallWrites();
    auto headset = makeDevice(0x05A6, 23, "SOCK-1");
    openAll(*headset);
    const Bytes report = {6, 9};
    EXPECT_EQ(headset->write_upgrade_page(report.data(), 2), -1);

    hidraw->releaseWrites();
    ASSERT_TRUE(eventually([&] { return headset->write_upgrade_page(report.data(), 2) == 64; }))
        << "padded to the page's 64-byte output report";
}

} // namespace
