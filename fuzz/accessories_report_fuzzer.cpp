// Reports 2, 5 and 0x21 of an accessory and report 1 of a room device come from the device: feed
// any bytes through the device's own routing to the accessories family and let the sanitizers
// watch every read stay inside the report.
//
// Byte 0 picks the device and the report id, byte 1 its product where it matters; the rest is the
// report after its id. Nothing is attached: writes go nowhere, posted tasks and host reports are
// dropped, and pauses are skipped.
#include "device/device.h"
#include "device/device_pause.h"
#include "families/protocol_family_setup.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct Targets {
    std::shared_ptr<headset_plugin::device> headset;
    std::shared_ptr<headset_plugin::device> earbuds;
    std::shared_ptr<headset_plugin::device> camera;
    std::shared_ptr<headset_plugin::device> room;
};

std::shared_ptr<headset_plugin::device> make(int product, const char* serial)
{
    auto made = std::make_shared<headset_plugin::device>(headset_plugin::kVarenVendorId, product, "", serial, 0, 1);
    made->set_base_device(headset_plugin::make_protocol_family(headset_plugin::protocol_family::accessories, made));
    return made;
}

Targets& targets()
{
    // Kept for the whole run: state that reports build up (texts, link state) is fuzzed too.
    static Targets* made = [] {
        headset_plugin::install_protocol_families();
        headset_plugin::set_pause_function([](std::chrono::milliseconds) {});
        auto* built = new Targets{make(66, "FUZZ-66"), make(73, "FUZZ-73"), make(35, "FUZZ-35"),
                                  make(2821, "FUZZ-ROOM")};
        built->earbuds->set_headset_model("Varen 610");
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
    Targets& all = targets();
    static constexpr uint8_t kIds[] = {0x02, 0x05, 0x21, 0x01};
    const uint8_t id = kIds[data[0] & 0x03];
    std::shared_ptr<headset_plugin::device> target;
    if (id == 0x01) {
        target = all.room;
    } else {
        switch (data[1] % 3) {
        case 0: target = all.headset; break;
        case 1: target = all.earbuds; break;
        default: target = all.camera; break;
        }
    }
    // An exact-size copy, so a read past the report is a read past the allocation.
    std::vector<uint8_t> report(size - 1);
    report[0] = id;
    std::copy(data + 2, data + size, report.begin() + 1);
    target->process_read(report.data(), static_cast<int>(report.size()));
    return 0;
}
