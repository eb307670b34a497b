// HID report descriptors come from the device: parse any bytes and check what the summary promises.
#include "platform/hid_raw.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto summary = platform::parseHidReportDescriptor(data, size);
    for (const auto& collection : summary.collections) {
        for (auto kind : {platform::HidReportKind::Input, platform::HidReportKind::Output, platform::HidReportKind::Feature}) {
            const auto& caps = collection.of(kind);
            // A declared report id always comes with a capability of its kind, and a report with
            // capabilities always has a length.
            if ((caps.valueReportIds.any() && caps.valueCaps == 0) || (caps.buttonReportIds.any() && caps.buttonCaps == 0)) {
                std::abort();
            }
            if ((caps.valueCaps != 0 || caps.buttonCaps != 0) && caps.reportLength == 0) {
                std::abort();
            }
        }
    }
    for (int id = 0; id < 256; ++id) {
        const auto* owner = summary.inputOwner(static_cast<uint8_t>(id));
        if (owner != nullptr && !owner->input.declares(static_cast<uint8_t>(id))) {
            std::abort();
        }
    }
    return 0;
}
