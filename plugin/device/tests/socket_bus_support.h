#pragma once

// Device tests over the real hidraw fd layer: every node is a socketpair standing in for
// /dev/hidrawN, so reads, writes, cancels and the vanished device go through platform::HidRaw.

#include "device_test_support.h"
#include "testing/hid/SocketHidBackend.h"

namespace device_tests {

class SocketBusTest : public SimulatedBusTest {
protected:
    explicit SocketBusTest(std::chrono::milliseconds writeBound = platform::HidRaw::kWriteTimeout)
        : sockets(std::make_shared<testing_support::SocketHidBackend>(writeBound))
    {
        headset_plugin::hid::set_hid_backend(sockets);
    }

    std::shared_ptr<testing_support::SocketHidNode> node(uint16_t productId, Bytes descriptor)
    {
        platform::HidInterfaceInfo info;
        info.path = "/dev/hidraw9";
        info.vendorId = headset_plugin::kVarenVendorId;
        info.productId = productId;
        info.serialNumber = "SOCK-1";
        info.product = "Varen Headset";
        return sockets->add(info, std::move(descriptor));
    }

    // Hands every collection of the nodes to the device: telephony as page 0, the rest as page 1.
    void openAll(headset_plugin::device& target)
    {
        for (const auto& info : headset_plugin::hid::hid_enumerate(0, 0)) {
            int page = info.usagePage == 0x0B ? headset_plugin::kPageTelephony : headset_plugin::kPageUpgrade;
            target.set_device_handle(headset_plugin::hid::hid_open_interface(info), page);
        }
    }

    std::shared_ptr<testing_support::SocketHidBackend> sockets;
};

} // namespace device_tests
