/*
 * Pins down the plain record types that carry accessory data, so that a change to a field, a
 * default or an enum value shows up in the build or in a test. The static assertions fix enum
 * numbers and value semantics at compile time. The tests then check what a freshly declared record
 * holds, and that copying or moving a record with nested lists leaves the source and the result
 * independent of each other.
 */
#include "Accessories/AccessoriesManager/AccessoryRecords.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// The view models and the cache compare these codes as numbers, so their values are fixed.
static_assert(static_cast<int>(VersionValidationResult::Valid) == 1);
static_assert(static_cast<int>(VersionValidationResult::InvalidCharacters) == 6);
static_assert(static_cast<int>(events::AccessoriesSettingEvent::DeviceRemoved) == 8);
static_assert(static_cast<int>(events::AccessoriesMultiUpdateEvent::UpgradeAvailableOtherLocale) == 11);
static_assert(static_cast<int>(events::AccessoriesMultiUpdateEvent::UpgradeCancelled) == 16);

// A std::vector that grows moves its elements only if their move constructor cannot throw;
// otherwise it copies them where it can. A const or reference member would break copy assignment,
// so adding one to a record listed below stops the build here.
template <typename Record>
constexpr bool isPlainValue = std::is_nothrow_move_constructible_v<Record> && std::is_copy_assignable_v<Record> &&
                              std::is_default_constructible_v<Record>;
static_assert(isPlainValue<device_info> && isPlainValue<device_setting_upgrading_info> &&
              isPlainValue<accessories_multi_upgrade> && isPlainValue<accessory_upg_status> &&
              isPlainValue<setting_array> && isPlainValue<device_list> && isPlainValue<group_setting_update>);

TEST(AccessoryRecords, NewRecordsAreEmpty)
{
    // A const object without an initializer compiles only if the type initializes its own members,
    // so a new number or flag added without a default is caught here by the compiler.
    const device_setting_upgrading_info upgrade;
    EXPECT_EQ(upgrade.percentage, 0);
    EXPECT_FALSE(upgrade.upgrade_available);
    EXPECT_FALSE(upgrade.bt_hid_upgradable);
    for (const auto* text : {&upgrade.device_name, &upgrade.serial_num, &upgrade.device_model, &upgrade.channel,
                             &upgrade.package_url, &upgrade.version_upgrade_to, &upgrade.current_version,
                             &upgrade.connection_type, &upgrade.upgrade_status, &upgrade.file_path, &upgrade.color,
                             &upgrade.sha, &upgrade.headset_serial, &upgrade.unavailable_reason}) {
        EXPECT_TRUE(text->empty());
    }

    const accessories_multi_upgrade multi;
    EXPECT_TRUE(multi.version.empty());
    EXPECT_TRUE(multi.color.empty());
    EXPECT_EQ(multi.product_code, 0);
    EXPECT_EQ(multi.percentage, 0);
    EXPECT_FALSE(multi.is_connected_by_wire);

    const accessory_upg_status status;
    EXPECT_EQ(status.block_code, 0);
    EXPECT_FALSE(status.upgrade_available);
    // Valid is 1, so a status that nobody has filled in yet does not read as a passed validation.
    EXPECT_EQ(static_cast<int>(status.validation_result), 0);

    const AccessoryInfoRecord device;
    EXPECT_EQ(device.connection_kind, 0);
    EXPECT_FALSE(device.privacy || device.log_collectable || device.extra_flag);
    EXPECT_EQ(device.extra_number, 0);

    // A setting without a display mode says so with -1; everything else starts at zero.
    const setting_record setting;
    EXPECT_EQ(setting.mode, -1);
    EXPECT_EQ(setting.value_type, 0);
    EXPECT_TRUE(setting.hints.empty() && setting.options.empty() && setting.battery_levels.empty());
}

TEST(AccessoryRecords, CopiesAreDeepAndIndependent)
{
    setting_array original;
    setting_record setting;
    setting.id = "Audio.Sidetone";
    setting.options = {"low", "high"};
    setting.battery_levels = {{"leftEar", 80}};
    original.settings.push_back(setting);
    original.device.device_id = "SER1";
    original.device.extra_texts[3] = "tail";

    // The three edits below reach a list inside a list element, a pair inside such a list, and an
    // indexed text of the device. If one of these were held through a shared pointer, its edit
    // would show up in the original and the matching check would fail.
    setting_array copy = original;
    copy.settings[0].options.push_back("off");
    copy.settings[0].battery_levels[0].second = 10;
    copy.device.extra_texts[3] = "changed";

    EXPECT_EQ(original.settings[0].options, (std::vector<std::string>{"low", "high"}));
    EXPECT_EQ(original.settings[0].battery_levels[0].second, 80);
    EXPECT_EQ(original.device.extra_texts[3], "tail");

    // A removed device's event carries the device and no settings; that record is valid as it is.
    setting_array removed;
    removed.device.device_id = "SER1";
    const setting_array moved = std::move(removed);
    EXPECT_TRUE(moved.settings.empty());
    EXPECT_EQ(moved.device.device_id, "SER1");
}

} // namespace
