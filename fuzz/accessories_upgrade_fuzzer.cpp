// The upgrade report (report 7) of an accessory and the host's upgrade commands reach the plug-in
// from outside: feed any bytes to the accessories family's report-7 handler and any JSON to the
// setting manager's upgrade commands, and let the sanitizers watch.
//
// Byte 0 picks the target: even bytes send the rest as report 7 to one of three accessories (byte 1
// picks which); odd bytes parse the rest as the parameters of the upgrade command byte 1 names and
// as a device configuration. The manager knows one device and one upgrade record; a file path in a
// command is replaced, so no input opens a file.
#include "device/device.h"
#include "device/device_pause.h"
#include "families/accessories/accessories_device.h"
#include "families/protocol_family_setup.h"
#include "settings/compact_json.h"
#include "settings/setting_mgmt.h"

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kSerial = "FUZZ-SN";

class KnownDevice final : public plugin_setting_mgmt::setting_device_api {
public:
    bool is_device_existing(const std::string& serial) override { return serial == kSerial; }
};

struct Targets {
    std::vector<std::shared_ptr<headset_plugin::device>> devices;
    std::shared_ptr<plugin_setting_mgmt::setting_mgmt> manager;
};

std::shared_ptr<headset_plugin::device> make(int product, const char* serial)
{
    auto made = std::make_shared<headset_plugin::device>(headset_plugin::kVarenVendorId, product, "", serial, 0, 1);
    made->set_base_device(headset_plugin::make_protocol_family(headset_plugin::protocol_family::accessories, made));
    return made;
}

Targets& targets()
{
    static Targets* made = [] {
        headset_plugin::install_protocol_families();
        headset_plugin::set_pause_function([](std::chrono::milliseconds) {});
        auto* built = new Targets;
        built->devices = {make(60, "FUZZ-60"), make(29, "FUZZ-29"), make(35, "FUZZ-35")};
        plugin_setting_mgmt::setting_environment environment;
        environment.device = std::make_shared<KnownDevice>();
        environment.wait = [](std::chrono::milliseconds) {};
        built->manager = std::make_shared<plugin_setting_mgmt::setting_mgmt>(environment);
        return built;
    }();
    return *made;
}

void fuzz_report(Targets& all, const uint8_t* data, size_t size)
{
    auto& target = all.devices[data[1] % all.devices.size()];
    auto* family = dynamic_cast<headset_plugin::accessories_device*>(target->get_base_device().get());
    if (family == nullptr) {
        return;
    }
    // An exact-size copy, so a read past the report is a read past the allocation.
    std::vector<uint8_t> report(size - 1);
    report[0] = 7;
    std::copy(data + 2, data + size, report.begin() + 1);
    family->handle_upgrade(report.data(), static_cast<int>(report.size()));
}

void fuzz_command(Targets& all, const uint8_t* data, size_t size)
{
    static const char* const kCommands[] = {"manifestReady", "imageReady", "upgradeConfirm", "downloadImage"};
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    auto& manager = *all.manager;
    manager.init_upgrade_data(kSerial, "Varen Tessa", "1-0-0", "Wired", "");
    manager.channel_ready(kSerial, text, [](const std::string&) {});
    Json::Value params;
    if (!headset_plugin::parse_json(text, params)) {
        return;
    }
    if (params.isObject() && params.isMember("filePath")) {
        params["filePath"] = "/nonexistent/fuzz-image.bin";
    }
    manager.process_upgrade_event(kCommands[data[1] % 4], params, [](const std::string&) {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    Targets& all = targets();
    if ((data[0] & 1) == 0) {
        fuzz_report(all, data, size);
    } else {
        fuzz_command(all, data, size);
    }
    return 0;
}
