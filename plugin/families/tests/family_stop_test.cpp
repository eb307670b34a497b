// Stopping the plug-in while a family's upgrade runs: every thread the family started for it is
// woken and joined before the stop returns (the process has the threads it had before the plug-in
// started), and a new plug-in instance with a new host hears nothing from the old one. The waits
// the families take here are real ones, long enough that only a stop that wakes them can end the
// test.

#include "ob_fixture.h"
#include "zib_fixture.h"

#include "control/flat_device_api.h"
#include "testing/plugin/file_sha256.h"
#include "testing/TempDataFolder.h"

#include <algorithm>
#include <fstream>

namespace zib_tests {
namespace {

using ZibStop = ZibFixture;

TEST_F(ZibStop, StoppingMidTransferEndsTheTransferAndTheNextHostHearsNothing)
{
    // After its first block the adapter stays busy and asks for ten minutes between polls.
    SimZibDfu::Script busy;
    busy.busyPolls = 1 << 30;
    busy.pollTimeoutMs = 600000;
    auto& dfu = plugDfu("AD-STOP", busy);
    const auto path = write_image(folder, "12zib-1-0-1-30", 4000);
    ASSERT_EQ(zib("AD-STOP-ZIB").upgrade_firmware(path, path), 0);
    ASSERT_TRUE(testing_support::eventually([&] { return !dfu.blocks().empty(); }));
    // Real waits from here: the transfer now waits twenty minutes for the adapter.
    headset_plugin::set_pause_function({});
    stopMidUpgradeAndStartAgain(dfu.device());
    EXPECT_EQ(dfu.blocks().size(), 1u);
}

} // namespace
} // namespace zib_tests

namespace ob_tests {
namespace {

class ObStop : public ObFixture {
protected:
    testing_support::TempDataFolder folder{"ob-stop"};
};

TEST_F(ObStop, StoppingWhileADenialIsWatchedEndsTheWatcherAndTheNextHostHearsNothing)
{
    const int control = ::get_upgrade_control();
    ::set_upgrade_control(0);
    const std::string usb = uniqueSerial("OBS");
    SimObDevice& sim = plug(26, usb, {"HS-" + usb, "1-2-r-29"});
    mgr->set_firmware_folder(folder.str());
    const std::string path = writeObImage(folder.path() / "ob.bin", "1-2-r-30");
    ASSERT_EQ(::upgrade_firmware(usb.c_str(), path.c_str(), plugin_fakes::file_sha256(path).c_str()), 0);
    // Denied before the headset said it was ready: a watcher waits (for real from here) 200 ms
    // for a late ready message, and is stopped in that wait or has reported to the old host.
    headset_plugin::set_pause_function({});
    sim.send(SimObDevice::statusReport(7));
    ASSERT_TRUE(testing_support::eventually([&] { return !host->upgradeResults().empty(); }));
    stopMidUpgradeAndStartAgain(sim.device());
    ::set_upgrade_control(control);
}

} // namespace
} // namespace ob_tests
