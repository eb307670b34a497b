/*
 * Checks the helper functions directly, with no device, host or fixture. The CRC is compared with
 * zlib as an independent reference, while bit reflection, version order and scrambling are held to
 * fixed expected values. Generated UUIDs differ from call to call, so they are checked for shape
 * and for repeats instead. The tests share no state and can run in any order.
 */
#include "families/common/device_helpers.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <set>
#include <string>
#include <vector>

namespace {

using headset_plugin::compute_crc32;

TEST(DeviceHelpersTest, Crc32MatchesZlibOnApplicationIdsAndLongerInputs)
{
    // The order matters: the checks after the loop pick the digits "123456789" as inputs[3] and
    // reuse inputs[0] with length 0.
    const std::vector<std::vector<std::uint8_t>> inputs = {
        {0x34, 0x12, 0x00, 0x00}, // application id 0x1234 as the report holds it
        {0xFF, 0xFF, 0xFF, 0xFF},
        {0x00},
        {'1', '2', '3', '4', '5', '6', '7', '8', '9'},
    };
    for (const auto& bytes : inputs) {
        const auto expected = static_cast<std::uint32_t>(
            crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
        EXPECT_EQ(compute_crc32(bytes.data(), static_cast<std::uint32_t>(bytes.size())), expected);
    }
    EXPECT_EQ(compute_crc32(inputs[3].data(), 9), 0xCBF43926u); // the standard check value
    // With length 0 no byte is taken in, so the result is 0, as zlib gives from a start value of
    // 0.
    EXPECT_EQ(compute_crc32(inputs[0].data(), 0), 0u);
}

TEST(DeviceHelpersTest, ReflectBitsReversesTheLowBitsOnly)
{
    EXPECT_EQ(headset_plugin::reflect_bits(0x01, 8), 0x80u);
    EXPECT_EQ(headset_plugin::reflect_bits(0x80000000u, 32), 1u);
    EXPECT_EQ(headset_plugin::reflect_bits(0x1F0, 4), 0u); // bits above n are dropped
    // Within a width of 4, 0011 becomes 1100: bit i moves to bit 3 - i.
    EXPECT_EQ(headset_plugin::reflect_bits(0x3, 4), 0xCu);
}

TEST(DeviceHelpersTest, UuidsHaveVersionFourShapeAndDiffer)
{
    std::set<std::string> seen;
    for (int i = 0; i < 32; ++i) {
        const std::string uuid = headset_plugin::generate_uuid_v4();
        // Stops the test on a wrong length, because the checks below index up to position 23.
        ASSERT_EQ(uuid.size(), 36u) << uuid;
        for (std::size_t dash : {8u, 13u, 18u, 23u}) {
            EXPECT_EQ(uuid[dash], '-') << uuid;
        }
        EXPECT_EQ(uuid[14], '4') << uuid;
        // The fourth group's first digit carries the variant: its top two bits are 10, which
        // leaves 8, 9, a or b.
        EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
        EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 32u);
}

TEST(DeviceHelpersTest, VersionNewerDecidesAtTheFirstDifferentField)
{
    struct Row {
        const char* current;
        const char* candidate;
        bool newer;
    };
    // A candidate that merely lacks a field, or adds a zero one, is not newer.
    const Row rows[] = {
        {"1-2-3", "1-2-4", true},
        {"1-2-3", "1-2-3", false},
        {"1-2-3", "1-2", false},
        {"1-2", "1-2-0", false},
        {"1-2-a", "1-2-b", true},
        // A smaller earlier field decides; the fields after it do not count.
        {"2-0", "1-5", false},
        {"1-5", "2-0", true},
        // Numbers, not texts: 9 is older than 10.
        {"1-0-10", "1-0-9", false},
        {"1-0-9", "1-0-10", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(headset_plugin::is_version_newer(row.current, row.candidate), row.newer)
            << row.current << " -> " << row.candidate;
    }
}

TEST(DeviceHelpersTest, ScrambleKeepsTheLengthAndUndoesItself)
{
    const std::string key = "5e1c9a07";
    EXPECT_EQ(headset_plugin::scramble_text("", key), "");
    const std::string token = "ABCDEFGHIJKLMNOPQRSTUVWX";
    const std::string scrambled = headset_plugin::scramble_text(token, key);
    ASSERT_EQ(scrambled.size(), 24u);
    EXPECT_NE(scrambled, token);
    EXPECT_EQ(scrambled[0], static_cast<char>('A' ^ '5'));
    EXPECT_EQ(scrambled[9], static_cast<char>('J' ^ 'e')); // the key repeats every 8 bytes
    // XOR with the same repeating key cancels itself, so one function serves both directions.
    EXPECT_EQ(headset_plugin::scramble_text(scrambled, key), token);
    // A byte equal to its key byte becomes zero and stays part of the text.
    EXPECT_EQ(headset_plugin::scramble_text("5e", key), std::string(2, '\0'));
}

} // namespace
