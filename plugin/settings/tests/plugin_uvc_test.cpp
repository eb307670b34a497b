/*
 * Runs the plugin_uvc functions against a fake V4L2 kernel and checks the control writes,
 * extension unit queries, open nodes and privacy reports that result. A test describes nodes with
 * camera(), hands them over with plug(), then starts the manager and opens a camera by its card
 * name. The fixture installs its own environment and control link first and puts the previous link
 * back at the end. Device tasks wait in the link until the test runs them, so it can close a
 * camera or stop the manager while a report is pending.
 */
#include "settings/plugin_uvc.h"

#include "device/control_link.h"
#include "testing/uvc/FakeV4l2Kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::FakeCameraNode;
using testing_support::FakeExtensionUnit;
using testing_support::FakeV4l2Kernel;

// Products 35 and 37 both read their answer from this unit; product 35 also sends its request
// here.
const platform::UvcGuid kColourUnit =
    platform::makeUvcGuid(0x23E49ED0, 0x1178, 0x4F31, {0xAE, 0x52, 0xD2, 0xFB, 0x8A, 0x8D, 0x3B, 0x48});
// Product 37 sends its request to this unit but still reads the answer from the colour unit.
const platform::UvcGuid kRequestUnit37 =
    platform::makeUvcGuid(0x3C94E6DF, 0x11E5, 0x1C4D, {0x80, 0xA5, 0xDF, 0x68, 0x7A, 0x3E, 0xEC, 0x0B});

// Keeps the device manager's tasks so a test runs them when it chooses.
class TaskLink : public headset_plugin::control_link {
public:
    void post_device_task(const std::string& name, std::function<bool()> task) override
    {
        std::lock_guard lock(mutex_);
        tasks_.emplace_back(name, std::move(task));
    }
    // The tasks move to the caller, and whatever they hold stays alive until the caller lets them
    // go. The privacy test uses this to see a camera close once its pending task is cleared.
    std::vector<std::pair<std::string, std::function<bool()>>> take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(tasks_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::function<bool()>>> tasks_; // guarded by mutex_
};

struct Report {
    std::string name;
    int property;
    int value;
    // Lets EXPECT_EQ compare whole lists of reports.
    bool operator==(const Report& other) const
    {
        return name == other.name && property == other.property && value == other.value;
    }
};

class UvcCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The call returns the link that was installed before, which is kept so that TearDown can
        // restore it.
        previous_link_ = headset_plugin::set_control_link(link_);
        plugin_uvc::uvc_environment env;
        // Reads kernel_ and kernel_available_ when it is called, not when it is installed. A test
        // can therefore swap in a new kernel or take it away at any time before start_uvc_mgr().
        env.make_kernel = [this]() -> std::shared_ptr<platform::V4l2Kernel> { return kernel_available_ ? kernel_ : nullptr; };
        // Notes the delay instead of sleeping, so tests run at once and can still check how long
        // the wait would have been.
        env.wait = [this](std::chrono::milliseconds delay) {
            std::lock_guard lock(mutex_);
            waits_.push_back(delay);
        };
        plugin_uvc::set_uvc_environment(env);
    }
    void TearDown() override
    {
        // The manager is stopped while the fake kernel and this environment are still in place.
        // Some tests have stopped it already, so this also runs with no manager left.
        plugin_uvc::stop_uvc_mgr();
        plugin_uvc::reset_uvc_environment();
        headset_plugin::set_control_link(std::move(previous_link_));
    }

    std::shared_ptr<headset_plugin::control_link> previous_link_;

    // The reference points into nodes_, so it is valid only until the next camera() or plug().
    // Finish changing one node before describing another.
    FakeCameraNode& camera(const std::string& devnode, const std::string& card)
    {
        nodes_.push_back(FakeCameraNode{});
        FakeCameraNode& node = nodes_.back();
        node.devnode = devnode;
        node.card = card;
        node.usbDevicePath = "/sys/bus/usb/devices/" + devnode.substr(devnode.rfind('/') + 1);
        // A node starts with all the controls; tests erase or disable those that a camera is meant
        // to lack.
        node.controls = testing_support::allUvcControls();
        return node;
    }
    void plug() // hands the nodes built so far to the kernel
    {
        for (auto& node : nodes_) {
            kernel_->addNode(node);
        }
        // Emptied so that a later plug() adds just the new nodes, as when a camera appears after
        // the manager has started.
        nodes_.clear();
    }

    std::shared_ptr<FakeV4l2Kernel> kernel_ = std::make_shared<FakeV4l2Kernel>();
    std::shared_ptr<TaskLink> link_ = std::make_shared<TaskLink>();
    bool kernel_available_ = true;
    std::vector<FakeCameraNode> nodes_;
    std::mutex mutex_;
    std::vector<std::chrono::milliseconds> waits_; // guarded by mutex_
};

TEST_F(UvcCameraTest, EachPropertyNumberWritesItsControl)
{
    camera("/dev/video0", "Varen Vistora 1080p");
    plug();
    plugin_uvc::start_uvc_mgr();
    ASSERT_EQ(plugin_uvc::open_uvc_device(36, "Varen Vistora 1080p", "S1"), 1);

    struct Case {
        int property;
        std::vector<std::string> writes;
    };
    // Numbers 0, 6 and 11 all reach brightness. White balance and focus switch their auto control
    // off before writing the value, and since the lists are compared in order, swapping the two
    // writes fails.
    const Case cases[] = {
        {0, {"S_CTRL brightness=42"}},
        {1, {"S_CTRL contrast=42"}},
        {2, {"S_CTRL sharpness=42"}},
        {3, {"S_CTRL auto_white_balance=0", "S_CTRL white_balance_temperature=42"}},
        {4, {"S_CTRL focus_auto=0", "S_CTRL focus_absolute=42"}},
        {5, {"S_CTRL zoom_absolute=42"}},
        {6, {"S_CTRL brightness=42"}},
        {7, {"S_CTRL power_line_frequency=42"}},
        {8, {"S_CTRL gain=42"}},
        {9, {"S_CTRL backlight_compensation=42"}},
        {10, {"S_CTRL saturation=42"}},
        {11, {"S_CTRL brightness=42"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        // Clears the calls of the previous case, so that writes() holds just what this property
        // caused.
        kernel_->clearCalls();
        EXPECT_EQ(plugin_uvc::setProperty("Varen Vistora 1080p", c.property, 42, 0), 0);
        EXPECT_EQ(kernel_->writes(), c.writes);
        int value = 0;
        int automatic = 0;
        EXPECT_EQ(plugin_uvc::getProperty("Varen Vistora 1080p", c.property, value, automatic), 0);
        EXPECT_EQ(value, 42);
        EXPECT_EQ(automatic, 0);
    }
}

TEST_F(UvcCameraTest, AutoModesFollowTheCamerasAutoControlsAndAntiFlickerZero)
{
    camera("/dev/video0", "Cam");
    plug();
    plugin_uvc::start_uvc_mgr();
    ASSERT_EQ(plugin_uvc::open_uvc_device(36, "Cam", "S1"), 1);

    plugin_uvc::setProperty("Cam", 4, 300, 0);
    EXPECT_EQ(kernel_->writes(), (std::vector<std::string>{"S_CTRL focus_auto=0", "S_CTRL focus_absolute=300"}));

    // Auto keeps the lens where it is: the current focus is written back, then auto goes on.
    kernel_->setControl("/dev/video0", V4L2_CID_FOCUS_ABSOLUTE, 120);
    // Drops the setup writes. The 300 passed next is not used: with auto requested, the lens
    // position written back is the current 120.
    kernel_->clearCalls();
    plugin_uvc::setProperty("Cam", 4, 300, 1);
    EXPECT_EQ(kernel_->writes(), (std::vector<std::string>{"S_CTRL focus_absolute=120", "S_CTRL focus_auto=1"}));
    int value = 0;
    int automatic = 0;
    plugin_uvc::getProperty("Cam", 4, value, automatic);
    EXPECT_EQ(value, 120);
    EXPECT_EQ(automatic, 1);

    kernel_->clearCalls();
    // Anti-flicker has no separate auto control. Auto is stored as power line frequency 0, so the
    // 2 passed here is ignored, and reading back 0 is what reports automatic as 1. A manual 2 then
    // reads as value 2 with automatic 0.
    plugin_uvc::setProperty("Cam", 7, 2, 1);
    EXPECT_EQ(kernel_->writes(), (std::vector<std::string>{"S_CTRL power_line_frequency=0"}));
    plugin_uvc::getProperty("Cam", 7, value, automatic);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(automatic, 1);
    plugin_uvc::setProperty("Cam", 7, 2, 0);
    plugin_uvc::getProperty("Cam", 7, value, automatic);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(automatic, 0);
}

TEST_F(UvcCameraTest, AControlTheCameraLacksIsNeitherWrittenNorRead)
{
    auto& node = camera("/dev/video0", "Cam");
    node.controls.erase(V4L2_CID_ZOOM_ABSOLUTE);
    // A control that is present but flagged as disabled must be treated like one that is absent.
    node.controls[V4L2_CID_GAIN].flags = V4L2_CTRL_FLAG_DISABLED;
    plug();
    plugin_uvc::start_uvc_mgr();
    ASSERT_EQ(plugin_uvc::open_uvc_device(36, "Cam", "S1"), 1);
    for (int property : {5, 8}) {
        SCOPED_TRACE(property);
        kernel_->clearCalls();
        EXPECT_EQ(plugin_uvc::setProperty("Cam", property, 3, 0), 0);
        EXPECT_TRUE(kernel_->writes().empty());
        // Starting from 7 shows that both outputs are really set to -1. The call still returns 0,
        // because the camera is open; an unknown camera returns -1 instead, as the last check
        // shows.
        int value = 7;
        int automatic = 7;
        EXPECT_EQ(plugin_uvc::getProperty("Cam", property, value, automatic), 0);
        EXPECT_EQ(value, -1);
        EXPECT_EQ(automatic, -1);
    }
    int value = 0;
    int automatic = 0;
    EXPECT_EQ(plugin_uvc::getProperty("Unknown", 0, value, automatic), -1);
}

TEST_F(UvcCameraTest, CamerasAreFoundByCaptureNodeCardWithTheFourKAlias)
{
    auto& metadata = camera("/dev/video0", "Varen Halvo Vistora");
    // Has the same card name as the next node but cannot capture, so a match by name alone would
    // pick the wrong node.
    metadata.capture = false;
    camera("/dev/video1", "Varen Halvo Vistora");
    camera("/dev/video2", "Varen Vistora 1080p");
    plug();
    plugin_uvc::start_uvc_mgr();

    // The 4K name is an alias that matches the card "Varen Halvo Vistora". Other names must equal
    // the card in full: "Varen Vistora" is just the beginning of "Varen Vistora 1080p" and finds
    // nothing.
    EXPECT_EQ(plugin_uvc::open_uvc_device(36, "Varen Vistora 4K", "S1"), 1);
    EXPECT_EQ(plugin_uvc::open_uvc_device(36, "Varen Vistora", "S2"), 0) << "other names need the whole card";
    EXPECT_EQ(plugin_uvc::open_uvc_device(36, "Varen Halvo", "S3"), 0);
    // Nodes that were opened to look at them must be closed again, whether the search succeeded or
    // not.
    EXPECT_EQ(kernel_->openCount(), 1u) << "only the matching capture node stays open";

    kernel_->clearCalls();
    plugin_uvc::setProperty("Varen Vistora 4K", 0, 9, 0);
    EXPECT_EQ(kernel_->control("/dev/video1", V4L2_CID_BRIGHTNESS), 9);
    EXPECT_EQ(kernel_->control("/dev/video0", V4L2_CID_BRIGHTNESS), 0);

    // The count may already include opens made while searching, so it is compared with its earlier
    // value and not with 1.
    const int opens = kernel_->opensOf("/dev/video1");
    EXPECT_EQ(plugin_uvc::open_uvc_device(36, "Varen Vistora 4K", "S1"), 1);
    EXPECT_EQ(kernel_->opensOf("/dev/video1"), opens) << "an open camera is not opened again";
}

TEST_F(UvcCameraTest, AnOpenThatFoundNoCaptureNodeIsTriedAgainLater)
{
    // No nodes have been described yet, so the manager starts with no cameras to find.
    plug();
    plugin_uvc::start_uvc_mgr();
    EXPECT_EQ(plugin_uvc::open_uvc_device(36, "Cam", "S1"), 0);
    int value = 0;
    int automatic = 0;
    EXPECT_EQ(plugin_uvc::getProperty("Cam", 0, value, automatic), -1);

    // The video interface enumerates after the HID one.
    camera("/dev/video4", "Cam");
    plug();
    // The failed attempt must leave nothing behind under this name that would stop the second one
    // from searching again.
    EXPECT_EQ(plugin_uvc::open_uvc_device(36, "Cam", "S1"), 1);
    EXPECT_EQ(plugin_uvc::getProperty("Cam", 0, value, automatic), 0);

    // A failure to list the nodes gives the same 0 as finding no match.
    kernel_->setListFails(true);
    EXPECT_EQ(plugin_uvc::open_uvc_device(36, "Other", "S2"), 0);
}

TEST_F(UvcCameraTest, ColourComesFromTheExtensionUnitNamedInTheDescriptors)
{
    struct Case {
        int product_id;
        std::string pid;
        std::string colour;
    };
    // The colour comes from the third part between dashes: P gives white, C black and any other
    // letter, such as Q, "unknown". "VV-4K" has no third part and leaves the colour empty.
    const Case cases[] = {
        {35, "VV-1080-P-02-X", "white"},
        {35, "VV-1080-C", "black"},
        {37, "VV-4K-Q-1", "unknown"},
        {37, "VV-4K", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        // A fresh kernel for each case, so nodes and calls of the previous one are gone. It takes
        // effect because the manager is stopped at the end of each round and started again.
        kernel_ = std::make_shared<FakeV4l2Kernel>();
        auto& node = camera("/dev/video0", "Cam");
        // Unit ids that differ from any node position, as the descriptors give them.
        node.units = {FakeExtensionUnit{4, kColourUnit}, FakeExtensionUnit{6, kRequestUnit37}};
        std::vector<uint8_t> answer(c.pid.begin(), c.pid.end());
        // The answer fills the whole 64-byte control, with zeros after the text.
        answer.resize(64, 0);
        answer[40] = 'Z'; // after the terminating zero: not part of the text
        node.xuAnswers[{4, 16}] = answer;
        plug();
        plugin_uvc::start_uvc_mgr();
        ASSERT_EQ(plugin_uvc::open_uvc_device(c.product_id, "Cam", "S1"), 1);
        // The unit number has to come from the descriptors: 4 for product 35 and 6 for product 37.
        // The answer is read from unit 4 in both cases, and the request must come before the read.
        const std::string set_unit = c.product_id == 35 ? "4" : "6";
        EXPECT_EQ(kernel_->calls(), (std::vector<std::string>{
                                        "XU SET_CUR unit " + set_unit + " selector 13 size 64 first 1",
                                        "XU GET_CUR unit 4 selector 16 size 64"}));
        std::string colour;
        EXPECT_EQ(plugin_uvc::getDeviceModelColor("Cam", colour), 0);
        EXPECT_EQ(colour, c.colour);
        plugin_uvc::stop_uvc_mgr();
    }
}

TEST_F(UvcCameraTest, OtherProductsSkipTheColourQueryAndTheSmallCameraIsBlack)
{
    auto& node = camera("/dev/video0", "Varen Vistora 1080p");
    node.units = {FakeExtensionUnit{4, kColourUnit}};
    auto& without_unit = camera("/dev/video1", "Cam");
    without_unit.units.clear();
    plug();
    plugin_uvc::start_uvc_mgr();
    ASSERT_EQ(plugin_uvc::open_uvc_device(36, "Varen Vistora 1080p", "S1"), 1);
    // Product 36 opens without any extension unit query even though the colour unit is present, so
    // the "black" below does not come from the camera.
    EXPECT_TRUE(kernel_->calls().empty());
    std::string colour = "unchanged";
    plugin_uvc::getDeviceModelColor("Varen Vistora 1080p", colour);
    EXPECT_EQ(colour, "black");

    // A camera without the unit keeps no colour and still opens.
    ASSERT_EQ(plugin_uvc::open_uvc_device(35, "Cam", "S2"), 1);
    colour = "unchanged";
    plugin_uvc::getDeviceModelColor("Cam", colour);
    EXPECT_EQ(colour, "");
    // A camera that is not open leaves the caller's text untouched, while an open one without a
    // colour overwrites it with an empty text.
    colour = "unchanged";
    plugin_uvc::getDeviceModelColor("Not open", colour);
    EXPECT_EQ(colour, "unchanged");
}

TEST_F(UvcCameraTest, PrivacyIsReportedAsPropertyNineAfterTheDelay)
{
    auto& node = camera("/dev/video0", "Cam");
    node.controls[V4L2_CID_PRIVACY].value = 1;
    plug();
    plugin_uvc::start_uvc_mgr();
    ASSERT_EQ(plugin_uvc::open_uvc_device(36, "Cam", "S1"), 1);
    std::vector<Report> reports;
    auto record = [&](const std::string& name, int property, int value) { reports.push_back({name, property, value}); };

    // Registering for a camera that is not open also returns 0, so the missing task is the only
    // sign that no report will come.
    EXPECT_EQ(plugin_uvc::registerPropUpdateCallback("Not open", "S9", record), 0);
    EXPECT_TRUE(link_->take().empty());

    EXPECT_EQ(plugin_uvc::registerPropUpdateCallback("Cam", "S1", record), 0);
    auto tasks = link_->take();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].first, "update_privacy");
    EXPECT_TRUE(reports.empty()) << "nothing is reported before the task runs";
    EXPECT_TRUE(tasks[0].second());
    EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(50)}));
    // In a report, 9 stands for privacy. This differs from setProperty, where 9 writes backlight
    // compensation.
    EXPECT_EQ(reports, (std::vector<Report>{{"Cam", 9, 1}}));

    // A camera closed while its report is pending stays open until the report is done.
    plugin_uvc::registerPropUpdateCallback("Cam", "S1", record);
    tasks = link_->take();
    ASSERT_EQ(tasks.size(), 1u);
    plugin_uvc::close_uvc_device("Cam");
    EXPECT_EQ(kernel_->openCount(), 1u);
    EXPECT_TRUE(tasks[0].second());
    EXPECT_EQ(reports.back(), (Report{"Cam", 9, 1}));
    // The pending task is the last thing keeping the camera open. Once it is cleared the node
    // closes, which is why the count drops here and not at close_uvc_device().
    tasks.clear();
    EXPECT_EQ(kernel_->openCount(), 0u);
}

TEST_F(UvcCameraTest, APrivacyThatCannotBeReadIsReportedAsMinusOne)
{
    auto& node = camera("/dev/video0", "Cam");
    // With no privacy control to read, the report still goes out, with -1 in place of the value.
    node.controls.erase(V4L2_CID_PRIVACY);
    plug();
    plugin_uvc::start_uvc_mgr();
    ASSERT_EQ(plugin_uvc::open_uvc_device(36, "Cam", "S1"), 1);
    std::vector<Report> reports;
    plugin_uvc::registerPropUpdateCallback(
        "Cam", "S1", [&](const std::string& name, int property, int value) { reports.push_back({name, property, value}); });
    auto tasks = link_->take();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_TRUE(tasks[0].second());
    EXPECT_EQ(reports, (std::vector<Report>{{"Cam", 9, -1}}));
}

TEST_F(UvcCameraTest, APrivacyReportDueAfterStopIsDropped)
{
    camera("/dev/video0", "Cam");
    plug();
    plugin_uvc::start_uvc_mgr();
    ASSERT_EQ(plugin_uvc::open_uvc_device(36, "Cam", "S1"), 1);
    bool reported = false;
    plugin_uvc::registerPropUpdateCallback("Cam", "S1", [&](const std::string&, int, int) { reported = true; });
    auto tasks = link_->take();
    ASSERT_EQ(tasks.size(), 1u);
    plugin_uvc::stop_uvc_mgr();
    // The task outlives the manager here. It returns false and leaves the callback uncalled, which
    // matters because the callback's owner may be gone by then.
    EXPECT_FALSE(tasks[0].second());
    EXPECT_FALSE(reported);
}

TEST_F(UvcCameraTest, StopClosesEveryCameraAndLeavesTheFunctionsWithoutAManager)
{
    camera("/dev/video0", "A");
    camera("/dev/video2", "B");
    plug();
    plugin_uvc::start_uvc_mgr();
    ASSERT_EQ(plugin_uvc::open_uvc_device(36, "A", "S1"), 1);
    ASSERT_EQ(plugin_uvc::open_uvc_device(36, "B", "S2"), 1);
    EXPECT_EQ(kernel_->openCount(), 2u);
    plugin_uvc::stop_uvc_mgr();
    EXPECT_EQ(kernel_->openCount(), 0u);

    kernel_->clearCalls();
    int value = 0;
    int automatic = 0;
    int privacy = 0;
    std::string colour = "unchanged";
    // Without a manager the results differ by function: opening, closing and the two reads give
    // -1, while setting, asking for the colour and registering give 0. Callers cannot tell from
    // those zeros that nothing was done.
    EXPECT_EQ(plugin_uvc::open_uvc_device(36, "A", "S1"), -1);
    EXPECT_EQ(plugin_uvc::close_uvc_device("A"), -1);
    EXPECT_EQ(plugin_uvc::setProperty("A", 0, 1, 0), 0);
    EXPECT_EQ(plugin_uvc::getProperty("A", 0, value, automatic), -1);
    EXPECT_EQ(plugin_uvc::getPrivacy("A", privacy), -1);
    EXPECT_EQ(plugin_uvc::getDeviceModelColor("A", colour), 0);
    EXPECT_EQ(colour, "unchanged");
    EXPECT_EQ(plugin_uvc::registerPropUpdateCallback("A", "S1", [](const std::string&, int, int) {}), 0);
    EXPECT_TRUE(kernel_->calls().empty());
    EXPECT_TRUE(link_->take().empty());
}

TEST_F(UvcCameraTest, WithoutAKernelThereIsNoManager)
{
    camera("/dev/video0", "A");
    plug();
    kernel_available_ = false;
    // The environment yields a null kernel, so starting leaves no manager and the functions answer
    // as they do after a stop, even though a node is plugged in.
    plugin_uvc::start_uvc_mgr();
    int value = 0;
    int automatic = 0;
    EXPECT_EQ(plugin_uvc::open_uvc_device(36, "A", "S1"), -1);
    EXPECT_EQ(plugin_uvc::getProperty("A", 0, value, automatic), -1);
    EXPECT_EQ(plugin_uvc::setProperty("A", 0, 1, 0), 0);
    EXPECT_EQ(kernel_->openCount(), 0u);
}

TEST_F(UvcCameraTest, ACloseRacingPropertyWritesNeverUsesAClosedNode)
{
    camera("/dev/video0", "Cam");
    plug();
    plugin_uvc::start_uvc_mgr();
    ASSERT_EQ(plugin_uvc::open_uvc_device(36, "Cam", "S1"), 1);
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; !done; ++i) {
                // One writer sets focus, which takes several kernel calls for each change and so
                // gives a close room to fall between them; the other sets brightness. The flag
                // alternates between auto and manual to run both paths.
                plugin_uvc::setProperty("Cam", t == 0 ? 4 : 0, i % 100, i % 2);
                int value = 0;
                int automatic = 0;
                plugin_uvc::getProperty("Cam", 3, value, automatic);
            }
        });
    }
    for (int round = 0; round < 50; ++round) {
        plugin_uvc::close_uvc_device("Cam");
        plugin_uvc::open_uvc_device(36, "Cam", "S1");
    }
    // Stopped while the writers are still running, and done is set only afterwards, so their last
    // calls may meet a manager that is going away or already gone.
    plugin_uvc::stop_uvc_mgr();
    done = true;
    for (auto& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(kernel_->callsOnClosedDescriptors(), 0) << "a write reached a node after it was closed";
    EXPECT_EQ(kernel_->openCount(), 0u);
}

} // namespace
