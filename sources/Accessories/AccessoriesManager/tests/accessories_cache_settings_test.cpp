/*
 * Checks how a settings schema is parsed, stored under a serial and returned together with a
 * summary of the device. Storing device settings also puts the device on the cache's device list,
 * while storing adapter settings does not. Reads go by serial or by another id of the device, and
 * on the way out the cache adds upgrade hints and drops settings that the product and firmware do
 * not offer. The tests fill a cache of their own and compare what comes back, falling back on the
 * log for refused calls.
 */
#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"

#include "CacheTestSupport.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using cache_test_support::kAdapterType;
using cache_test_support::kSchema;
using cache_test_support::report;
using testing_support::LogCapture;

// Keeps the order of the records, so comparing the result checks the order of the settings as well
// as their names.
std::vector<std::string> namesOf(const setting_array& settings)
{
    std::vector<std::string> names;
    for (const auto& record : settings.settings) {
        names.push_back(record.display_name);
    }
    return names;
}

// The pointer leads into the array passed in and is valid only as long as that array lives
// unchanged. It is null when there is no language setting, which callers must check before use.
const setting_record* languageOf(const setting_array& settings)
{
    for (const auto& record : settings.settings) {
        if (record.id == "Device.Language") {
            return &record;
        }
    }
    return nullptr;
}

TEST(AccessoriesCacheSettings, StoringSettingsListsTheDeviceAndReadsThemBack)
{
    AccessoriesCacheManager cache;
    cache.addSettingCache("S1", "D1", "Varen 470", "Varen 470 tag", "2.1", kSchema);
    setting_array settings;
    ASSERT_TRUE(cache.getDeviceSetting("S1", settings));
    EXPECT_EQ(namesOf(settings), (std::vector<std::string>{"Sidetone", "Language", "Factory reset"}));
    EXPECT_EQ(settings.device.serial, "S1");
    EXPECT_EQ(settings.device.device_name, "Varen 470");
    EXPECT_EQ(settings.device.version, "2.1");
    EXPECT_EQ(cache.getDeviceFieldBySerialInText("S1"), "D1");

    // A second schema replaces the first whole.
    cache.addSettingCache("S1", "D1", "Varen 470", "tag", "2.1", R"({"Audio.Anc":{"displayName":"ANC"}})");
    setting_array again;
    ASSERT_TRUE(cache.getDeviceSetting("S1", again));
    // None of the three earlier settings survives: the new schema is not merged into the old one.
    EXPECT_EQ(namesOf(again), (std::vector<std::string>{"ANC"}));
}

TEST(AccessoriesCacheSettings, ADeviceWithoutSettingsStillAnswersWithItsSummary)
{
    AccessoriesCacheManager cache;
    report("S1").into(cache);
    setting_array settings;
    // The result says whether the device is known, not whether it has settings. A known device
    // without settings gives true and an empty list; an unknown or empty serial gives false.
    EXPECT_TRUE(cache.getDeviceSetting("S1", settings));
    EXPECT_TRUE(settings.settings.empty());
    EXPECT_EQ(settings.device.serial, "S1");
    EXPECT_FALSE(cache.getDeviceSetting("S9", settings));
    EXPECT_FALSE(cache.getDeviceSetting("", settings));
}

TEST(AccessoriesCacheSettings, BadArgumentsAndUnusableSchemasStoreNothingHarmful)
{
    LogCapture::instance().clear();
    AccessoriesCacheManager cache;
    cache.addSettingCache("", "", "Varen 470", "t", "1", kSchema);
    cache.addSettingCache("S1", "", "", "t", "1", kSchema);
    cache.addSettingCache("S1", "", "Varen 470", "t", "1", "");
    // One warning for each refused call: no serial, no product name, no schema. They are turned
    // away before the device is listed, so the list below is still empty.
    EXPECT_EQ(LogCapture::instance().count("invalid parameter", "Warn"), 3u);
    EXPECT_TRUE(cache.getDeviceEntries().empty());

    // A text member holding an array makes the parser throw; the device keeps no settings.
    cache.addSettingCache("S1", "", "Varen 470", "t", "1", R"({"X":{"current":[1]}})");
    setting_array settings;
    ASSERT_TRUE(cache.getDeviceSetting("S1", settings));
    EXPECT_TRUE(settings.settings.empty());
    // Text that is not JSON ends the same way as the schema above: the arguments were acceptable,
    // so the device is listed, but without settings.
    cache.addSettingCache("S2", "", "Varen 470", "t", "1", "not json");
    ASSERT_TRUE(cache.getDeviceSetting("S2", settings));
    EXPECT_TRUE(settings.settings.empty());
}

TEST(AccessoriesCacheSettings, TheLanguageSettingCarriesTheUpgradeReason)
{
    struct Case {
        const char* what;
        const char* model;
        const char* connection;
        // The complete list of hints expected on the language setting, not just an addition to it;
        // the empty list in the first case shows that the schema brings no hints of its own.
        std::vector<int32_t> added;
    };
    const Case cases[] = {
        {"upgradable over the cable", "Varen 470", "Wired", {}},
        {"no path for an upgrade", "Varen 470", "Bluetooth", {3}},
        {"earbuds on the adapter", "Varen 610", kAdapterType, {4}},
    };
    for (const auto& c : cases) {
        AccessoriesCacheManager cache;
        // Every case has the same offer from 1.0 to 2.0, so the hint depends on model and
        // connection alone: Varen 470 gets none over Wired and 3 over Bluetooth, Varen 610 on the
        // adapter gets 4.
        cache.addUpgradeEntry("S1", c.model, "Product", c.connection, "1.0", "2.0", true, false, "", "", "Stable", "");
        cache.addSettingCache("S1", "", c.model, "t", "1.0", kSchema);
        setting_array settings;
        ASSERT_TRUE(cache.getDeviceSetting("S1", settings)) << c.what;
        const auto* language = languageOf(settings);
        ASSERT_NE(language, nullptr) << c.what;
        EXPECT_EQ(language->hints, c.added) << c.what;
    }
}

TEST(AccessoriesCacheSettings, OnlyFactoryResetIsOfferedOnThoseEarbudsOnThatFirmware)
{
    struct Case {
        const char* product;
        const char* version;
        size_t settings;
    };
    // Product and version must both match for the restriction. Varen 610 on 5.0.7 keeps 1 of the 3
    // settings; changing either the version to 5.0.8 or the product to Varen 470 brings back all
    // 3.
    for (const auto& c : {Case{"Varen 610", "5.0.7", 1}, Case{"Varen 610", "5.0.8", 3}, Case{"Varen 470", "5.0.7", 3}}) {
        AccessoriesCacheManager cache;
        cache.addSettingCache("S1", "", c.product, "t", c.version, kSchema);
        setting_array settings;
        ASSERT_TRUE(cache.getDeviceSetting("S1", settings));
        EXPECT_EQ(settings.settings.size(), c.settings) << c.product << " " << c.version;
        setting_array byId;
        // The lookup by id has to apply the same filter as the one by serial, or the two would
        // offer different settings for one device.
        ASSERT_TRUE(cache.getDeviceSettingById("S1", byId));
        EXPECT_EQ(byId.settings.size(), c.settings) << c.product << " " << c.version;
    }
    AccessoriesCacheManager cache;
    cache.addSettingCache("S1", "", "Varen 610", "t", "5.0.7", kSchema);
    setting_array settings;
    cache.getDeviceSetting("S1", settings);
    EXPECT_EQ(namesOf(settings), std::vector<std::string>{"Factory reset"});
}

TEST(AccessoriesCacheSettings, SettingsAreFoundByAnyIdOfTheDevice)
{
    AccessoriesCacheManager cache;
    // One device known by two ids, its serial S1 and the secondary id bt-1, and attached to
    // adapter A1. The device id is left unset on purpose for the last part of the test.
    auto wired = AccessoriesDeviceEntry{};
    wired.serial = "S1";
    wired.product = "Varen 470";
    wired.deviceName = "Varen 470";
    wired.version = "1.0";
    wired.connectionKind = 2;
    wired.secondaryKind = 3;
    wired.secondaryDeviceId = "bt-1";
    wired.dongleSerial = "A1";
    wired.dongleName = "BT700";
    cache.replaceDeviceEntries({wired});
    cache.addSettingCache("S1", "", "Varen 470", "t", "1.0", kSchema);

    std::string serial;
    EXPECT_TRUE(cache.getSettingSerial("bt-1", serial));
    EXPECT_EQ(serial, "S1");
    EXPECT_FALSE(cache.getSettingSerial("nope", serial));

    setting_array byId;
    ASSERT_TRUE(cache.getDeviceSettingById("bt-1", byId));
    // The summary carries the id that was asked for, while the settings are those stored under S1.
    EXPECT_EQ(byId.device.device_id, "bt-1");
    EXPECT_EQ(byId.settings.size(), 3u);
    EXPECT_TRUE(byId.device.extra_flag) << "the device is behind an adapter";
    EXPECT_EQ(dongleOf(byId.device).serial, "A1");
    EXPECT_EQ(dongleOf(byId.device).name, "BT700");

    // Matching an entry by its serial gives the entry the serial as its device id.
    cache.replaceDeviceEntries({wired});
    // A new cache is needed because the lookups above may already have changed the entry, and
    // because this one must hold no settings.
    AccessoriesCacheManager fresh;
    fresh.replaceDeviceEntries({wired});
    EXPECT_TRUE(fresh.getSettingSerial("S1", serial));
    // A lookup can therefore write: the entry went in without a device id and has one after
    // getSettingSerial matched it.
    EXPECT_EQ(fresh.getDeviceEntries()[0].deviceId, "S1");
    // This differs from getDeviceSetting, which answers true with an empty list for a device that
    // is listed but has no settings.
    EXPECT_FALSE(fresh.getDeviceSettingById("S1", byId)) << "listed but no settings";
}

TEST(AccessoriesCacheSettings, AdapterSettingsAreStoredUnderTheAdapterItself)
{
    AccessoriesCacheManager cache;
    cache.addAdapterSettingCache("A1", "Varen USB-C HD Adapter", "t", "3.0", kSchema);
    std::string serial;
    EXPECT_TRUE(cache.getSettingSerial("A1", serial));
    EXPECT_TRUE(cache.getDeviceEntries().empty()) << "the adapter path leaves the device list alone";
    // Storing the same adapter again is allowed, and its serial still resolves afterwards.
    cache.addAdapterSettingCache("A1", "Varen USB-C HD Adapter", "t", "3.0", kSchema);
    EXPECT_TRUE(cache.getSettingSerial("A1", serial));
}

TEST(AccessoriesCacheSettings, BindingStatesDefaultToZero)
{
    AccessoriesCacheManager cache;
    // An id that was never set reads as 0, so a caller cannot tell it from a stored 0. Setting a
    // state again overwrites the earlier one.
    EXPECT_EQ(cache.getBindingState("C1"), 0);
    cache.setBindingState("C1", 2);
    cache.setBindingState("C1", 5);
    EXPECT_EQ(cache.getBindingState("C1"), 5);
}

} // namespace
