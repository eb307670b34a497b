/*
 * Drives the object from make_ui_device_api against a started plug-in and looks at the far end of
 * each call. Questions are answered from the device manager's state, JSON goes to the registered
 * host, and headset states travel back from the manager to the bridge, whose calls land in the
 * journal. A state is passed on only between setting and clearing the callback.
 */
#include "registry_test_support.h"

#include "control/plugin_services.h"
#include "control/ui_device_link.h"

#include <algorithm>

namespace {

using namespace registry_tests;

class UiDeviceLink : public RegistryFixture {};

// The device manager knows only a plain function; it has to find the bridge the plug-in uses now.
TEST_F(UiDeviceLink, CallEndReachesTheBridgeInUseUntilCleared)
{
    auto api = plugin_control::make_ui_device_api();
    auto headset = plug(Accessory(26, "OB-USB").headset("OB-HS"));

    api->set_call_end_callback();
    mgr->update_headset_state(4);
    api->clear_call_end_callback();
    mgr->update_headset_state(2);

    // State 2 came after the clearing and is missing. The bridge is given the USB serial, not the
    // headset serial.
    EXPECT_EQ(fakes.journal->only({"bridge.headset_state_changed"}), Lines{"bridge.headset_state_changed OB-USB 4"});
}

TEST_F(UiDeviceLink, AnswersWhatTheDeviceManagerKnows)
{
    auto api = plugin_control::make_ui_device_api();
    auto headset = plug(Accessory(26, "OB-USB").headset("OB-HS"));
    // The device id carries the USB serial between its # signs, which ties it to the plugged
    // headset.
    mgr->setAudioDevice("usb#OB-USB#audio", "", "");

    EXPECT_TRUE(api->is_device_active("usb#OB-USB#audio"));
    EXPECT_FALSE(api->is_device_active("usb#OTHER#audio"));
    EXPECT_EQ(api->get_active_audio_device_id(), "usb#OB-USB#audio");
    EXPECT_EQ(api->get_device_product_id("usb#OB-USB#audio"), 26);
    EXPECT_FALSE(api->is_device_in_call("OB-USB"));
    EXPECT_FALSE(api->is_upgrading_in_progress("OB-USB"));
}

TEST_F(UiDeviceLink, HostMessagesGoToTheRegisteredHost)
{
    plugin_control::make_ui_device_api()->send_json(R"({"cmd":"probe"})");

    const Lines sent = host->messages();
    // Counting the exact text leaves room for other messages the host may have received.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), R"({"cmd":"probe"})"), 1);
}

TEST(DefaultPluginServices, CarryTheUiBridgeAndTheCameraManager)
{
    const auto services = plugin_control::default_plugin_services();
    EXPECT_NE(services.ui, nullptr);
    EXPECT_NE(services.uvc, nullptr);
    EXPECT_NE(services.data_channel, nullptr);
}

} // namespace
