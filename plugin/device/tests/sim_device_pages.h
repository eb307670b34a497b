#pragma once

// Plugging a simulated accessory into the simulated bus and handing one of its collections to a
// device object: shared by the device and family test fixtures.

#include "device/device.h"
#include "device/hid_access.h"
#include "testing/hid/SimHidBackend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace device_tests {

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
