#pragma once

// Everything the plug-in reports or decides about one accessory's identity, read through one
// interface. The live device object answers it (device.h); a device_cache is a frozen copy of
// those answers for a post that outlives the moment or travels to another thread.

#include <string>

namespace headset_plugin {

class device_info {
public:
    virtual ~device_info() = default;

    virtual std::string get_headset_version() const = 0;
    virtual std::string get_headset_model() const = 0;
    virtual std::string get_model_name() const = 0;
    virtual std::string get_headset_serial() const = 0;
    virtual std::string get_vendor_name() const = 0;
    virtual std::string get_product_name() const = 0;
    virtual int get_vendor_id() const = 0;
    virtual int get_product_id() const = 0;
    virtual std::string get_dock_serial() const = 0;
    virtual std::string get_dock_model_name() const = 0;
    virtual std::string get_adapter_serial() const = 0;
    virtual std::string get_adapter_model_name() const = 0;
    virtual std::string get_zib_version() const = 0;
    virtual std::string get_device_id() const = 0;
    // 1 qaro, 2 px, 3 ob, 5 zib adapter in DFU mode, 6 accessories, 7 room device
    virtual int get_device_type() const = 0;
    virtual std::string get_instance_id() const = 0;
    virtual std::string get_device_color() const = 0;
    // 0 none (OTP mode), 1 audio, 2 camera, 3 room device, 4 room device with its upgrade or vendor page open
    virtual int get_device_kind() const = 0;
    virtual std::string get_device_url() const = 0;
    virtual bool is_dongle() const = 0;
    virtual bool is_bthid_upgradable() const = 0;
    // 0 adapter handle closed, 1 no headset in range, 2 headset connected
    virtual int get_link_state() const = 0;
    // "en_US" when the accessory has not told its locale
    virtual std::string get_locale() const = 0;
    virtual bool get_privacy() const = 0;
};

} // namespace headset_plugin
