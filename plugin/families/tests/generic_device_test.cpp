// A headset of another maker: its family object answers every protocol request as unsupported and
// writes nothing to the headset, and the device manager's enumeration does not file such a headset.

#include "families/generic/generic_device.h"

#include "accessory_fixture.h"
#include "plugin_log_lines.h"
#include "control/device_link.h"
#include "device/device.h"
#include "device/plugin_log.h"
#include "device/protocol_families.h"
#include "device/tests/sim_device_pages.h"
#include "families/protocol_family_setup.h"
#include "testing/hid/SimHidBackend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using accessory_tests::AccessoryFixture;
using headset_plugin::generic_device;
using Lines = std::vector<std::string>;

constexpr uint16_t kOtherVendor = 0x047F;
constexpr uint16_t kOtherProduct = 0xC056;
constexpr uint16_t kTelephonyUsagePage = 0x0B;

using family_log_tests::keepLine;
using family_log_tests::logSink;
using family_log_tests::takeLines;

// The lines the family object wrote itself since the last call; the rest are dropped.
Lines takeFamilyLines()
{
    Lines own;
    for (auto& line : takeLines()) {
        if (line.find("headset_plugin::generic_device::") != std::string::npos) {
            own.push_back(std::move(line));
        }
    }
    return own;
}

std::string logLine(const std::string& function, const std::string& text)
{
    return "ZadudadOzezor: headset_plugin::generic_device::" + function + ": " + text + "\n";
}

// Another maker's headset whose telephony page is a simulated node, with the family object the
// factory makes for it. The headset's common record holds usage 32 = 5, so a slot that fell back to
// the base's record read would answer 5 instead of -1.
class GenericDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        takeLines();
        headset_plugin::set_plugin_log_writer(&keepLine);
        headset_plugin::hid::set_hid_backend(bus);
        headset_plugin::install_protocol_families();

        node = device_tests::plugSimDevice(*bus, kOtherProduct, device_tests::kTelephony, "/dev/hidraw-other",
                                           kOtherVendor);
        headset = std::make_shared<headset_plugin::device>(kOtherVendor, kOtherProduct, "", "GENERIC-SLOTS", 0, 1);
        device_tests::openSimPage(*headset, *node, kTelephonyUsagePage, headset_plugin::kPageTelephony);
        ASSERT_TRUE(headset->is_handle_open(headset_plugin::kPageTelephony));

        auto factory = headset_plugin::current_family_factory();
        ASSERT_TRUE(factory);
        auto made = factory(headset_plugin::protocol_family::generic, headset);
        family = std::dynamic_pointer_cast<generic_device>(made);
        ASSERT_NE(family, nullptr) << "the factory makes no generic family object";
        headset->set_base_device(made);

        family->add_setting(kRecordedUsage, kRecordedValue);
        ASSERT_EQ(family->get_setting(kRecordedUsage), kRecordedValue);
        takeLines();
    }

    void TearDown() override
    {
        family.reset();
        headset.reset();
        headset_plugin::set_family_factory({});
        headset_plugin::set_device_hooks(headset_plugin::default_device_hooks());
        headset_plugin::hid::set_hid_backend(nullptr);
        // The writer every other test of this program finds.
        headset_plugin::set_plugin_log_writer(plugin_control::write_plugin_log);
    }

    static constexpr int kRecordedUsage = 32;
    static constexpr int kRecordedValue = 5;

    std::shared_ptr<testing_support::SimHidBackend> bus = std::make_shared<testing_support::SimHidBackend>();
    std::shared_ptr<testing_support::SimHidDevice> node;
    std::shared_ptr<headset_plugin::device> headset;
    std::shared_ptr<generic_device> family;
};

TEST_F(GenericDeviceTest, EverySlotAnswersUnsupportedAndNothingReachesTheHeadset)
{
    EXPECT_STREQ(headset_plugin::family_name(headset_plugin::protocol_family::generic), "generic");

    struct SlotCase {
        const char* slot;
        std::function<std::optional<int>(generic_device&)> call;
        std::optional<int> answer; // empty: the slot answers nothing
        Lines log;                 // the family's own lines
    };
    auto quiet = [](std::function<void(generic_device&)> call) {
        return [call](generic_device& target) -> std::optional<int> {
            call(target);
            return std::nullopt;
        };
    };
    const uint8_t status[] = {0x21, 0x01, kRecordedUsage, 9};
    const std::vector<SlotCase> slots = {
        {"request_headset_status", quiet([](generic_device& d) { d.request_headset_status(); }), {}, {}},
        {"stop_status_thread", quiet([](generic_device& d) { d.stop_status_thread(); }), {}, {}},
        {"query_headset", quiet([](generic_device& d) { d.query_headset(); }), {}, {}},
        {"process_headset_response",
         quiet([&](generic_device& d) { d.process_headset_response(status, sizeof status); }), {}, {}},
        {"set_config_setting", [](generic_device& d) { return d.set_config_setting(kRecordedUsage, 1); }, 0, {}},
        {"get_config_setting", [](generic_device& d) { return d.get_config_setting(7); }, -1, {}},
        {"set_zrp_setting", [](generic_device& d) { return d.set_zrp_setting(kRecordedUsage, 0, 9); }, 0, {}},
        {"get_zrp_setting", [](generic_device& d) { return d.get_zrp_setting(kRecordedUsage); }, -1, {}},
        {"on_message_alert", quiet([](generic_device& d) { d.on_message_alert(1); }), {},
         {logLine("on_message_alert", "noop.")}},
        {"apply_config_changes",
         [](generic_device& d) { return d.apply_config_changes("Audio.Sidetone", kRecordedUsage, 1); }, 0, {}},
        {"upgrade_firmware",
         [](generic_device& d) { return d.upgrade_firmware("/nonexistent/fw.bin", "/nonexistent/fw.bin"); }, 0, {}},
        {"check_firmware_upgradable",
         [](generic_device& d) { return d.check_firmware_upgradable("Other", "9-9-9", "/nonexistent/fw.bin", "en_US"); },
         0, {}},
        {"close_firmware_file", quiet([](generic_device& d) { d.close_firmware_file(); }), {}, {}},
        {"is_reset_complete", [](generic_device& d) { return int{d.is_reset_complete(0)}; }, 0,
         {logLine("is_reset_complete", "[Enter], doesn't support")}},
        {"is_upgradeable", [](generic_device& d) { return int{d.is_upgradeable()}; }, 0, {}},
        // Slots the family leaves to the base still read the headset's record.
        {"get_setting", [](generic_device& d) { return d.get_setting(kRecordedUsage); }, kRecordedValue, {}},
        {"has_setting", [](generic_device& d) { return d.has_setting(kRecordedUsage); }, 1, {}},
    };

    // Through the base face, as the device object and the device manager call them.
    for (const auto& slot : slots) {
        SCOPED_TRACE(slot.slot);
        EXPECT_EQ(slot.call(*family), slot.answer);
        EXPECT_EQ(takeFamilyLines(), slot.log);
    }

    // The upgrade request left the upgrade state as it was.
    EXPECT_FALSE(family->is_upgrade_requested());
    EXPECT_EQ(family->get_upgrade_status(), 0);
    EXPECT_TRUE(node->writes().empty());
    EXPECT_TRUE(node->sentFeatures().empty());
}

TEST_F(GenericDeviceTest, CallControlHooksLogUnsupportedAndWriteNothing)
{
    const uint8_t hookKey[] = {0x08, 0x01};
    struct HookCase {
        const char* hook;
        std::function<void(generic_device&)> call;
        const char* enter;
    };
    const std::vector<HookCase> hooks = {
        {"set_led_event", [](generic_device& d) { d.set_led_event(0x02 | 0x08); }, "enter"},
        {"process_read", [&](generic_device& d) { d.process_read(hookKey, sizeof hookKey); }, "enter"},
        {"set_mute", [](generic_device& d) { d.set_mute(true); }, "enter."},
        {"set_mute", [](generic_device& d) { d.set_mute(false); }, "enter."},
        // Would reach the idle report, written to vendor 0x047F headsets, were call control supported.
        {"start_headset", [](generic_device& d) { d.start_headset(2); }, "enter"},
        {"toggle_led", [](generic_device& d) { d.toggle_led(0x04); }, "enter"},
    };

    for (const auto& hook : hooks) {
        SCOPED_TRACE(hook.hook);
        hook.call(*family);
        EXPECT_EQ(takeFamilyLines(), (Lines{logLine(hook.hook, hook.enter), logLine(hook.hook, "unsupported")}));
    }
    EXPECT_TRUE(node->writes().empty());
    EXPECT_TRUE(node->sentFeatures().empty());
}

// The real enumeration makes devices only for the maker's vendor and the adapter in DFU mode: the
// other maker's headset is neither filed nor opened, while an accessory on the same bus is.
TEST_F(AccessoryFixture, EnumerationFilesNoDeviceForAnotherMakersHeadset)
{
    testing_support::SimHidIdentity other;
    other.path = "/dev/hidraw-other";
    other.vendorId = kOtherVendor;
    other.productId = kOtherProduct;
    other.serialNumber = "OTHER-1";
    other.product = "Other Headset";
    auto node = bus->add(other, device_tests::kTelephony);
    plug(66, "MAKER-1");

    mgr->enumerate_hid_device();
    drainWorker();

    const auto devices = headset_plugin::device_mgr_test_peer::devices(*mgr);
    EXPECT_THAT(devices, ::testing::ElementsAre(::testing::Key("MAKER-1")));
    EXPECT_TRUE(logger->contains("vendor id: 0x047f")) << "the pass saw the headset";
    EXPECT_EQ(node->openCount(), 0);
    EXPECT_TRUE(node->writes().empty());
}

} // namespace
