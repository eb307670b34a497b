/*
 * Calls the free functions through which device code reaches the plug-in's timer, setting manager
 * and device manager, and checks both the forwarded call and the neutral answer given when the
 * target is absent. A derived fixture swaps in a setting manager that journals more calls. Tests
 * take a neighbour away by changing the stored services and installing them again before the next
 * creation, or by stopping the manager concerned. Results are read from the shared journal, from
 * the log, or from a hook that records its arguments.
 */
#include "plugin_fixture.h"
#include "refresh_test_support.h"

#include "control/device_mgr_refresh.h"
#include "control/plugin_service_facade.h"

#include <functional>
#include <tuple>

namespace {

using headset_plugin::device_mgr_test_peer;
using Lines = std::vector<std::string>;
using refresh_tests::JournalingBaseDevice;
using refresh_tests::JournalingSettingMgmt;
using refresh_tests::makeHeadset;

class ServiceFacadeTest : public PluginFixture {
protected:
    void SetUp() override
    {
        // Has to run first: it installs the plain fakes, and would otherwise overwrite the
        // journaling setting manager put in below.
        PluginFixture::SetUp();
        services = fakes.services();
        services.setting_mgmt = settings;
        plugin_control::set_plugin_services(services);
    }

    void TearDown() override
    {
        PluginFixture::TearDown();
        // The hooks are shared by all tests. Putting the defaults back keeps a hook that refers to
        // one test's local variables from being called in the next.
        headset_plugin::set_device_mgr_service_hooks(headset_plugin::default_device_mgr_service_hooks());
    }

    // Meant to be called between a stop and the next createPlugin(), so that the new plug-in is
    // built without a setting manager.
    void withoutSettingManager()
    {
        services.setting_mgmt = nullptr;
        plugin_control::set_plugin_services(services);
    }

    // Writes into the same journal as the other fakes, so the order of device calls and setting
    // calls can be compared.
    std::shared_ptr<JournalingSettingMgmt> settings = std::make_shared<JournalingSettingMgmt>(fakes.journal);
    plugin_control::plugin_services services;
};

TEST_F(ServiceFacadeTest, CurrentSlotIs65535WithoutAManagerOrATimer)
{
    EXPECT_EQ(headset_plugin::get_current_slot(), 65535);

    createPlugin();
    fakes.timer()->fire(42);
    EXPECT_EQ(headset_plugin::get_current_slot(), 42);
    EXPECT_TRUE(logger->contains("ZadudadOzezor: headset_plugin::get_current_slot:\n"));

    plugin_control::stopPluginControl();
    EXPECT_EQ(headset_plugin::get_current_slot(), 65535);

    // Third way to have no slot: a manager exists but has no timer. The answer is 65535 again,
    // while the slot count stays 1440 because it does not depend on a timer.
    services.make_refresh_timer = nullptr;
    plugin_control::set_plugin_services(services);
    createPlugin();
    EXPECT_EQ(headset_plugin::get_current_slot(), 65535);
    EXPECT_EQ(headset_plugin::get_slot_count(), 1440);
}

// Each tick reaches the devices with the fixed count of 1,440 slots, then the setting deadlines.
TEST_F(ServiceFacadeTest, TickReachesTheDevicesAndThenTheUpgradeDeadlines)
{
    createPlugin();
    auto mgr = headset_plugin::current_device_mgr();
    // Filed as b before a, yet the ticks are expected as a, then b: devices are visited in key
    // order. The third device has no protocol object and must be skipped without ending the round.
    device_mgr_test_peer::add_device(*mgr, "b", makeHeadset("b", "HS-B", std::make_shared<JournalingBaseDevice>("b", fakes.journal)));
    device_mgr_test_peer::add_device(*mgr, "a", makeHeadset("a", "HS-A", std::make_shared<JournalingBaseDevice>("a", fakes.journal)));
    device_mgr_test_peer::add_device(*mgr, "bare", makeHeadset("bare", "HS-C", nullptr));
    mgr.reset();

    fakes.timer()->fire(5);

    EXPECT_EQ(fakes.journal->only({"a.tick", "b.tick", "setting.tick_to_end"}),
              (Lines{"a.tick 5 1440", "b.tick 5 1440", "setting.tick_to_end 5"}));
    EXPECT_TRUE(logger->contains("ZadudadOzezor: headset_plugin::device_mgr::tick_fired: slot[5], total_slots[1440]\n"));
}

TEST_F(ServiceFacadeTest, PullConfigIsAnchoredAtTheTimersCurrentSlot)
{
    std::vector<std::tuple<std::string, int, int, int>> pulls;
    headset_plugin::device_mgr_service_hooks hooks;
    hooks.set_config_pull_event = [&](headset_plugin::device& target, int first_slot, int step, int config_id) {
        // Keeps the USB serial to show which device was picked: the lookup below goes by headset
        // serial, "HS-1", and must arrive at "usb-1".
        pulls.emplace_back(target.get_usb_serial(), first_slot, step, config_id);
    };
    headset_plugin::set_device_mgr_service_hooks(hooks);

    headset_plugin::set_pull_config("HS-1", 0x1A, 300); // no manager yet: nothing to anchor at
    createPlugin();
    auto mgr = headset_plugin::current_device_mgr();
    device_mgr_test_peer::add_device(*mgr, "usb-1", makeHeadset("usb-1", "HS-1", nullptr));
    device_mgr_test_peer::add_device(*mgr, "usb-2", makeHeadset("usb-2", "HS-2", nullptr));
    fakes.timer()->fire(10);

    headset_plugin::set_pull_config("HS-1", 0x1A, 300);

    using Pull = std::tuple<std::string, int, int, int>;
    // At slot 10 an interval of 300 becomes a step of 300 / 10 = 30 slots, so the first pull falls
    // on slot 10 + 30 = 40. A single entry also shows that the call made before creation left
    // nothing behind and that "usb-2" was not touched.
    EXPECT_EQ(pulls, (std::vector<Pull>{{"usb-1", 40, 30, 0x1A}}));
}

TEST_F(ServiceFacadeTest, UpgradeIsAvailableOnlyInMultiDeviceMode)
{
    createPlugin();

    // The setting manager would answer true here. The empty journal shows that it is not even
    // asked while the multi-device flag is off.
    EXPECT_FALSE(headset_plugin::is_upgrade_available("SN-1"));
    EXPECT_TRUE(fakes.journal->only({"setting.is_upgrade_available"}).empty());

    plugin_control::multiple_upgrade_enabled = true;
    EXPECT_TRUE(headset_plugin::is_upgrade_available("SN-1"));
    settings->upgrade_available = false;
    EXPECT_FALSE(headset_plugin::is_upgrade_available("SN-1"));
    EXPECT_TRUE(logger->contains("ZadudadOzezor: headset_plugin::is_upgrade_available:result:1\n"));
    EXPECT_TRUE(logger->contains("ZadudadOzezor: headset_plugin::is_upgrade_available:result:0\n"));
}

// One facade call with its expected outcome in both situations, so the same table can be run with
// and without a setting manager.
struct SettingCall {
    const char* name;
    std::function<void()> call;
    const char* forwarded; // the journal line with a setting manager
    const char* missing;   // the function named in the log line without one
};

TEST_F(ServiceFacadeTest, SettingManagerCallsAreForwardedOrLoggedAsMissing)
{
    const SettingCall calls[] = {
        {"tick_to_end", [] { headset_plugin::tick_to_end(9); }, "setting.tick_to_end 9",
         "plugin_setting_mgmt::tick_to_end"},
        {"set_tick_to_end", [] { headset_plugin::set_tick_to_end("SN-1", 77); }, "setting.set_tick_to_end SN-1 77",
         "plugin_setting_mgmt::set_tick_to_end"},
        {"remove_upgrade_data", [] { headset_plugin::remove_upgrade_data("SN-1"); },
         "setting.remove_upgrade_data SN-1", "plugin_setting_mgmt::setting_mgmt::remove_upgrade_data"},
        {"startAmbigousProgress", [] { headset_plugin::startAmbigousProgress("SN-1", 2, 500, 90); },
         "setting.start_ambigous_progress SN-1 2 500 90", "plugin_setting_mgmt::start_ambigous_progress"},
        {"stopAmbigousProgress", [] { headset_plugin::stopAmbigousProgress("SN-1"); },
         "setting.stop_ambigous_progress SN-1", "plugin_setting_mgmt::stop_ambigous_progress"},
        {"headset_state_changed", [] { headset_plugin::headset_state_changed("SN-1", 2); },
         "setting.headset_state_changed SN-1 2", "plugin_setting_mgmt::headset_state_changed"},
        {"get_connect_type", [] { EXPECT_EQ(headset_plugin::get_connect_type("SN-1"), "USB"); },
         "setting.get_connect_type SN-1", "plugin_setting_mgmt::get_connect_type"},
    };
    createPlugin();
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the comparison also catches a call that is forwarded twice or
        // to a second function.
        fakes.journal->clear();
        c.call();
        EXPECT_EQ(fakes.journal->only({"setting."}), Lines{c.forwarded});
    }

    // The order matters: the running plug-in is stopped first, then the services change, and only
    // the new plug-in sees that the setting manager is gone.
    plugin_control::stopPluginControl();
    withoutSettingManager();
    createPlugin();
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        fakes.journal->clear();
        // The table's own lambda expects "USB", which only a present setting manager can answer,
        // so this case is called directly and must give an empty text.
        if (std::string(c.name) == "get_connect_type") {
            EXPECT_EQ(headset_plugin::get_connect_type("SN-1"), "");
        } else {
            c.call();
        }
        EXPECT_TRUE(fakes.journal->only({"setting."}).empty());
        EXPECT_TRUE(logger->contains(std::string("ZadudadOzezor: ") + c.missing + ": setting mgmt not initialized\n"));
    }
}

TEST_F(ServiceFacadeTest, OnlyRoomModelsAreNotKnownByTheirHeadsetSerial)
{
    createPlugin();
    // The names match as case-sensitive parts of the model: "Room Varen 28" is recognised although
    // the name is not at the start, while "Varen 1" is too short to count as "Varen 14". An empty
    // or unlisted model keeps using the headset serial.
    const struct {
        const char* model;
        bool use_headset_serial;
    } cases[] = {
        {"", true},
        {"Varen Lyra 40", true},
        {"Halvo Vistora", false},
        {"Varen Vistora 4K Camera", false},
        {"Varen 14", false},
        {"Varen 14 Bar", false},
        {"Room Varen 28", false},
        {"varen 14", true}, // case-sensitive
        {"Varen 1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(headset_plugin::isUseHeadsetSerial(c.model), c.use_headset_serial);
    }
    EXPECT_TRUE(logger->contains(
        "ZadudadOzezor: headset_plugin::isUseHeadsetSerial:model:Varen 14  useHeadset?[0]\n"));
}

TEST_F(ServiceFacadeTest, DeviceManagerCallsAnswerNeutrallyWithoutAManager)
{
    createPlugin();
    // Stops only the device manager. The plug-in itself keeps running, so the facade's log lines
    // can still be checked below.
    stop_device_mgr();

    EXPECT_TRUE(headset_plugin::get_all_config_settings().empty());
    EXPECT_EQ(headset_plugin::getHeadsetConfig(3), -1);
    headset_plugin::setHeadsetConfig(3, 1);
    // Two different start values, so the checks can tell that neither output was written or mixed
    // up with the other.
    int value = 7;
    int auto_mode = 8;
    headset_plugin::get_zrp_setting("SN-1", 0x1A, &value, 0, &auto_mode);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(auto_mode, 8);
    EXPECT_EQ(headset_plugin::start_upgrade("dev-1", "/tmp/firmware.bin", ""), -1);
    EXPECT_TRUE(logger->contains("ZadudadOzezor: headset_plugin::getHeadsetConfig: value returned -1\n"));
    EXPECT_TRUE(logger->contains("ZadudadOzezor: headset_plugin::setHeadsetConfig: type 3, level 1, \n"));
}

} // namespace
