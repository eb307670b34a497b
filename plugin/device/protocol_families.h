#pragma once

// What the device object needs of each protocol family when it chooses it: the family's first
// identity queries, and for the USB adapter the pairing facts and commands the device forwards.
// The families themselves implement these faces; the device makes them through the family
// factory, which the families register when the plug-in starts. Until a factory is registered,
// a device has no protocol object and its forwarding operations answer "headset is not ready".

#include "device/base_device.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace headset_plugin {

class device;

// generic: a HID headset of another maker, answered as unsupported throughout.
enum class protocol_family { qaro, px, ob, zib, accessories, generic };

// The family code as the logs name it.
const char* family_name(protocol_family family);

class qaro_family : public base_device {
public:
    using base_device::base_device;
    // Reads the firmware version through the codec-chip kit and stores it on the device.
    virtual void get_firmware_version() = 0;
};

class px_family : public base_device {
public:
    using base_device::base_device;
    virtual void start_varen_hid_prot_ver_neg() = 0;
    virtual void request_firmware_version() = 0;
    virtual void request_docker_serial_number() = 0;
    virtual void query_headset_serial() = 0;
    virtual void enable_log() = 0;
};

class ob_family : public base_device {
public:
    using base_device::base_device;
    virtual void request_serial_num() = 0;
    virtual void enable_log() = 0;
};

// Room devices, desk cameras, the Zintra line and the other maker accessories.
class accessories_family : public base_device {
public:
    using base_device::base_device;
    virtual void request_serial_num() = 0;
    virtual void request_device_name() = 0;
    virtual void request_device_type() = 0;
    virtual void request_config_model() = 0;
    virtual void request_friendly_name() = 0;
    virtual void enable_log() = 0;
};

// The USB HD adapter (dongle): a face its protocol object wears beside the accessories family it
// derives from, found with a cross cast from the device's protocol object.
class zib_family {
public:
    virtual ~zib_family() = default;
    virtual void request_dongle_version() = 0;
    virtual void request_dongle_connection_status() = 0;
    virtual void request_pairing_status() = 0;
    // pair_state 2: paired.
    virtual void get_pair_info(int& pair_state, bool& connected, bool& connecting) = 0;
    // The name of the connected headset and the name a connect request is under way for.
    virtual void get_connected(std::string& connected_name, std::string& connecting_target) = 0;
    // The non-empty names of the pairing history, in address order.
    virtual std::vector<std::string> get_history() = 0;
    // False while the adapter is busy.
    virtual bool request_zib_setting(int setting_id, const std::string& value) = 0;
    virtual void request_reset_zib() = 0;
};

// Makes a new protocol object of a family for its device. An object that does not implement the
// face of its family (a test object) gets no family-specific queries; empty result: none.
using family_factory = std::function<std::shared_ptr<base_device>(protocol_family family, std::weak_ptr<device> owner)>;

// Any thread; devices read the factory when they choose their family. Empty: no factory.
void set_family_factory(family_factory factory);
family_factory current_family_factory();

} // namespace headset_plugin
