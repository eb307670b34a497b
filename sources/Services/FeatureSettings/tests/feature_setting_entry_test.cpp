/*
 * Checks two small value types: the entry that holds one setting, and the mapping from a numeric
 * source to the store its value goes to. The entry tests contrast a default-built entry, which
 * stands for no setting, with one built from values. The source test walks a table that also holds
 * numbers with no store of their own.
 */
#include "Services/FeatureSettings/FeatureSettingEntry.h"
#include "Services/FeatureSettings/IFeatureSettingsManager.h"

#include <gtest/gtest.h>


TEST(FeatureSettingEntry, DefaultStandsForAnAbsentName)
{
    const FeatureSettingEntry absent;
    EXPECT_TRUE(absent.missing);
    EXPECT_EQ(absent.source, 0);
    EXPECT_EQ(absent.accessCount, 0);
    EXPECT_FALSE(absent.persist);
    EXPECT_TRUE(absent.name.empty());
    EXPECT_TRUE(absent.value.empty());
}

TEST(FeatureSettingEntry, MadeFromValuesIsPresentAndUnread)
{
    const FeatureSettingEntry entry("nvq_sql_report_interval_minutes", "60", FeatureSettingSource::Shared, true);
    EXPECT_FALSE(entry.missing);
    EXPECT_EQ(entry.name, "nvq_sql_report_interval_minutes");
    EXPECT_EQ(entry.value, "60");
    EXPECT_EQ(entry.source, 3);
    EXPECT_TRUE(entry.persist);
    EXPECT_EQ(entry.accessCount, 0);
}

TEST(FeatureSettingSource, DecidesWhereAValueIsStored)
{
    using FeatureSettingSource::Store;
    // Numbers without a case of their own, such as 0, 12 and -1, expect the user store, not None.
    const std::vector<std::pair<int32_t, Store>> cases = {
        {1, Store::None},  {2, Store::User},    {3, Store::Shared}, {4, Store::Roaming},
        {5, Store::User},  {8, Store::None},    {9, Store::Roaming}, {11, Store::None},
        {0, Store::User},  {6, Store::User},    {7, Store::User},   {10, Store::User},
        {12, Store::User}, {-1, Store::User},
    };
    for (const auto& [source, store] : cases) {
        EXPECT_EQ(FeatureSettingSource::storeFor(source), store) << source;
        EXPECT_EQ(FeatureSettingSource::isOrganisation(source), source == 8 || source == 11) << source;
    }
}
