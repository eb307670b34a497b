#pragma once

// Lets tests file devices the way enumeration will.

#include "control/device_mgr.h"

#include <memory>
#include <mutex>
#include <string>

namespace headset_plugin {

struct device_mgr_test_peer {
    static void add_device(device_mgr& mgr, const std::string& usb_serial, std::shared_ptr<device> added)
    {
        std::lock_guard lock(mgr.device_mutex_);
        mgr.varen_devices_[usb_serial] = std::move(added);
    }
};

} // namespace headset_plugin
