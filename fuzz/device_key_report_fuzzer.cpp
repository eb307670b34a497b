// Input reports come from the accessory: feed any bytes to a maker headset's report dispatch, in
// standard and in vendor call control, and check that only key, feature and family codes that
// fit a report byte ever reach the key callback.
#include "device/device.h"
#include "device/telephony.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kAppId = 0x01020304;

std::shared_ptr<headset_plugin::device> make_headset(bool vendor)
{
    auto made = std::make_shared<headset_plugin::device>(headset_plugin::kVarenVendorId, 23, "", "FUZZ", 0, kAppId);
    made->set_hid_call_control(vendor);
    made->set_active(true);
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = [] {
        headset_plugin::set_key_callback([](std::uint16_t code, const std::string&) {
            if (code > 0xFF) {
                std::abort();
            }
            return 0;
        });
        return true;
    }();
    (void)installed;
    if (size == 0) {
        return 0;
    }
    // The first byte chooses the mode and the LED byte the host set; the rest is one report of at
    // most the 64 bytes a read gives.
    const bool vendor = (data[0] & 0x80) != 0;
    auto headset = make_headset(vendor);
    headset->hid_headset_set_state(data[0] & 0x7F);
    const size_t length = std::min<size_t>(size - 1, 64);
    headset->process_read(data + 1, static_cast<int>(length));
    return 0;
}
