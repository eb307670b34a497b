/*
 * Takes one snapshot of a device's answers into a freshly allocated record that the caller shares;
 * later changes in the device do not reach it. Fields not assigned here keep the defaults from the
 * struct.
 */
#include "settings/accessory_cache.h"

namespace headset_plugin {

std::shared_ptr<AccessoryCache> make_accessory_cache(const std::shared_ptr<device_info>& source)
{
    if (!source) {
        return {};
    }
    auto made = std::make_shared<AccessoryCache>();
    made->instance_id = source->get_instance_id();
    const int product = source->get_product_id();
    // The conditional takes the whole || as its test: 35 and 37 give 2, while 36 gives 1.
    made->accessory_class = product == 35 || product == 37 ? 2 : 1;
    made->vendor_id = source->get_vendor_id();
    made->firmware_version = source->get_headset_version();
    made->model_name = source->get_headset_model();
    made->serial_number = source->get_headset_serial();
    made->vendor_name = source->get_vendor_name();
    made->dock_serial_number = source->get_dock_serial();
    made->dock_model_name = source->get_dock_model_name();
    made->dongle_serial_number = source->get_adapter_serial();
    made->dongle_model = source->get_adapter_model_name();
    made->dongle_version = source->get_zib_version();
    return made;
}

} // namespace headset_plugin
