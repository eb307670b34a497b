// A USB device's descriptors come from the device: walk any bytes for an extension unit, and check
// that a unit found is one whose GUID really sits in the input right after its id.
#include "platform/uvc_control.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 16) {
        return 0;
    }
    // The first 16 bytes are the GUID looked for, the rest the descriptors.
    platform::UvcGuid guid{};
    std::memcpy(guid.data(), data, guid.size());
    const uint8_t* descriptors = data + guid.size();
    const size_t length = size - guid.size();
    const auto unit = platform::findExtensionUnit(descriptors, length, guid);
    if (!unit) {
        return 0;
    }
    for (size_t at = 0; at + 20 <= length; ++at) {
        if (descriptors[at + 1] == 0x24 && descriptors[at + 2] == 0x06 && descriptors[at + 3] == *unit &&
            std::memcmp(descriptors + at + 4, guid.data(), guid.size()) == 0) {
            return 0;
        }
    }
    std::abort();
}
