// Host requests and page command texts through the plug-in's UI bridge: recvJson on the caller's
// thread, the settings-page and upgrade-page command parsers on the bridge's thread.

#include "settings/ui_mgr.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

// Every device is active, ready and idle, so requests reach the handlers.
class permissive_core final : public headset_plugin_ui::ui_device_api {
public:
    // Host messages are dropped, so an input is judged only by what the bridge does with it.
    void send_json(const std::string&) override {}
    bool get_feature_flag(const std::string&) override { return false; }
    bool is_device_active(const std::string&) override { return true; }
    // The audio, active and looked-up ids agree, so whichever one a handler asks for names the
    // same device.
    std::string get_active_audio_device_id() override { return "dev-1"; }
    std::string get_active_device_id() override { return "dev-1"; }
    std::string get_device_id(const std::string&) override { return "dev-1"; }
    int get_device_product_id(const std::string&) override { return 1; }
    std::string get_headset_model(const std::string&) override { return "model"; }
    std::string get_headset_version(const std::string&) override { return "1.0"; }
    std::string get_headset_type(const std::string&) override { return "accessories"; }
    bool is_resettable() override { return true; }
    bool reset_device(const std::string&) override { return true; }
    std::map<int, int> get_all_config_settings() override { return {{1, 2}}; }
    int get_config(int) override { return 1; }
    void set_config(int, int) override {}
    int request_headset_log(const std::string&, const std::string&, int) override { return -1; }
    bool is_device_in_call(const std::string&) override { return false; }
    void set_call_end_callback() override {}
    void clear_call_end_callback() override {}
    int start_upgrade(const std::string&, const std::string&, const std::string&) override { return 0; }
    bool is_upgrading_in_progress(const std::string&) override { return true; }
};

// One bridge serves the whole run, so what an input leaves in it is still there for the next. It
// is never deleted, which keeps static destruction at exit from touching it.
headset_plugin_ui::ui_bridge& bridge()
{
    // A function-local static runs this lambda once, so start_ui_mgr has returned before the first
    // text is handed over.
    static auto* running = [] {
        auto* made = new headset_plugin_ui::ui_bridge(std::make_shared<permissive_core>());
        made->start_ui_mgr();
        return made;
    }();
    return *running;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Without a first byte there is nothing to choose by, and size - 1 would wrap around.
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The remainder picks the entry: byte 48 gives 0 and goes to recvJson, 49 gives 1 for the
    // settings parser, 50 gives 2 for the upgrade parser.
    switch (data[0] % 3) {
    case 0:
        bridge().recvJson(text);
        break;
    case 1:
        bridge().on_settings(text);
        break;
    default:
        bridge().on_upgrading(text);
        break;
    }
    // The next input meets the same bridge, so all three entries end in drain before this call
    // returns.
    bridge().drain();
    return 0;
}
