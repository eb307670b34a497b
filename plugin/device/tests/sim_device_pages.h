#pragma once

// Report descriptors of vendor pages, and plugging a simulated accessory into the simulated bus and handing one of its collections to a
// device object: shared by the device and family test fixtures.

#include "device/device.h"
#include "device/hid_access.h"
#include "testing/hid/SimHidBackend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace device_tests {

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Telephony page: input report 8 (hook, mute), output report 9 (three LEDs).
inline const std::vector<uint8_t> kTelephony = {
    0x05, 0x0B, 0x09, 0x05, 0xA1, 0x01, 0x85, 0x08, 0x15, 0x00, 0x25, 0x01,
    0x09, 0x20, 0x09, 0x2F, 0x75, 0x01, 0x95, 0x02, 0x81, 0x02, 0x95, 0x06, 0x81, 0x03,
    0x85, 0x09, 0x05, 0x08, 0x09, 0x17, 0x09, 0x09, 0x09, 0x18, 0x95, 0x03, 0x91, 0x02,
    0x95, 0x05, 0x91, 0x03, 0xC0,
};

// Vendor page 0xFF01: input report 1 (room control answers), output report 2.
inline const std::vector<uint8_t> kVendorPage = {
    0x06, 0x01, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F,
    0x85, 0x01, 0x09, 0x01, 0x81, 0x02, 0x85, 0x02, 0x09, 0x02, 0x91, 0x02, 0xC0,
};

// Adapter DFU page 0xFFA0.
inline const std::vector<uint8_t> kZibDfuPage = {
    0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F,
    0x85, 0x05, 0x09, 0x01, 0x81, 0x02, 0x85, 0x04, 0x09, 0x02, 0x91, 0x02, 0xC0,
};

inline std::shared_ptr<testing_support::SimHidDevice> plugSimDevice(testing_support::SimHidBackend& bus, uint16_t productId,
                                                                    std::vector<uint8_t> descriptor,
                                                                    const std::string& path, uint16_t vendorId)
{
    testing_support::SimHidIdentity identity;
    identity.path = path;
    identity.vendorId = vendorId;
    identity.productId = productId;
    return bus.add(identity, std::move(descriptor));
}

// Opens the collection of the simulated device on usagePage and hands it to the device.
inline void openSimPage(headset_plugin::device& target, const testing_support::SimHidDevice& sim, uint16_t usagePage,
                        int page)
{
    for (const auto& info : sim.interfaces()) {
        if (info.usagePage == usagePage) {
            target.set_device_handle(headset_plugin::hid::hid_open_interface(info), page);
            return;
        }
    }
    ADD_FAILURE() << "no collection on usage page " << usagePage;
}

} // namespace device_tests
