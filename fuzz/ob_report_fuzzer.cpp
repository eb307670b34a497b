// The headset-with-base's settings reports, status text and upgrade-channel messages come from the
// device: feed any bytes to the family's handlers, and through the device's own routing, and let the
// sanitizers watch every read stay inside the report.
//
// Byte 0 picks the handler (settings report, upgrade channel, status text, or the device's routing
// of a report whose id is the next byte), byte 1 the upgrade control mode (bit 0), whether the
// management capabilities name multi-client upgrades (bit 1) and whether an image is open (bit 2);
// the rest is the report. Nothing is attached: writes go nowhere, posted tasks and host reports are
// dropped, and pauses are skipped.
#include "control/flat_device_api.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "families/ob/ob_device.h"
#include "families/protocol_family_setup.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Target {
    std::shared_ptr<headset_plugin::device> base;
    std::shared_ptr<headset_plugin::ob_device> family;
    std::string image;
};

Target& target()
{
    // Kept for the whole run: texts and state that reports build up are fuzzed too.
    static Target* made = [] {
        headset_plugin::install_protocol_families();
        headset_plugin::set_pause_function([](std::chrono::milliseconds) {});
        auto* built = new Target;
        built->base = std::make_shared<headset_plugin::device>(headset_plugin::kVarenVendorId, 26, "", "FUZZ-OB", 0, 1);
        built->family = std::make_shared<headset_plugin::ob_device>(built->base);
        built->base->set_base_device(built->family);
        char path[] = "/tmp/ob-fuzz-image-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd >= 0) {
            std::vector<uint8_t> bytes(300, 0x5A);
            (void)!::write(fd, bytes.data(), bytes.size());
            ::close(fd);
            built->image = path;
            // libFuzzer ends its run through exit(): the image goes with it.
            std::atexit([] { ::unlink(target().image.c_str()); });
        }
        return built;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    Target& all = target();
    set_upgrade_control(data[1] & 1);
    // Multi-client upgrades come from the base's management capability answer, as on a device.
    const uint8_t caps[] = {0x21, 0x03, 0x04, 1, 1, 1, static_cast<uint8_t>((data[1] & 2) ? 3 : 1)};
    all.family->handle_common_hid_response(caps, sizeof caps);
    if ((data[1] & 4) && !all.image.empty() && !all.family->firmware_open()) {
        std::vector<uint8_t> version;
        all.family->preprocess_firmware(all.image, version);
    }
    // An exact-size copy, so a read past the report is a read past the allocation.
    std::vector<uint8_t> report(data + 2, data + size);
    const int length = static_cast<int>(report.size());
    switch (data[0] & 0x03) {
    case 0:
        all.family->handle_v2_response(report.data(), length);
        break;
    case 1:
        all.family->handle_upgrade(report.data(), length);
        break;
    case 2:
        all.family->handle_status_response(report.data(), length);
        break;
    default:
        all.base->process_read(report.data(), length);
        break;
    }
    return 0;
}
