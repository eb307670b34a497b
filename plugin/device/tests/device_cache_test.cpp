/*
 * Checks that a device_cache is a fixed copy of a device's facts, taken at construction and
 * unaffected by later changes to the device or its destruction. Each test builds a device from its
 * ids, sets facts on it, takes a snapshot and reads the getters. The product id decides whether
 * the one stored dock serial is reported as an adapter fact or a dock fact, and which adapter type
 * is given.
 */
#include "device/device_cache.h"

#include "device_test_support.h"

namespace {

using device_tests::RecordingProtocol;
using headset_plugin::device;
using headset_plugin::device_cache;

std::shared_ptr<device> make(int vendorId, int productId, const std::string& serial = "USB-1")
{
    return std::make_shared<device>(vendorId, productId, "", serial, 0, 1);
}

TEST(DeviceCache, AdapterFactsOfAUsbAdapterAreAdapterFacts)
{
    auto adapter = make(0x05A6, 29);
    // The device has one setter for both roles. For product 29 the value comes out as the adapter
    // serial and the dock serial stays empty; for product 24, in the next test, it is the reverse.
    adapter->set_dock_serial("AD-29");
    adapter->set_zib_version("1-2-3-04");
    device_cache snapshot(*adapter);
    EXPECT_TRUE(snapshot.is_dongle());
    EXPECT_EQ(snapshot.get_adapter_model_name(), "Varen USB-C HD Adapter");
    EXPECT_EQ(snapshot.get_adapter_serial(), "AD-29");
    EXPECT_EQ(snapshot.get_zib_version(), "1-2-3-04");
    EXPECT_EQ(snapshot.get_dock_model_name(), "");
    EXPECT_EQ(snapshot.get_dock_serial(), "");
    // Agrees with the table at the end, where product 29 gives 9.
    EXPECT_EQ(snapshot.get_adapter_type(), 9);
}

TEST(DeviceCache, DockFactsOfAHeadsetOnABaseAreDockFacts)
{
    auto px = make(0x05A6, 24);
    px->set_dock_serial("BASE-7");
    px->set_headset_model("Varen 28 SB");
    device_cache snapshot(*px);
    EXPECT_FALSE(snapshot.is_dongle());
    EXPECT_EQ(snapshot.get_dock_serial(), "BASE-7");
    EXPECT_EQ(snapshot.get_dock_model_name(), "Standard Base");
    EXPECT_EQ(snapshot.get_adapter_serial(), "");
    EXPECT_EQ(snapshot.get_adapter_model_name(), "");
    EXPECT_EQ(snapshot.get_zib_version(), "") << "only an adapter has an adapter version";
    EXPECT_EQ(snapshot.get_adapter_type(), 2);
}

TEST(DeviceCache, CopiesEveryFactOnceAndStaysAsTaken)
{
    auto zintra = make(0x05A6, 65, "OTP-1");
    zintra->set_headset_version("1-0-0-10");
    zintra->set_headset_serial("HS-65");
    zintra->set_device_id("host-audio-1");
    zintra->set_device_url("url://65");
    zintra->set_product_name("Varen 14");
    zintra->set_device_color("black");
    zintra->set_privacy(true);
    auto snapshot = std::make_shared<device_cache>(*zintra);

    // Changed after the snapshot was taken, so the checks below must still see the earlier values.
    zintra->set_headset_version("2-0-0-10");
    zintra->set_device_id("other");

    EXPECT_EQ(snapshot->get_device_kind(), 0);
    EXPECT_EQ(snapshot->get_device_type(), 6);
    EXPECT_EQ(snapshot->get_headset_version(), "1-0-0-10");
    EXPECT_EQ(snapshot->get_headset_serial(), "HS-65");
    EXPECT_EQ(snapshot->get_device_id(), "host-audio-1");
    EXPECT_EQ(snapshot->get_device_url(), "url://65");
    EXPECT_EQ(snapshot->get_product_name(), "Varen 14");
    EXPECT_EQ(snapshot->get_device_color(), "black");
    EXPECT_EQ(snapshot->get_vendor_name(), "Varen");
    EXPECT_EQ(snapshot->get_vendor_id(), 0x05A6);
    EXPECT_EQ(snapshot->get_product_id(), 65);
    EXPECT_EQ(snapshot->get_instance_id(), zintra->get_instance_id());
    EXPECT_EQ(snapshot->get_link_state(), 1);
    EXPECT_TRUE(snapshot->get_privacy());
    EXPECT_EQ(snapshot->get_dock_model_name(), "Varen Zintra OTP");

    zintra.reset();
    EXPECT_EQ(snapshot->get_headset_serial(), "HS-65") << "the snapshot outlives the device";
}

TEST(DeviceCache, LocaleIsTheProtocolObjectsOrEnUsBeforeItIsKnown)
{
    auto headset = make(0x05A6, 23);
    EXPECT_EQ(device_cache(*headset).get_locale(), "en_US");
    auto protocol = std::make_shared<RecordingProtocol>();
    // The device had no protocol object before this; the second snapshot takes its locale from it,
    // while one made earlier would keep "en_US".
    headset->set_base_device(protocol);
    EXPECT_EQ(device_cache(*headset).get_locale(), "de_DE");
}

TEST(DeviceCache, BothFormsFillTheAdapterTypeAndAnEmptyDeviceGivesAnEmptySnapshot)
{
    auto camera = make(0x05A6, 35);
    EXPECT_EQ(device_cache(camera).get_adapter_type(), 6);
    EXPECT_EQ(device_cache(*camera).get_adapter_type(), 6);
    EXPECT_EQ(device_cache(make(0x05A6, 99)).get_adapter_type(), 0) << "not speaking the maker's protocol yet";

    // The explicit type selects the shared_ptr form with a null pointer, which must yield defaults
    // and not dereference it.
    device_cache empty(std::shared_ptr<device>{});
    EXPECT_EQ(empty.get_product_id(), 0);
    EXPECT_EQ(empty.get_locale(), "en_US");
    EXPECT_EQ(empty.get_headset_serial(), "");
}

TEST(DeviceCache, AdapterTypeTable)
{
    const std::pair<int, int> table[] = {{23, 1}, {24, 2}, {25, 2}, {26, 3}, {27, 4}, {28, 5}, {29, 9},
                                         {35, 6}, {37, 6}, {64, 6}};
    for (auto [product, type] : table) {
        EXPECT_EQ(headset_plugin::adapter_type_of(product, false), type) << product;
    }
    // Product 70 is not in the table above, so the flag alone decides: 6 when true, 0 when false.
    EXPECT_EQ(headset_plugin::adapter_type_of(70, true), 6);
    EXPECT_EQ(headset_plugin::adapter_type_of(70, false), 0);
}

} // namespace
