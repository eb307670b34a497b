/*
 * Checks how the byte result of an upgrade is turned into a message, and how an upgrade error
 * report is read and logged. The message tests call the lookup and its table directly and need no
 * set-up. The error report tests start the plug-in control with fake services and a fake logger,
 * because they judge the log text as well as the returned code.
 */
#include "control/plugin_manager.h"
#include "control/plugin_services.h"
#include "device/protocol_tables.h"
#include "testing/plugin/fake_plugin_logger.h"
#include "testing/plugin/fake_plugin_services.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using headset_plugin::upgrade_result_message;

TEST(UpgradeResultMessages, NameTheCodesTheDevicesSend)
{
    struct Row {
        std::uint8_t code;
        const char* message;
    };
    // The last four rows have no entry: 0x12 and 0x28 are gaps between known codes, 0x82 is the
    // first value past the highest code, and 0xFF is the end of the byte range.
    const Row rows[] = {
        {0x00, "upgrade success"}, // even inside an error indication
        {0x01, "oem_validation_success"},
        {0x21, "battery low"},
        {0x30, "bad length - partion parse"},
        {0x3A, "OEM validation failed - partition header1"},
        {0x6B, "internal error No 7"},
        {0x80, "config version imcompatible"},
        {0x81, "sync id is different"},
        {0x12, "unknown error code"},
        {0x28, "unknown error code"},
        {0x82, "unknown error code"},
        {0xFF, "unknown error code"},
    };
    for (const Row& row : rows) {
        // The cast makes a failure print the code as a decimal number; a uint8_t would be printed
        // as a character.
        SCOPED_TRACE(static_cast<int>(row.code));
        EXPECT_EQ(upgrade_result_message(row.code), row.message);
    }
}

TEST(UpgradeResultMessages, HoldFiftyOneCodesNoneAbove0x81)
{
    const auto& table = headset_plugin::upgrade_result_messages();
    EXPECT_EQ(table.size(), 51u);
    EXPECT_EQ(table.rbegin()->first, 0x81);
    int known = 0;
    // The counter is an int because a uint8_t would wrap from 0xFF to 0 and the loop would never
    // end. Asking for every byte value ties the lookup to the table: 51 hits for 51 entries.
    for (int code = 0; code <= 0xFF; ++code) {
        known += headset_plugin::has_upgrade_result_message(static_cast<std::uint8_t>(code)) ? 1 : 0;
    }
    EXPECT_EQ(known, 51);
}

class UpgradeErrorIndication : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The services go in before the control is created, so it starts with the fakes in place.
        // If creation fails, the ASSERT keeps the test body from running, but TearDown still runs.
        plugin_control::set_plugin_services(fakes.services());
        ASSERT_NE(plugin_control::createPluginControl(logger), nullptr);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the control stops while its services are still installed.
        plugin_control::stopPluginControl();
        plugin_control::reset_plugin_services();
    }

    plugin_fakes::FakePluginServices fakes;
    std::shared_ptr<plugin_fakes::FakePluginLogger> logger = std::make_shared<plugin_fakes::FakePluginLogger>();
};

TEST_F(UpgradeErrorIndication, LogsTheCodeOfByteSevenWithItsMessage)
{
    // The 0x99 behind byte 7 shows that the neighbouring byte is not taken. The log gives the code
    // in hex without a prefix.
    const std::array<std::uint8_t, 10> battery{0x05, 0, 0, 0, 0, 0, 0, 0x21, 0x99, 0};
    EXPECT_EQ(headset_plugin::log_upgrade_error_indication("family::on_upgrade_error", battery.data(), 10), 0x21);
    EXPECT_TRUE(logger->contains("family::on_upgrade_error: UpgradeErrorInd code:21 status code: battery low"));

    // Eight bytes is the shortest report that still has a byte 7. A code without an entry is
    // logged in another form, with "msg:" in place of "status code:".
    const std::array<std::uint8_t, 8> unknown{0x05, 0, 0, 0, 0, 0, 0, 0x12};
    EXPECT_EQ(headset_plugin::log_upgrade_error_indication("family::on_upgrade_error", unknown.data(), 8), 0x12);
    EXPECT_TRUE(logger->contains("UpgradeErrorInd code:12 msg:unknown error code"));
}

TEST_F(UpgradeErrorIndication, ReportTooShortForACodeIsNotRead)
{
    // Seven bytes end at index 6, one short of the code. The null report below claims ten bytes,
    // so a check of the length alone would not stop it.
    const std::array<std::uint8_t, 7> shortReport{0x05, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(headset_plugin::log_upgrade_error_indication("family", shortReport.data(), 7).has_value());
    EXPECT_FALSE(headset_plugin::log_upgrade_error_indication("family", nullptr, 10).has_value());
    // The started plug-in's own threads may log meanwhile, so only this family's lines count.
    EXPECT_FALSE(logger->contains("UpgradeErrorInd"));
}

} // namespace
