// Headset keys and call LEDs of one device on the simulated bus: the call-control mode a headset's
// pages select, the LED report each mode writes, the key filter in front of the key callback, and
// what becoming active or inactive does to the LEDs.

#include "device_test_support.h"

#include "control/flat_device_api.h"
#include "device/control_link.h"

#include <future>
#include <unistd.h>

namespace {

using namespace device_tests;
using headset_plugin::kPageTelephony;
using headset_plugin::kPageUpgrade;

// The application id the device manager gives every device: the process id.
const uint32_t kAppId = static_cast<uint32_t>(::getpid());

Bytes littleEndian(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

Bytes vendorKey(uint32_t appId, uint8_t code)
{
    return concat({{0x22}, littleEndian(appId), {code}});
}

class Telephony : public SimulatedBusTest {
protected:
    std::shared_ptr<headset_plugin::device> makeHeadset(uint32_t appId, const std::string& serial = "HS-1")
    {
        auto made = std::make_shared<headset_plugin::device>(headset_plugin::kVarenVendorId, 23, "", serial, 0, appId);
        made->set_headset_serial(serial + "-headset");
        devices.push_back(made);
        return made;
    }

    // A headset whose telephony page declares key report 8 and LED report 9.
    std::shared_ptr<headset_plugin::device> standardHeadset()
    {
        standardSim = plug(23, concat({kTelephony, consumerPage()}), "/dev/hidraw1");
        auto headset = makeHeadset(kAppId, "STD");
        openPage(*headset, *standardSim, 0x0B, kPageTelephony);
        return headset;
    }

    // A headset whose upgrade page declares the maker's call-control report 34.
    std::shared_ptr<headset_plugin::device> vendorHeadset(uint32_t appId = kAppId)
    {
        vendorSim = plug(23, concat({kTelephony, consumerPage(true)}), "/dev/hidraw2");
        auto headset = makeHeadset(appId, "VND");
        openPage(*headset, *vendorSim, 0x0C, kPageUpgrade);
        openPage(*headset, *vendorSim, 0x0B, kPageTelephony);
        return headset;
    }

    // Hands a report to the device's dispatch on this thread, as its reader would.
    static void deliver(headset_plugin::device& target, const Bytes& report)
    {
        target.process_read(report.data(), static_cast<int>(report.size()));
    }

    static Bytes firstBytes(const Bytes& written, size_t count)
    {
        return Bytes(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(std::min(count, written.size())));
    }

    std::shared_ptr<testing_support::SimHidDevice> standardSim;
    std::shared_ptr<testing_support::SimHidDevice> vendorSim;
};

// ---- modes and LED reports ---------------------------------------------------------------------

TEST_F(Telephony, StandardHeadsetGetsLedReport9OnItsTelephonyPage)
{
    auto headset = standardHeadset();
    ASSERT_FALSE(headset->is_varen_private());

    headset->hid_headset_set_state(0x06);
    headset->hid_headset_set_mute(0x0A);
    ASSERT_TRUE(standardSim->waitForWrites(2));
    const auto writes = standardSim->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (Bytes{9, 0x06}));
    EXPECT_EQ(writes[1], (Bytes{9, 0x0A}));
    EXPECT_EQ(headset->get_leds_state(), 0x0A);
}

TEST_F(Telephony, VendorHeadsetGetsLedReport34WithTheAppIdOnItsUpgradePage)
{
    auto headset = vendorHeadset();
    ASSERT_TRUE(headset->is_varen_private());

    headset->hid_headset_set_state(0x04);
    ASSERT_TRUE(vendorSim->waitForWrites(1));
    const Bytes written = vendorSim->writes().back();
    EXPECT_EQ(firstBytes(written, 8), concat({{0x22}, littleEndian(kAppId), {0x04, 0, 0}}));
    for (size_t i = 8; i < written.size(); ++i) {
        ASSERT_EQ(written[i], 0) << "byte " << i; // the page pads its output reports
    }
}

TEST_F(Telephony, VendorLedReportIsWrittenEvenWithoutAnAppId)
{
    auto headset = vendorHeadset(0);
    headset->hid_headset_set_mute(0x08);
    ASSERT_TRUE(vendorSim->waitForWrites(1));
    EXPECT_EQ(firstBytes(vendorSim->writes().back(), 8), (Bytes{0x22, 0, 0, 0, 0, 0x08, 0, 0}));
}

TEST_F(Telephony, LedRequestsBeforeAModeIsChosenOnlyUpdateTheByte)
{
    auto headset = makeHeadset(kAppId);
    headset->hid_headset_set_state(0x02);
    EXPECT_EQ(headset->get_leds_state(), 0x02);

    // The mode chosen later (a family's capability answer) writes from then on, to whichever
    // page that mode speaks on.
    auto sim = plug(23, concat({kTelephony, consumerPage(true)}), "/dev/hidraw3");
    openPage(*headset, *sim, 0x0B, kPageTelephony);
    EXPECT_FALSE(headset->is_varen_private());
    headset->set_hid_call_control(true);
    headset->hid_headset_set_state(0x06);
    EXPECT_TRUE(sim->writes().empty()) << "vendor mode without the upgrade page writes nothing";
    headset->set_hid_call_control(false);
    headset->hid_headset_set_state(0x06);
    ASSERT_TRUE(sim->waitForWrites(1));
    EXPECT_EQ(sim->writes().back(), (Bytes{9, 0x06}));
}

TEST_F(Telephony, LedWriteHoldsThePageOpenUntilItReturns)
{
    // A slow device: the write waits until the test lets it through.
    auto slowBus = std::make_shared<testing_support::SimHidBackend>(5s);
    headset_plugin::hid::set_hid_backend(slowBus);
    testing_support::SimHidIdentity identity;
    identity.path = "/dev/hidraw7";
    identity.productId = 23;
    auto sim = slowBus->add(identity, kTelephony); // the node's only page: closing it frees the node
    auto headset = makeHeadset(kAppId);
    openPage(*headset, *sim, 0x0B, kPageTelephony);
    ASSERT_FALSE(headset->is_varen_private());

    sim->stallWrites(true);
    auto write = std::async(std::launch::async, [&] { headset->hid_headset_set_state(0x04); });
    ASSERT_TRUE(sim->waitForStalledWrite()); // the write is waiting on the device now
    // The reader thread's close when the headset is unplugged, here run from the test.
    auto close = std::async(std::launch::async, [&] { headset->hid_device_close(); });
    EXPECT_EQ(close.wait_for(30ms), std::future_status::timeout) << "the page was closed under a running LED write";

    sim->stallWrites(false);
    write.get();
    close.get();
    EXPECT_FALSE(headset->is_handle_open(kPageTelephony));
    EXPECT_EQ(sim->writes(), (std::vector<Bytes>{{9, 0x04}}));
}

// ---- key reports -------------------------------------------------------------------------------

TEST_F(Telephony, EachModeTakesOnlyItsOwnKeyReport)
{
    auto standard = standardHeadset();
    standard->set_active(true);
    deliver(*standard, vendorKey(0xFFFFFFFF, 1));
    EXPECT_TRUE(keyList().empty()) << "report 34 means nothing to a standard headset";
    deliver(*standard, {8, 1});
    EXPECT_EQ(keyList(), (std::vector<int>{1}));
    EXPECT_EQ(keySerialList(), (std::vector<std::string>{"STD-headset"}));

    auto vendor = vendorHeadset();
    vendor->set_active(true);
    deliver(*vendor, {8, 4});
    EXPECT_EQ(keyList(), (std::vector<int>{1})) << "a standard key report on a vendor-mode headset is ignored";
}

TEST_F(Telephony, VendorKeysAreTakenForThisAppOrForEveryApp)
{
    auto headset = vendorHeadset();
    headset->set_active(true);
    const std::pair<Bytes, bool> cases[] = {
        {vendorKey(kAppId, 4), true},
        {vendorKey(0xFFFFFFFF, 8), true},
        {vendorKey(kAppId + 1, 1), false},
        {vendorKey(0, 1), false},
        {Bytes{0x22, 0xFF, 0xFF, 0xFF, 0xFF}, false}, // no key code
    };
    std::vector<int> expected;
    for (const auto& [report, taken] : cases) {
        deliver(*headset, report);
        if (taken) {
            expected.push_back(report[5]);
        }
        EXPECT_EQ(keyList(), expected) << "app id " << int(report[1]) << "," << int(report[2]);
    }
}

TEST_F(Telephony, KeysOfAnInactiveHeadsetPassWhileTheSwitchIsOnAsAtLoad)
{
    // The plug-in manager turns the switch off (the call-control tests show the drop); until then,
    // as at load, every headset's keys are taken. Another test in this process may have turned it
    // off already, so it is put back to its load value here.
    const int before = headset_plugin::mode_switches::keys_from_inactive_devices();
    headset_plugin::mode_switches::set_keys_from_inactive_devices(1);
    const std::shared_ptr<void> restore(nullptr, [before](void*) {
        headset_plugin::mode_switches::set_keys_from_inactive_devices(before);
    });
    ASSERT_NE(get_keys_from_inactive_devices(), 0);
    auto headset = standardHeadset();
    ASSERT_FALSE(headset->is_active());
    deliver(*headset, {8, 1});
    EXPECT_EQ(keyList(), (std::vector<int>{1}));
}

TEST_F(Telephony, KeyReportsFromTheBusReachTheCallback)
{
    auto headset = vendorHeadset();
    headset->set_active(true);
    vendorSim->pushInput(vendorKey(kAppId, 2));
    ASSERT_TRUE(eventually([&] { return keyList().size() == 1; }));
    EXPECT_EQ(keyList(), (std::vector<int>{2}));
    EXPECT_EQ(keySerialList(), (std::vector<std::string>{"VND-headset"}));
}

struct FilterStep {
    uint8_t leds; // the LED byte the host set before the key
    int key;
    bool delivered;
};

struct FilterCase {
    const char* name;
    std::vector<FilterStep> steps;
};

TEST_F(Telephony, KeyFilterDropsRepeatedAndMeaninglessHookKeys)
{
    const FilterCase cases[] = {
        {"hook while on-hook answers", {{0x00, 2, true}}},
        {"a second hook in a row", {{0x04, 2, true}, {0x04, 2, false}}},
        {"hook while in use", {{0x02, 2, false}}},
        {"end call while in use", {{0x02, 0, true}}},
        {"end call while on-hook", {{0x00, 0, false}}},
        {"a dropped end call still counts as the last", {{0x00, 0, false}, {0x02, 0, false}}},
        {"hook then end call", {{0x04, 2, true}, {0x02, 0, true}, {0x04, 2, true}}},
        {"a dropped hook still counts as the last", {{0x02, 2, false}, {0x00, 2, false}}},
        {"other keys always pass", {{0x02, 1, true}, {0x02, 1, true}, {0x00, 4, true}, {0x00, 8, true}}},
        {"mute between two hooks does not reset them", {{0x04, 2, true}, {0x06, 1, true}, {0x04, 2, false}}},
    };
    int node = 0;
    for (const auto& c : cases) {
        auto headset = makeHeadset(kAppId, "F" + std::to_string(node++));
        std::vector<int> expected;
        const size_t before = keyList().size();
        for (const auto& step : c.steps) {
            headset->hid_headset_set_state(step.leds);
            headset->handle_key_report(8, step.key);
            if (step.delivered) {
                expected.push_back(step.key);
            }
        }
        const auto keys = keyList();
        EXPECT_EQ(std::vector<int>(keys.begin() + static_cast<std::ptrdiff_t>(before), keys.end()), expected)
            << c.name;
    }
}

TEST_F(Telephony, KeysWithoutACallbackGoNowhere)
{
    headset_plugin::set_key_callback(nullptr);
    auto headset = makeHeadset(kAppId);
    headset->handle_key_report(8, 2);
    headset->handle_feature_report(16);
    EXPECT_TRUE(keyList().empty());
}

// ---- feature and meeting-button reports ---------------------------------------------------------

TEST_F(Telephony, JoinFeatureAndFamilyCodesReachTheCallbackWithTheHeadsetSerial)
{
    auto headset = makeHeadset(kAppId, "J");
    deliver(*headset, {15, 2});
    deliver(*headset, {15, 1});
    headset->handle_feature_report(32); // a family reports a do-not-disturb change
    EXPECT_EQ(keyList(), (std::vector<int>{16, 32}));
    EXPECT_EQ(keySerialList(), (std::vector<std::string>{"J-headset", "J-headset"}));

    headset_plugin::set_key_callback(nullptr);
    deliver(*headset, {15, 2});
    EXPECT_EQ(keyList().size(), 2u);
}

TEST_F(Telephony, MeetingButtonReportsOnlyItsPressedValue)
{
    auto headset = makeHeadset(kAppId);
    deliver(*headset, {35, 2});
    deliver(*headset, {35, 1});
    EXPECT_EQ(meetingButtons.load(), 1);
    EXPECT_TRUE(keyList().empty());
}

// ---- active flag -------------------------------------------------------------------------------

TEST_F(Telephony, InactiveAdapterInDfuModeHasItsLedsResetAndWritesNothing)
{
    auto sim = plug(0xFFFE, kZibDfuPage, "/dev/hidraw4", headset_plugin::kZibDfuVendorId);
    auto adapter = makeDevice(headset_plugin::kZibDfuVendorId, 0xFFFE, "SN1-ZIB");
    openPage(*adapter, *sim, 0xFFA0, kPageTelephony);
    adapter->set_active(true);
    adapter->hid_headset_set_state(0x06);
    EXPECT_EQ(adapter->get_leds_state(), 0x06);

    adapter->set_active(false);
    EXPECT_FALSE(adapter->is_active());
    EXPECT_EQ(adapter->get_leds_state(), 0);
    EXPECT_TRUE(sim->writes().empty());
}

TEST_F(Telephony, AMakerHeadsetKeepsItsLedsWhenItBecomesInactive)
{
    auto headset = standardHeadset();
    headset->set_active(true);
    headset->hid_headset_set_state(0x02);
    headset->set_active(false);
    EXPECT_EQ(headset->get_leds_state(), 0x02);
    EXPECT_EQ(standardSim->writes().size(), 1u);
}

TEST_F(Telephony, ACameraThatBecomesActiveAsksForItsProperties)
{
    auto camera = makeDevice(headset_plugin::kVarenVendorId, 35, "CAM-1");
    ASSERT_EQ(camera->get_uvc_state(), 0);
    camera->set_active(false);
    EXPECT_EQ(camera->get_uvc_state(), 0);
    camera->set_active(true);
    EXPECT_EQ(camera->get_uvc_state(), 1) << "no model yet: the camera waits for it";
}

} // namespace
