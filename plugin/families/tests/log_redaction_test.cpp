// What the plug-in writes to the host's log while a headset-with-base is upgraded and its settings
// are changed: the device's cloud address and a text setting (which may be the administrator
// credential) pass through the setting manager, the family and the device layer, and none of them
// reaches a log line. The real setting manager runs; the host's logger keeps every line.

#include "accessory_fixture.h"
#include "ob_fixture.h"

#include "control/flat_device_api.h"
#include "control/plugin_services.h"
#include "testing/plugin/file_sha256.h"
#include "testing/TempDataFolder.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace ob_tests {
namespace {

constexpr const char* kDeviceUrl = "https://zr.example/devices/ob-7f3a91";
constexpr const char* kCredential = "Adm1n-Cr3dential";

class LogRedaction : public ObFixture {
protected:
    void adjust_services(plugin_control::plugin_services& services) override
    {
        accessory_tests::use_real_setting_manager(services);
    }

    void TearDown() override
    {
        ::set_upgrade_control(previousControl);
        ObFixture::TearDown();
    }

    std::vector<std::string> linesWith(const std::string& part) const
    {
        std::vector<std::string> found;
        for (const auto& line : logger->lines()) {
            if (line.find(part) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

    int previousControl = ::get_upgrade_control();
    testing_support::TempDataFolder folder{"ob-redaction"};
};

TEST_F(LogRedaction, NeitherTheDeviceUrlNorATextSettingReachesTheLogOnTheUpgradeAndSettingsPaths)
{
    ::set_upgrade_control(0);
    mgr->set_firmware_folder(folder.str());
    const std::string usb = uniqueSerial("OBR");
    SimObDevice& sim = plug(26, usb, {"HS-" + usb, "1-2-r-29"});
    auto services = plugin_control::current_plugin_services();
    ASSERT_NE(services.setting_mgmt, nullptr);

    // The cloud address reaches the device and the setting manager's upgrade record.
    filed(usb)->set_device_url(kDeviceUrl);
    services.setting_mgmt->set_device_url(usb, kDeviceUrl);
    services.setting_mgmt->init_upgrade_data(usb, "Varen Base", "1-2-r-29", "Wired", kDeviceUrl);

    // A text setting written through the flat interface goes to the headset as it is. (Usage 27,
    // the friendly name, is a text too, but one the plug-in shows and logs as a name.)
    constexpr int kTextUsage = 61;
    EXPECT_EQ(::apply_zrp_setting(usb, kTextUsage, -1, std::string(kCredential)), 0);
    settle(usb);
    const auto written = newRequests(sim);
    EXPECT_TRUE(std::any_of(written.begin(), written.end(), [](const HidBytes& report) {
        return std::search(report.begin(), report.end(), kCredential, kCredential + std::strlen(kCredential)) !=
               report.end();
    }));

    // The whole direct upgrade: announce, ready, apply, the data the headset asks for, success.
    constexpr std::size_t kImageSize = 300;
    const std::string path = writeObImage(folder.path() / "ob.bin", "1-2-r-30", kImageSize);
    ASSERT_EQ(::upgrade_firmware(usb.c_str(), path.c_str(), plugin_fakes::file_sha256(path).c_str()), 0);
    const uint32_t app_id = filed(usb)->get_app_id();
    sim.send(SimObDevice::readyReport(app_id));
    settle(usb);
    sim.send(SimObDevice::dataRequest(0, static_cast<uint32_t>(kImageSize)));
    settle(usb);
    sim.send(SimObDevice::statusReport(0));
    settle(usb);
    EXPECT_THAT(host->upgradeResults(), ::testing::Contains(0));

    // The paths ran and logged (the lines are there, with their values redacted) ...
    EXPECT_FALSE(linesWith("insert entry").empty());
    EXPECT_FALSE(linesWith("set_zrp_setting").empty());
    // ... and no line holds the address, any part of it, or the credential.
    EXPECT_THAT(linesWith(kDeviceUrl), ::testing::IsEmpty());
    EXPECT_THAT(linesWith("zr.example"), ::testing::IsEmpty());
    EXPECT_THAT(linesWith(kCredential), ::testing::IsEmpty());
}

} // namespace
} // namespace ob_tests
