/*
 * Checks the stored setting values of an accessory: the serial they are filed and reported under,
 * when configured pulls are sent, and when a record leaves the table. Records sit in one
 * process-wide table and are shared by the protocol objects of an accessory. Storing an integer
 * value attaches an object to its record; pulls need that first value, and disconnecting lets go
 * of the attached record. The fixture tests read the results from recorded writes, reported
 * responses, log lines and the table itself.
 */
#include "device/common_records.h"

#include "family_test_support.h"

namespace {

using namespace family_tests;
using headset_plugin::common_device_info;
using headset_plugin::common_device_table;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The table outlives a single test, and some tests end with their record still in it. Clearing it
// under its lock keeps those values from showing up in a later test that uses the same serial.
class CommonRecords : public FamilyFixture {
protected:
    void TearDown() override
    {
        FamilyFixture::TearDown();
        auto& table = common_device_table::instance();
        std::lock_guard lock(table.mutex);
        table.records.clear();
    }

    // An accessory of the product with a recording family attached (pages closed).
    std::shared_ptr<AccessoriesFamily> accessory(int product, const std::string& headsetSerial,
                                                 const std::string& usbSerial = "USB-R")
    {
        auto target = makeDevice(product, usbSerial);
        target->set_headset_serial(headsetSerial);
        return attach(target);
    }

    // The v2 requests a pull sent, as their usage ids.
    static std::vector<int> pulled(const AccessoriesFamily& family)
    {
        // Only three-byte reports starting 20 01 count as pulls, so other writes do not disturb
        // the result. Order and repeats are kept, since the tests compare both.
        std::vector<int> ids;
        for (const auto& report : family.written()) {
            if (report.size() == 3 && report[0] == 0x20 && report[1] == 0x01) {
                ids.push_back(report[2]);
            }
        }
        return ids;
    }
};

TEST_F(CommonRecords, StoredValuesAreReportedUnderTheHeadsetSerialAnd63AsItsPartner64)
{
    auto family = accessory(36, "HS-1");
    // Usage 0x3F is 63: it is reported as 64 but still read back under 63. Storing 0x13 again
    // replaces the value and reports it again, and a usage never stored reads as -1.
    family->add_setting(0x13, 1);
    family->add_setting(0x3F, 5);
    family->add_setting(0x13, 0);
    EXPECT_THAT(settings->responses(), ElementsAre("HS-1 19", "HS-1 64", "HS-1 19"));
    EXPECT_EQ(family->get_setting(0x13), 0);
    EXPECT_EQ(family->get_setting(0x3F), 5);
    EXPECT_TRUE(family->has_setting(0x13));
    EXPECT_FALSE(family->has_setting(0x14));
    EXPECT_EQ(family->get_setting(0x14), -1);
}

TEST_F(CommonRecords, PanAndTiltAreReportedByTheAxisThatMoved)
{
    auto family = accessory(35, "CAM-1");
    // Tilt goes into the upper 16 bits and pan into the lower. The casts to uint16_t stop a
    // negative pan from spreading its sign into the tilt: pan -10 with tilt 20 gives 0x0014FFF6.
    auto both = [](int16_t pan, int16_t tilt) {
        return static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(tilt)) << 16) | static_cast<uint16_t>(pan));
    };
    struct Step {
        const char* name;
        int value;
        std::vector<std::string> reported;
    };
    const std::vector<Step> steps = {
        {"first value", both(10, 20), {"CAM-1 100"}},
        {"pan only", both(-10, 20), {"CAM-1 11"}},
        {"tilt only", both(-10, -5), {"CAM-1 12"}},
        {"both at once: neither change is lost", both(3, 4), {"CAM-1 11", "CAM-1 12"}},
        {"no change", both(3, 4), {}},
    };
    // Only the reported responses are cleared between steps. The stored value stays, and each step
    // is judged against the one before it, so the order of the table matters.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        settings->clear();
        family->add_setting(headset_plugin::kUsagePanTilt, step.value);
        EXPECT_EQ(settings->responses(), step.reported);
        EXPECT_EQ(family->get_setting(headset_plugin::kUsagePanTilt), step.value);
    }
}

TEST_F(CommonRecords, PxHeadsetKeysItsRecordByTheBaseAndReportsUnderTheHeadset)
{
    auto px = makeDevice(24, "USB-PX");
    px->set_headset_serial("HS-PX");
    // With a dock serial set, the record is filed under BASE-PX, while the response still carries
    // the headset serial.
    px->set_dock_serial("BASE-PX");
    auto family = attach<PxFamily>(px);
    family->add_setting(1, 7);
    EXPECT_THAT(settings->responses(), ElementsAre("HS-PX 1"));
    EXPECT_TRUE(headset_plugin::base_device::has_common_device_info("BASE-PX"));
    EXPECT_FALSE(headset_plugin::base_device::has_common_device_info("HS-PX"));
    EXPECT_EQ(family->get_setting(1), 7);

    // This object has stored nothing itself; it reads 7 because it looks up the same base serial.
    auto second = std::make_shared<PxFamily>(px, calls);
    EXPECT_EQ(second->get_setting(1), 7) << "another protocol object of the accessory shares the record";
}

TEST_F(CommonRecords, AccessoryKnownOnlyByItsUsbSerialKeepsIntegersThereButNoTexts)
{
    // With an empty headset serial, integers fall back to the USB serial (0x20 is reported as 32).
    // The text and the notification value are dropped, each with its own log line.
    auto family = accessory(36, "", "USB-ONLY");
    family->add_setting(0x20, 3);
    family->add_setting(0x21, std::string("text"));
    family->add_notification_setting(1, 1);
    EXPECT_THAT(settings->responses(), ElementsAre("USB-ONLY 32"));
    EXPECT_EQ(logCount("headset_plugin::base_device::add_setting: empty serial number"), 1u);
    EXPECT_EQ(logCount("headset_plugin::base_device::add_notification_setting: empty serial number"), 1u);
    EXPECT_EQ(family->get_setting(0x20), 3) << "what was stored is found again";
    EXPECT_TRUE(family->has_setting(0x20));
}

TEST_F(CommonRecords, NotificationGestureAndTextValuesAreKeptAndReportedUnderTheirUsage)
{
    auto family = accessory(26, "HS-N");
    EXPECT_EQ(family->get_zrp_notification_setting(3), -1) << "never stored";
    EXPECT_EQ(family->get_zrp_gesture_control(3), -1);
    family->add_notification_setting(3, 1);
    family->add_gesture_control_setting(4, 2);
    family->add_setting(27, std::string("Desk headset"));
    EXPECT_EQ(family->get_zrp_notification_setting(3), 1);
    EXPECT_EQ(family->get_zrp_gesture_control(4), 2);
    // Notification values are reported as 22 and gesture values as 62, whatever their index (3 and
    // 4 here); the text is reported under its own usage 27.
    EXPECT_THAT(settings->responses(), ElementsAre("HS-N 22", "HS-N 62", "HS-N 27"));
    EXPECT_EQ(family->get_common_info(), nullptr) << "only an integer value attaches the record";
    auto& table = common_device_table::instance();
    std::lock_guard lock(table.mutex);
    EXPECT_EQ(table.records.at("HS-N")->get_text_setting(27), "Desk headset");
}

TEST_F(CommonRecords, PullFiresAtItsSlotAndEveryIntervalAfterwardsAndNowhereElse)
{
    auto family = accessory(36, "HS-P");
    // This call has no lasting effect, because no record is attached yet; the same call is
    // repeated once a value is stored.
    family->set_config_pull_event(5, 10, 0x1A);
    EXPECT_EQ(logCount("setting is not ready"), 1u) << "pulls need a first stored value";

    family->add_setting(0x13, 1);
    family->set_config_pull_event(5, 10, 0x1A);
    family->clearWritten();
    std::vector<int> firedAt;
    // The pull is due at slot 5 and moves on by 10 each time it fires, so 40 slots give 5, 15, 25
    // and 35. Comparing the count before and after a tick shows which slot fired.
    for (int slot = 0; slot < 40; ++slot) {
        const auto before = pulled(*family).size();
        family->fire_pull_event(slot, headset_plugin::kRefreshSlotCount);
        if (pulled(*family).size() > before) {
            firedAt.push_back(slot);
        }
    }
    EXPECT_THAT(firedAt, ElementsAre(5, 15, 25, 35));
    EXPECT_THAT(pulled(*family), ElementsAre(0x1A, 0x1A, 0x1A, 0x1A));
}

TEST_F(CommonRecords, PullsContinueIntoTheNextSlotCycle)
{
    auto family = accessory(36, "HS-W");
    family->add_setting(0x13, 1);
    family->set_config_pull_event(1430, 10, 0x1A); // next at 1440: slot 0 of the next cycle
    family->set_config_pull_event(1435, 10, 0x1B); // next at 1445: slot 5
    family->clearWritten();
    std::vector<std::pair<int, int>> fired;
    // The slot falls back from 1439 to 0, so a due slot kept as 1440 or 1445 would never be met;
    // it has to wrap to 0 or 5. Slot 1439 is included to show that nothing fires early.
    const std::vector<int> ticks = {1430, 1435, 1439, 0, 5, 10, 15};
    for (int slot : ticks) {
        const auto before = pulled(*family);
        family->fire_pull_event(slot, headset_plugin::kRefreshSlotCount);
        const auto after = pulled(*family);
        // Everything sent since the tick began is noted with its slot, so two pulls in one tick
        // would both be seen.
        for (std::size_t i = before.size(); i < after.size(); ++i) {
            fired.emplace_back(slot, after[i]);
        }
    }
    EXPECT_THAT(fired, ElementsAre(std::pair{1430, 0x1A}, std::pair{1435, 0x1B}, std::pair{0, 0x1A},
                                   std::pair{5, 0x1B}, std::pair{10, 0x1A}, std::pair{15, 0x1B}));
}

TEST_F(CommonRecords, PullIsSentThroughTheDeviceWhenTheTickComesFromTheDevice)
{
    auto target = makeDevice(36, "USB-T");
    target->set_headset_serial("HS-T");
    auto family = attach(target);
    family->add_setting(0x13, 1);
    EXPECT_TRUE(target->set_config_pull_event(7, 3, 0x1A));
    family->clearWritten();
    // Slots 7 and 10 are due, three apart, and slot 8 is not, so three ticks give two pulls. Usage
    // 0x1A appears in the log as 26.
    target->tick_fired(7, headset_plugin::kRefreshSlotCount);
    target->tick_fired(8, headset_plugin::kRefreshSlotCount);
    target->tick_fired(10, headset_plugin::kRefreshSlotCount);
    EXPECT_THAT(pulled(*family), ElementsAre(0x1A, 0x1A));
    EXPECT_EQ(logCount("for configId 26 at slot 7"), 1u);
}

TEST_F(CommonRecords, RecordLeavesTheTableWhenItsLastProtocolObjectDisconnects)
{
    auto target = makeDevice(36, "USB-A");
    target->set_headset_serial("HS-A");
    auto first = attach(target);
    auto second = std::make_shared<AccessoriesFamily>(target, calls);
    // Each object attaches through its own first integer value, which is why both have to store
    // one before the count can be 2.
    first->add_setting(1, 1);
    second->add_setting(2, 2);
    auto record = first->get_common_info();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record, second->get_common_info());
    EXPECT_EQ(record->attach_count(), 2);

    first->disconnected();
    EXPECT_TRUE(headset_plugin::base_device::has_common_device_info("HS-A"));
    EXPECT_EQ(first->get_common_info(), nullptr);
    second->disconnected();
    EXPECT_FALSE(headset_plugin::base_device::has_common_device_info("HS-A"));
    EXPECT_EQ(logCount("remove the common setting"), 1u);
    // The attach count decides how long the record stays in the table; the shared pointer held
    // here decides how long it lives.
    EXPECT_EQ(record->get_setting(1), 1) << "a holder keeps the record alive after the table lets go";
}

TEST_F(CommonRecords, DisconnectRemovesTheRecordItWasAttachedToEvenAfterTheSerialChanged)
{
    auto target = makeDevice(36, "USB-S");
    auto family = attach(target);
    family->add_setting(1, 1); // no headset serial yet: kept under the USB serial
    target->set_headset_serial("HS-S");
    auto other = std::make_shared<AccessoriesFamily>(target, calls);
    other->add_setting(2, 2); // a record under the headset serial, attached to the other object

    // The device's serial is now HS-S, but the family is attached to the USB-S record. Looking up
    // by the current serial would remove the other object's record and leave USB-S behind.
    family->disconnected();
    EXPECT_FALSE(headset_plugin::base_device::has_common_device_info("USB-S"));
    EXPECT_TRUE(headset_plugin::base_device::has_common_device_info("HS-S"))
        << "the record another object is attached to stays";
    EXPECT_EQ(other->get_setting(2), 2);
}

TEST_F(CommonRecords, RecordWithoutAttachmentStaysUntilTheTableGoes)
{
    auto family = accessory(26, "HS-K");
    // A notification value creates the record without attaching the family, so the disconnect has
    // nothing to let go of and the record stays.
    family->add_notification_setting(1, 1);
    family->disconnected();
    EXPECT_TRUE(headset_plugin::base_device::has_common_device_info("HS-K"));
}

TEST(CommonRecord, RecordAloneReportsUnderItsOwnSerialWhenItHasNoReportSerial)
{
    common_device_info record("OWN", "");
    EXPECT_EQ(record.get_setting(1), -1);
    record.add_setting(1, 2);
    EXPECT_EQ(record.get_setting(1), 2);
    record.attach();
    record.attach();
    EXPECT_EQ(record.detach(), 1);
    EXPECT_EQ(record.detach(), 0);
    int pulls = 0;
    // The argument order differs from the family's call of the same name: here it is usage, slot,
    // interval; there it is slot, interval, usage.
    record.set_config_pull_event(0x1A, 0, 1440);
    record.fire_pull_event(0, [&](int) { ++pulls; });
    // 0 + 1440 wraps to slot 0, so the pull is due again at the same number; the two calls stand
    // for two cycles.
    record.fire_pull_event(0, [&](int) { ++pulls; });
    EXPECT_EQ(pulls, 2) << "a pull at slot 0 every full cycle keeps firing";
}

} // namespace
