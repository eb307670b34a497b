/*
 * Sends feature flags to a live device manager and checks the value read back, the list of ignored
 * product ids that the flag names build up, and the log lines written on the way. The fixture
 * creates the plugin and holds its current device manager, so what goes in through
 * set_feature_flag() can be compared with what the manager itself holds. The two helpers that cut
 * and parse the product id out of a flag name have tables of their own. The last test runs writers
 * and readers side by side on one manager.
 */
#include "plugin_fixture.h"
#include "refresh_test_support.h"

#include "control/device_mgr.h"
#include "control/feature_flags.h"
#include "control/flat_device_api.h"

#include <algorithm>
#include <thread>

namespace {

using headset_plugin::device_mgr_test_peer;
using Pids = std::vector<int>;

class FeatureFlagTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        createPlugin();
        // The manager is fetched after createPlugin(), and a null one is a fatal failure here,
        // which keeps the test body from running with an empty pointer.
        mgr = headset_plugin::current_device_mgr();
        ASSERT_NE(mgr, nullptr);
    }

    void TearDown() override
    {
        // Drops the test's share of the manager first, so that this pointer does not keep it alive
        // while the base class tears down.
        mgr.reset();
        PluginFixture::TearDown();
    }

    std::shared_ptr<headset_plugin::device_mgr> mgr;
};

// One host session: each step is sent in turn and read back, with the ignored products after it.
TEST_F(FeatureFlagTest, FlagsReadBackAsSentAndIgnorePidFlagsAddAndRemoveProducts)
{
    // The steps build on each other: `ignored` is the whole list after the step, in the order the
    // products were added. Adding 2821 and then 26 gives {2821, 26}, and taking 2821 off leaves
    // {26} for the rows below, so a row that is moved or inserted changes what later rows must
    // expect.
    const struct {
        const char* name;
        bool on;
        bool reads;
        Pids ignored;
    } steps[] = {
        {"toogleNameTessaryApp", true, true, {}},
        {"toogleNameChannelSwitch", false, false, {}},
        {"toggleNameMultipleUpgrade", true, true, {}},
        {"toggleNoLattisk", true, true, {}},
        {"toogleNameTessaryApp", false, false, {}},
        {"toggleIgnorePid-2821", true, true, {2821}},
        {"toggleIgnorePid_2821", true, true, {2821}}, // one entry per product, whatever the separator
        {"toggleIgnorePid:26", true, true, {2821, 26}},
        {"toggleIgnorePid-2821", false, false, {26}}, // off stops ignoring it
        {"toggleIgnorePid-99", false, false, {26}},   // off for a product never ignored
        {"toggleIgnorePid", true, true, {26}},         // no product id to read: stored, nothing ignored
        // An id that is not a plain decimal number is stored as a flag but ignores no product
        // (read as a number it would have put product 0 or 12 on the list).
        {"toggleIgnorePid-", true, true, {26}},
        {"toggleIgnorePid-abc", true, true, {26}},
        {"toggleIgnorePid-12abc", true, true, {26}},
        {"toggleIgnorePid-12x", true, true, {26}},
        {"toggleIgnorePid- 12", true, true, {26}},
        {"toggleIgnorePid--12", true, true, {26}},
        {"toggleIgnorePid-0012", true, true, {26, 12}},
        {"toggleIgnorePid-12x", false, false, {26, 12}}, // nor does it stop ignoring one
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << step.name << " " << step.on);
        set_feature_flag(step.name, step.on);
        EXPECT_EQ(get_feature_flag(step.name), step.reads);
        EXPECT_EQ(device_mgr_test_peer::ignored_pids(*mgr), step.ignored);
    }
    // The line gives the product id twice, in decimal and in hex: 2821 is 0xb05.
    EXPECT_TRUE(logger->contains("ZadudadOzezor: headset_plugin::device_mgr::setFeatureFlag: ignore pid 2821 [0xb05] \n"));
    EXPECT_TRUE(
        logger->contains("ZadudadOzezor: headset_plugin::device_mgr::setFeatureFlag: stop ignoring pid 2821 [0xb05] \n"));
    EXPECT_TRUE(logger->contains(
        "ZadudadOzezor: headset_plugin::device_mgr::setFeatureFlag: feature:[ toggleNoLattisk ] is turned on/off 1 \n"));
    EXPECT_TRUE(logger->contains("ZadudadOzezor: headset_plugin::device_mgr::getFeatureFlag: feature:[ toggleNoLattisk ] is:1 \n"));
    EXPECT_TRUE(logger->contains("pid abc in toggleIgnorePid-abc is not a number, nothing ignored"));
}

TEST_F(FeatureFlagTest, NeverSentFlagReadsFalseWithoutALogLine)
{
    EXPECT_FALSE(get_feature_flag(headset_plugin::kToggleChannelSwitch));
    EXPECT_FALSE(mgr->getFeatureFlag("toggleSomethingElse"));
    EXPECT_FALSE(logger->contains("feature:[ toogleNameChannelSwitch ]"));
    EXPECT_FALSE(logger->contains("feature:[ toggleSomethingElse ]"));
}

TEST_F(FeatureFlagTest, IgnoredProductsAreWhatEnumerationAsks)
{
    set_feature_flag("toggleIgnorePid-26", true);
    EXPECT_TRUE(mgr->is_pid_ignored(26));
    EXPECT_FALSE(mgr->is_pid_ignored(27));
    set_feature_flag("toggleIgnorePid-26", false);
    EXPECT_FALSE(mgr->is_pid_ignored(26));
}

TEST_F(FeatureFlagTest, ProductIdTextIsEverythingAfterTheSixteenthCharacter)
{
    // "toggleIgnorePid" has 15 characters, so the sixteenth is the separator and is skipped
    // whatever it is. A name of 15 characters has no text (nullopt), one of 16 has an empty text.
    // The row with a leading x shows that the word may stand later in the name while the cut stays
    // at its fixed place.
    const struct {
        const char* name;
        bool names_pid;
        std::optional<std::string> text;
    } cases[] = {
        {"toggleIgnorePid-2821", true, "2821"},
        {"toggleIgnorePid", true, std::nullopt},
        {"toggleIgnorePid-", true, ""},
        {"xtoggleIgnorePid", true, ""},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(headset_plugin::names_ignored_pid(c.name), c.names_pid);
        EXPECT_EQ(headset_plugin::ignored_pid_text(c.name), c.text);
    }
}

TEST_F(FeatureFlagTest, ProductIdIsAPlainDecimalNumber)
{
    // The whole text must be digits: "12x" gives nothing rather than 12. Leading zeros pass, and
    // 99999999999 is refused because it does not fit an int.
    const struct {
        const char* text;
        std::optional<int> id;
    } cases[] = {
        {"2821", 2821}, {"0", 0},          {"007", 7},          {"", std::nullopt},  {"abc", std::nullopt},
        {"x1", std::nullopt}, {"12x", std::nullopt}, {"1 2", std::nullopt}, {" 12", std::nullopt},
        {"+12", std::nullopt}, {"-12", std::nullopt}, {"0x1A", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(headset_plugin::parse_product_id(c.text), c.id);
    }
}

// Flags are written on the host's thread while device threads, the worker and enumeration read
// them; each reader sees a whole map and a whole list.
TEST_F(FeatureFlagTest, FlagsStayWholeUnderConcurrentWritersAndReaders)
{
    constexpr int kRounds = 400;
    // Bases 0 and 1000 keep the two writers on different products, while the reader with the same
    // base asks for those its writer is changing. Each product goes both on and off: product 0 is
    // off at i = 0, on at 20 and 40, and off again at 60.
    auto writer = [this](int base) {
        for (int i = 0; i < kRounds; ++i) {
            mgr->setFeatureFlag("toggleIgnorePid-" + std::to_string(base + i % 20), i % 3 != 0);
            mgr->setFeatureFlag("toggleFlag" + std::to_string(base + i % 50), i % 2 == 0);
        }
    };
    auto reader = [this](int base) {
        for (int i = 0; i < kRounds; ++i) {
            mgr->is_pid_ignored(base + i % 20);
            mgr->getFeatureFlag("toggleFlag" + std::to_string(base + i % 50));
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(writer, 0);
    threads.emplace_back(writer, 1000);
    threads.emplace_back(reader, 0);
    threads.emplace_back(reader, 1000);
    for (auto& thread : threads) {
        thread.join();
    }

    auto ignored = device_mgr_test_peer::ignored_pids(*mgr);
    // adjacent_find() compares neighbours only, so the list is sorted to bring equal ids together.
    std::sort(ignored.begin(), ignored.end());
    EXPECT_EQ(std::adjacent_find(ignored.begin(), ignored.end()), ignored.end()) << "a product listed twice";
}

} // namespace
