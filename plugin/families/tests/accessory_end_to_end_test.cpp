// An accessory from plug-in to read-back: the real device manager enumerates it, the factory makes
// its family object, the family reads its identity, and a setting written through the flat device
// API comes back from the accessory; its log downloads into a file.

#include "accessory_fixture.h"

#include "control/flat_device_api.h"
#include "testing/TempDataFolder.h"

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

namespace {

using namespace accessory_tests;

TEST_F(AccessoryFixture, AccessoryIsEnumeratedIdentifiedAndTakesASettingWithReadBack)
{
    SimAccessory& sim = plug(66, "E2E-1", {"HS-E2E", "Varen Tessa", "1-2-3-4", 16}, {}, [](SimAccessory& accessory) {
        accessory.setText(20, "fr_FR");
        accessory.setText(23, "Varen Tessa 66");
        accessory.setText(27, "Tessa");
        accessory.setCapabilities({4, 32});
        accessory.setValue(4, {1});
        accessory.setValue(32, {5});
    });
    auto headset = filed("E2E-1");
    ASSERT_NE(headset, nullptr);
    EXPECT_NO_THROW(family("E2E-1")); // the factory's object, not a stand-in

    // Identity as the open-time queries read it.
    EXPECT_EQ(headset->get_headset_model(), "Varen Tessa 66");
    EXPECT_EQ(headset->get_device_name(), "Tessa");
    std::string locale;
    get_zrp_setting("E2E-1", 20, locale, 0);
    EXPECT_EQ(locale, "fr_FR");
    const auto opened = sim.requests();
    for (const HidBytes& query : {HidBytes{0x20, 1, 20}, HidBytes{6, 9}, HidBytes{0x20, 3, 4}, HidBytes{0x20, 3, 1},
                                  HidBytes{4, 4}, HidBytes{6, 33}, HidBytes{0x20, 1, 23}, HidBytes{0x20, 1, 27},
                                  HidBytes{6, 32}, HidBytes{4} /* log text on */}) {
        EXPECT_THAT(opened, ::testing::Contains(query));
    }

    // The settings the capability list named were asked for and stored.
    int value = -1;
    int autoMode = -1;
    get_zrp_setting("E2E-1", 32, &value, 0, &autoMode);
    EXPECT_EQ(value, 5);

    // A write through the flat API, confirmed by the accessory's answer to the read-back.
    EXPECT_EQ(apply_zrp_setting("E2E-1", 32, -1, 9, 0, 0), 0);
    EXPECT_EQ(sim.value(32), HidBytes{9});
    settle(&sim);
    get_zrp_setting("E2E-1", 32, &value, 0, &autoMode);
    EXPECT_EQ(value, 9);
}

TEST_F(AccessoryFixture, HeadsetLogDownloadsThroughTheFamilyIntoTheFolder)
{
    std::string log;
    for (int line = 0; line < 9; ++line) {
        log += "line " + std::to_string(line) + ": battery ok, link ok\n";
    }
    SimAccessory& sim = plug(66, "LOG-1", {}, {}, [&](SimAccessory& accessory) { accessory.setLog(log); });
    filed("LOG-1")->set_headset_serial("HS-LOG");
    testing_support::TempDataFolder folder;

    EXPECT_EQ(request_headset_log("HS-LOG", folder.path().string(), 100), 1);
    ASSERT_TRUE(host->waitFor("reportLogFecthStatus 3"));
    std::ifstream file(folder.path() / "HS-LOG.log", std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(), log);
    EXPECT_THAT(sim.requests(), ::testing::Contains(HidBytes{4, 12}));

    // A product that keeps no log answers "not supported" and sends nothing.
    plug(35, "CAM-LOG");
    filed("CAM-LOG")->set_headset_serial("HS-CAM");
    EXPECT_EQ(request_headset_log("HS-CAM", folder.path().string(), 100), 3);
}

} // namespace
