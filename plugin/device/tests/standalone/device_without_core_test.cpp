// This program links the device layer without the plug-in core: it does not link at all if a device
// file calls into the core again, and it shows what the upward seams do when no core installed them.

#include "device/control_link.h"
#include "device/plugin_log.h"
#include "device/tests/device_test_support.h"

#include <cstdio>

namespace {

using namespace device_tests;
using headset_plugin::kPageVendor;

class RecordingLink : public headset_plugin::control_link {
public:
    void remove_headset_with_serial(const std::string& usb_serial, int product_id) override
    {
        std::lock_guard lock(mutex);
        removals.push_back({usb_serial, product_id});
    }
    void ruvo_available(bool available, const std::string&, const std::string&, const std::string&) override
    {
        std::lock_guard lock(mutex);
        ruvo.push_back(available);
    }
    // The reader's last upward call after an unplug.
    bool heardRuvo()
    {
        std::lock_guard lock(mutex);
        return !ruvo.empty();
    }

    std::mutex mutex;
    std::vector<Removal> removals; // guarded by mutex
    std::vector<bool> ruvo;        // guarded by mutex
};

// The fixture's recording hooks are replaced by the library's own, which go through the link.
class DeviceWithoutCore : public SimulatedBusTest {
protected:
    DeviceWithoutCore()
    {
        headset_plugin::set_device_hooks(headset_plugin::default_device_hooks());
        headset_plugin::set_control_link(nullptr);
    }
    ~DeviceWithoutCore() override { headset_plugin::set_control_link(nullptr); }

    // A room device with its vendor page open, pulled out again: its reader then asks whether the
    // core shuts down, asks for removal and reports the control channel gone, all upward.
    std::pair<std::shared_ptr<headset_plugin::device>, std::shared_ptr<testing_support::SimHidDevice>>
    unplugRoomDevice(const std::string& serial, const std::string& path)
    {
        auto sim = plug(2821, kVendorPage, path);
        auto room = makeDevice(0x05A6, 2821, serial);
        openPage(*room, *sim, 0xFF01, kPageVendor);
        sim->unplug();
        return {room, sim};
    }
};

TEST_F(DeviceWithoutCore, UnplugWithNoLinkInstalledClosesTheDeviceAndReportsToNoOne)
{
    auto [room, sim] = unplugRoomDevice("ROOM", "/dev/hidraw0");
    ASSERT_TRUE(eventually([&sim = sim] { return sim->openPorts() == 0; })) << "the reader took the unplug route";
    room->stop_device_thread();
    ASSERT_TRUE(eventually([&room = room] { return room.use_count() == 2; })) << "the reader, upward calls and all, ended";
    EXPECT_TRUE(removalList().empty()) << "the fixture's recording hooks are no longer in place";

    const auto link = headset_plugin::current_control_link();
    ASSERT_NE(link, nullptr);
    EXPECT_FALSE(link->get_registration_status());
    EXPECT_EQ(link->open_uvc_device(2821, "cam", "ROOM", nullptr), -1) << "no camera manager is a failure";
    EXPECT_EQ(link->get_upgrade_source("ROOM"), -1);
    bool ran = false;
    link->post_device_task("task", [&] { return ran = true; });
    EXPECT_FALSE(ran) << "a task with no manager to run it is dropped";
}

TEST_F(DeviceWithoutCore, UpwardCallsGoToTheLinkInstalledAtTheTimeOfTheCall)
{
    auto first = std::make_shared<RecordingLink>();
    headset_plugin::set_control_link(first);
    unplugRoomDevice("ROOM-1", "/dev/hidraw0");
    ASSERT_TRUE(eventually([&] { return first->heardRuvo(); }));

    auto second = std::make_shared<RecordingLink>();
    headset_plugin::set_control_link(second);
    unplugRoomDevice("ROOM-2", "/dev/hidraw1");
    ASSERT_TRUE(eventually([&] { return second->heardRuvo(); }));

    for (const auto& [link, serial] : {std::pair{first, "ROOM-1"}, std::pair{second, "ROOM-2"}}) {
        std::lock_guard lock(link->mutex);
        ASSERT_EQ(link->removals.size(), 1u) << serial;
        EXPECT_EQ(link->removals[0].serial, serial);
        EXPECT_EQ(link->removals[0].productId, 2821);
        EXPECT_EQ(link->ruvo, std::vector<bool>{false}) << serial;
    }
}

std::vector<std::string>& written_lines()
{
    static std::vector<std::string> lines;
    return lines;
}

int recording_writer(const char* format, va_list args)
{
    char buffer[256];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    written_lines().emplace_back(buffer);
    return 7;
}

TEST(DeviceLogWithoutCore, LinesGoToTheInstalledWriterOnly)
{
    written_lines().clear();
    headset_plugin::set_plugin_log_writer(nullptr);
    EXPECT_EQ(plugin_log("ZadudadOzezor: %s: dropped %d\n", "before", 1), 0);

    headset_plugin::set_plugin_log_writer(recording_writer);
    EXPECT_EQ(plugin_log("ZadudadOzezor: %s: kept %d\n", "during", 2), 7) << "the writer's answer is passed on";

    headset_plugin::set_plugin_log_writer(nullptr);
    EXPECT_EQ(plugin_log("ZadudadOzezor: %s: dropped %d\n", "after", 3), 0);
    EXPECT_EQ(written_lines(), std::vector<std::string>{"ZadudadOzezor: during: kept 2\n"});
}

} // namespace
