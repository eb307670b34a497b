/*
 * Takes a by-value snapshot of a device through its getters, so later readers need neither the
 * device nor its locks. Both constructors go through copy_from, which also derives the adapter
 * type from the product id and the HID flag.
 */
#include "device/device_cache.h"

#include "device/device.h"

namespace headset_plugin {

// A listed product id wins over the flag: 23 gives 1 even with varen_hid true, while an unlisted
// 40 gives 6 with it and 0 without.
int adapter_type_of(int product_id, bool varen_hid)
{
    switch (product_id) {
    case 23:
        return 1;
    case 24: case 25:
        return 2;
    case 26:
        return 3;
    case 27:
        return 4;
    case 28:
        return 5;
    case 29:
        return 9;
    case 35: case 37: case 64:
        return 6;
    default:
        return varen_hid ? 6 : 0;
    }
}

device_cache::device_cache(const device& source)
{
    copy_from(source);
}

// Fills the adapter type too, the same way as the first form, so that no reader of a snapshot
// meets an unset value.
device_cache::device_cache(const std::shared_ptr<device>& source)
{
    if (source) {
        copy_from(*source);
    }
}

// No lock spans these reads, so a fact that changes midway can leave old and new values side by
// side in one snapshot.
void device_cache::copy_from(const device& source)
{
    version_ = source.get_headset_version();
    model_ = source.get_headset_model();
    dock_serial_ = source.get_dock_serial();
    dock_model_name_ = source.get_dock_model_name();
    adapter_version_ = source.get_zib_version();
    model_name_ = source.get_model_name();
    headset_serial_ = source.get_headset_serial();
    vendor_name_ = source.get_vendor_name();
    product_name_ = source.get_product_name();
    vendor_id_ = source.get_vendor_id();
    product_id_ = source.get_product_id();
    dongle_ = source.is_dongle();
    device_id_ = source.get_device_id();
    device_type_ = source.get_device_type();
    // Reads the member copied above; placed before that assignment it would see product id 0 and
    // yield only 0 or 6.
    adapter_type_ = adapter_type_of(product_id_, source.is_varen_hid());
    instance_id_ = source.get_instance_id();
    device_url_ = source.get_device_url();
    device_kind_ = source.get_device_kind();
    color_ = source.get_device_color();
    bthid_upgradable_ = source.is_bthid_upgradable();
    link_state_ = source.get_link_state();
    locale_ = source.get_locale();
    privacy_ = source.get_privacy();
}

} // namespace headset_plugin
