// The accessory record made from a device: the class from the product id, the device's answers in
// their own fields (a dock's in the dock fields, never the dongle's), the fixed trailing texts.

#include "settings/accessory_cache.h"

#include "device/device.h"
#include "device/device_cache.h"

#include <gtest/gtest.h>

namespace {

using headset_plugin::device;
using headset_plugin::device_cache;
using headset_plugin::make_accessory_cache;

std::shared_ptr<device> headset(int product)
{
    auto made = std::make_shared<device>(0x05A6, product, "", "USB-S1", 0, 1);
    made->set_headset_serial("S1");
    made->set_headset_version("1-2-3-4");
    made->set_headset_model("Varen 461");
    made->set_dock_serial("DOCK-9");
    return made;
}

TEST(AccessoryCache, CarriesTheDevicesAnswersInTheirFieldsAndClassByProduct)
{
    struct Case {
        int product;
        int accessoryClass;
    };
    for (const auto& c : {Case{35, 2}, Case{37, 2}, Case{36, 1}, Case{23, 1}, Case{0, 1}}) {
        SCOPED_TRACE(c.product);
        const auto source = headset(c.product);
        const auto snapshot = std::make_shared<device_cache>(*source);
        const auto made = make_accessory_cache(snapshot);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->accessory_class, c.accessoryClass);
        EXPECT_EQ(made->vendor_id, 0x05A6);
        EXPECT_EQ(made->firmware_version, "1-2-3-4");
        EXPECT_EQ(made->model_name, "Varen 461");
        EXPECT_EQ(made->serial_number, "S1");
        EXPECT_EQ(made->dock_serial_number, "DOCK-9");
        // The device names its dock's model itself ("Unknown adapter" for an unknown one).
        EXPECT_EQ(made->dock_model_name, snapshot->get_dock_model_name());
        EXPECT_EQ(made->dongle_serial_number, "");
        EXPECT_EQ(made->dongle_model, "");
        EXPECT_EQ(made->hardware_version, "");
        EXPECT_EQ(made->reserved1, "unknown");
        EXPECT_EQ(made->reserved2, "unknown");
    }
}

TEST(AccessoryCache, TheSnapshotKeepsTheRecordAsTheDeviceWasAndNoDeviceGivesNoRecord)
{
    const auto source = headset(23);
    const auto snapshot = std::make_shared<device_cache>(*source);
    source->set_headset_version("9-9-9-9");
    EXPECT_EQ(make_accessory_cache(snapshot)->firmware_version, "1-2-3-4");
    EXPECT_EQ(make_accessory_cache(source)->firmware_version, "9-9-9-9");
    EXPECT_EQ(make_accessory_cache(nullptr), nullptr);
}

} // namespace
