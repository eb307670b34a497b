#pragma once

// A protocol object that does nothing: every operation a family must supply answers as a device
// that takes no command. Test protocol objects derive from it and override only what they record.

#include "device/base_device.h"

#include <cstdint>
#include <string>

namespace plugin_fakes {

class InertProtocol : public headset_plugin::base_device {
public:
    using base_device::base_device;

    void request_headset_status() override {}
    void stop_status_thread() override {}
    void query_headset() override {}
    void process_headset_response(const std::uint8_t*, int) override {}
    int set_config_setting(int, int) override { return -1; }
    int set_zrp_setting(int, int, int) override { return -1; }
    int upgrade_firmware(const std::string&, const std::string&) override { return -1; }
    int check_firmware_upgradable(const std::string&, const std::string&, const std::string&,
                                  const std::string&) override
    {
        return 0;
    }
    void close_firmware_file() override {}
    bool is_reset_complete(int) override { return false; }
};

} // namespace plugin_fakes
