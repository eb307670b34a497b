#pragma once

// A frozen copy of one device's facts, for a post that outlives the moment or travels to another
// thread. It holds no reference to the device and never changes, so any thread may read it.
// It also sorts the facts a device reports about its dock or adapter: for a USB adapter they are
// adapter facts, for every other accessory dock facts.

#include "device/device_info.h"

#include <memory>
#include <string>

namespace headset_plugin {

class device;

// Adapter type number of a product, as the inventory and analytics records carry it.
int adapter_type_of(int product_id, bool varen_hid);

class device_cache final : public device_info {
public:
    explicit device_cache(const device& source);
    // The form the management manager takes of the device it tracks; an empty pointer gives a
    // snapshot of nothing (ids 0, empty texts, "en_US").
    explicit device_cache(const std::shared_ptr<device>& source);

    std::string get_headset_version() const override { return version_; }
    std::string get_headset_model() const override { return model_; }
    std::string get_model_name() const override { return model_name_; }
    std::string get_headset_serial() const override { return headset_serial_; }
    std::string get_vendor_name() const override { return vendor_name_; }
    std::string get_product_name() const override { return product_name_; }
    int get_vendor_id() const override { return vendor_id_; }
    int get_product_id() const override { return product_id_; }
    std::string get_dock_serial() const override { return dongle_ ? std::string() : dock_serial_; }
    std::string get_dock_model_name() const override { return dongle_ ? std::string() : dock_model_name_; }
    std::string get_adapter_serial() const override { return dongle_ ? dock_serial_ : std::string(); }
    std::string get_adapter_model_name() const override { return dongle_ ? dock_model_name_ : std::string(); }
    std::string get_zib_version() const override { return dongle_ ? adapter_version_ : std::string(); }
    std::string get_device_id() const override { return device_id_; }
    int get_device_type() const override { return device_type_; }
    std::string get_instance_id() const override { return instance_id_; }
    std::string get_device_color() const override { return color_; }
    int get_device_kind() const override { return device_kind_; }
    std::string get_device_url() const override { return device_url_; }
    bool is_dongle() const override { return dongle_; }
    bool is_bthid_upgradable() const override { return bthid_upgradable_; }
    int get_link_state() const override { return link_state_; }
    std::string get_locale() const override { return locale_; }
    bool get_privacy() const override { return privacy_; }

    // Not part of device_info: the management manager's analytics read it here.
    int get_adapter_type() const { return adapter_type_; }
    // The same snapshot under the host's audio device id, which may arrive after the snapshot.
    std::shared_ptr<device_cache> with_device_id(const std::string& device_id) const
    {
        auto copy = std::make_shared<device_cache>(*this);
        copy->device_id_ = device_id;
        return copy;
    }

private:
    void copy_from(const device& source);

    std::string version_;
    std::string model_;
    std::string dock_serial_;
    std::string dock_model_name_;
    std::string adapter_version_;
    std::string model_name_;
    std::string headset_serial_;
    std::string vendor_name_;
    std::string product_name_;
    int vendor_id_ = 0;
    int product_id_ = 0;
    bool dongle_ = false;
    std::string device_id_;
    int device_type_ = 0;
    int adapter_type_ = 0;
    std::string instance_id_;
    std::string device_url_;
    int device_kind_ = 0;
    std::string color_;
    bool bthid_upgradable_ = false;
    int link_state_ = 0;
    std::string locale_ = "en_US";
    bool privacy_ = false;
};

} // namespace headset_plugin
