// A device's settings schema, a device configuration, an "updateSetting" text and a reset list
// through the setting manager: the input holds the four texts separated by 0x01 bytes. The device
// answers every read and write, so the texts reach the conversions and the record builders.

#include "settings/setting_mgmt.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace psm = plugin_setting_mgmt;

// Takes a setting manager through a device's life, from schema to disconnection, with a fake
// device that has an answer for each read. The entry point splits the input into four texts and
// gives them to one manager for three products in turn. A product whose schema is refused is
// skipped, so the other three texts matter only after the first one parses. The manager, and the
// counter behind its callback results, carry over from product to product.
class answering_device final : public psm::setting_device_api {
public:
    // The value stays within 0 to 511 and the auto value is the lowest bit: usage 0x203 reads as 3
    // with auto value 1.
    void get_zrp_setting(const std::string&, int usage_id, int* value, int, int* auto_value) override
    {
        *value = usage_id & 0x1FF;
        *auto_value = usage_id & 1;
    }
    void get_zrp_setting(const std::string&, int usage_id, int target_id, int* value, int) override
    {
        *value = usage_id ^ target_id;
    }
    // Odd usages read as a language code and even ones as a digit, so both numeric and non-numeric
    // text reach the manager.
    void get_zrp_setting(const std::string&, int usage_id, std::string& text, int) override
    {
        text = usage_id % 2 ? "en_US" : "1";
    }
    void get_zib_pair_info(const std::string&, int* pair_status, bool* connected, bool* connecting) override
    {
        *pair_status = 1;
        *connected = true;
        *connecting = true;
    }
    // "Beta" also appears in the history below and "Tessa" does not, so a name is met both inside
    // and outside that list.
    void get_zib_connected(const std::string&, std::string& connected, std::string& connecting) override
    {
        connected = "Tessa";
        connecting = "Beta";
    }
    std::vector<std::string> get_zib_history(const std::string&) override { return {"Alpha", "", "Beta"}; }
};

std::vector<std::string> split(const std::string& input)
{
    // Starts with one part, so even an empty input has a current part to append to.
    std::vector<std::string> parts(1);
    for (char c : input) {
        // After three separators a 0x01 byte is ordinary data, so the fourth text may contain it.
        if (c == '\x01' && parts.size() < 4) {
            parts.emplace_back();
        } else {
            parts.back().push_back(c);
        }
    }
    // Pads missing texts with empty ones, since the caller indexes all four: "a" 0x01 "b" gives
    // "a", "b", "", "".
    parts.resize(4);
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parts = split(std::string(reinterpret_cast<const char*>(data), size));
    psm::setting_environment environment;
    environment.device = std::make_shared<answering_device>();
    // Replaces waiting with nothing, so an input costs no real time. The environment is filled in
    // before the manager is built from it.
    environment.wait = [](std::chrono::milliseconds) {};
    // No worker: report tasks are dropped; reports are built below on this thread.
    auto manager = std::make_shared<psm::setting_mgmt>(environment);
    int next_result = 0;
    manager->set_callbacks(
        [&next_result](const std::string&, const std::string&, int, const std::string&, int, const psm::zrp_data&) {
            // Successive calls return 0, 1, -1 and then repeat, so the manager meets differing
            // results within one input.
            next_result = (next_result + 1) % 3;
            return next_result - 1;
        },
        [](const std::string&, const std::vector<std::pair<int, int>>&) {},
        [](const std::string&, const std::string&, int, const std::string&, const psm::zrp_data&) { return 0; });
    manager->set_apply_value_callback(
        [](const std::string&, const std::string&, int, const psm::typed_setting_value&, const psm::zrp_data&) {});

    for (const char* product : {"Varen 470", "Varen USB-C HD Adapter", "Varen 280"}) {
        const std::string serial = product;
        manager->set_device_url(serial, "https://zr/" + serial);
        if (!manager->parse_schema(product, "1-11-0", serial, "", "Wired", "1", "local", parts[0])) {
            continue;
        }
        manager->validate_schema(serial);
        manager->config_ready(serial, parts[1]);
        manager->update_setting(serial, parts[2], true);
        manager->update_setting(serial, parts[2], false);
        // Asks for usages 0, 21, 42 and 63, which alternate between even and odd and so get both
        // kinds of text from the device.
        for (int usage = 0; usage < 4; ++usage) {
            manager->setting_data_response(serial, usage * 21);
        }
        manager->report_setting_data(serial, true, false);
        manager->report_setting_data(serial, false, true);
        manager->request_language_list(serial, [](const std::string&) {});
        manager->restore_default(serial, parts[3], [](const std::string&) {});
        manager->restore_default(serial, "", [](const std::string&) {});
        // Comes last, so each accepted product is reported disconnected before the next one's
        // schema is parsed by the same manager.
        manager->on_device_updated(serial, "disconnected", "Wired");
    }
    return 0;
}
