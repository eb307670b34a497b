// Every road to a flash carries the digest the file must have, and a device receives only bytes
// with that digest: the host's confirmation of an offered upgrade, the plug-in's own upgrade page,
// the host's upgrade of its active device, and the resume of an adapter that rebooted into
// download mode. Each road is run through the real plug-in against a simulated device with the
// right digest, a wrong one, none, and with the file swapped once the digest was checked.

#include "zib_fixture.h"

#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "control/ui_device_link.h"
#include "device/firmware_image.h"
#include "settings/ui_mgr.h"
#include "testing/TempDataFolder.h"

#include <gmock/gmock.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using accessory_tests::AccessoryFixture;
using accessory_tests::SimAccessory;
using testing_support::HidBytes;
using testing_support::SimZibAdapter;
using testing_support::SimZibDfu;

constexpr const char* kNewVersion = "1-2-3-5";

enum class Digest { Right, Wrong, None, SwappedAfterCheck };

struct DigestCase {
    const char* what;
    Digest digest;
};

constexpr DigestCase kDigestCases[] = {
    {"right digest", Digest::Right},
    {"wrong digest", Digest::Wrong},
    {"no digest", Digest::None},
    {"file swapped after the check", Digest::SwappedAfterCheck},
};

// Flashed only with the right digest; a swap after the check still flashes the checked bytes.
bool flashes(Digest digest)
{
    return digest == Digest::Right || digest == Digest::SwappedAfterCheck;
}

void write_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The same file name with other bytes of the same size: written in place, then renamed over.
void swap_file(const std::string& path, const std::string& bytes)
{
    write_bytes(path, bytes);
    const std::string other = path + ".other";
    write_bytes(other, bytes);
    std::filesystem::rename(other, path);
}

std::string expected_sha(Digest digest, const std::string& good, const std::string& bad)
{
    switch (digest) {
    case Digest::Right:
    case Digest::SwappedAfterCheck:
        return headset_plugin::sha256_hex(good);
    case Digest::Wrong:
        return headset_plugin::sha256_hex(bad);
    case Digest::None:
        return {};
    }
    return {};
}

// ---- the accessories family: confirmation, upgrade page, active device ----------------------------

enum class Road { Confirm, UpgradePage, ActiveDevice };

class VerifiedAccessoryFlash : public AccessoryFixture {
protected:
    void adjust_services(plugin_control::plugin_services& services) override
    {
        accessory_tests::use_real_setting_manager(services);
        // The page road runs through the UI bridge the plug-in is wired with.
        services.ui = std::make_shared<headset_plugin_ui::ui_bridge>(plugin_control::make_ui_device_api());
    }

    void SetUp() override
    {
        AccessoryFixture::SetUp();
        previousControl = get_upgrade_control();
        set_upgrade_control(1);
        mgr->set_firmware_folder(folder.path().string());
        good.assign(150, '\0');
        for (std::size_t i = 0; i < good.size(); ++i) {
            good[i] = static_cast<char>(i * 5 + 3);
        }
        std::fill(good.begin() + 4, good.begin() + 19, '\0');
        std::copy_n(kNewVersion, std::strlen(kNewVersion), good.begin() + 4);
        bad = good;
        for (std::size_t i = 19; i < bad.size(); ++i) {
            bad[i] = static_cast<char>(~bad[i]);
        }
    }
    void TearDown() override
    {
        set_upgrade_control(previousControl);
        AccessoryFixture::TearDown();
    }

    static void send_ui(const std::string& cmd, Json::Value params)
    {
        Json::Value message;
        message["cmd"] = cmd;
        message["msg_type"] = "ui";
        message["params"] = std::move(params);
        plugin_control::currentPluginManager()->uiToDeviceChannel(headset_plugin::write_compact(message));
    }

    static Json::Value upgrade_params(const std::string& serial, std::initializer_list<std::pair<const char*, std::string>> members)
    {
        Json::Value params;
        params["serial_num"] = serial;
        params["device_model"] = "Varen Tessa";
        for (const auto& [name, text] : members) {
            params[name] = text;
        }
        return params;
    }

    // Starts the upgrade of the accessory on the road, with the case's digest.
    void start(Road road, Digest digest, const std::string& serial, const std::string& path, const std::string& sha)
    {
        switch (road) {
        case Road::Confirm: {
            headset_plugin::checkFirmwareUpdate(serial, "Varen Tessa", "Wired", "Stable", "1-2-3-4");
            accessory_tests::host_sends("manifestReady",
                                        upgrade_params(serial, {{"versionUpgradeTo", kNewVersion},
                                                                {"packageUrl", "https://files.example/image.bin"},
                                                                {"sha", sha},
                                                                {"langaugeExtension", "de_DE"}}));
            ASSERT_TRUE(testing_support::eventually([&] { return downloadImagesFor(serial) == 1; }));
            accessory_tests::host_sends("imageReady", upgrade_params(serial, {{"filePath", path}}));
            accessory_tests::host_sends("upgradeConfirm", upgrade_params(serial, {{"userCanceled", "false"}}));
            break;
        }
        case Road::UpgradePage: {
            // The family tells the page which device it tracks once the device answered the check.
            // The page takes it from its queue: the page's commands below are queued after it only
            // once it has been taken (the family logs its hand-over before it queues it).
            ASSERT_EQ(family(serial).check_firmware_upgradable("", kNewVersion, "", "de_DE"), 1);
            ASSERT_TRUE(testing_support::eventually([&] {
                return logger->contains("Upgrader::set_tracking_device: " + serial);
            }));
            Json::Value page;
            page["deviceId"] = serial;
            page["firmware_ver"] = kNewVersion;
            page["firmware_path"] = path;
            if (digest != Digest::None) {
                page["firmware_sha"] = sha;
            }
            send_ui("getUpgradePage", page);
            Json::Value command;
            command["deviceId"] = serial;
            command["cmd_content"] = R"([{"func":"startUpgrade"}])";
            send_ui("onUpgrading", command);
            break;
        }
        case Road::ActiveDevice:
            // What the host's accessories manager hands the plug-in for its active device.
            plugin_control::currentPluginManager()->upgradeFirmware(serial, path, sha);
            break;
        }
    }

    std::size_t downloadImagesFor(const std::string& serial) const
    {
        std::size_t count = 0;
        for (const auto& text : host->messagesWithCmd("downloadImage")) {
            count += text.find(serial) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    bool refusalReported(Road road, const std::string& serial) const
    {
        if (road == Road::Confirm) {
            for (const auto& text : host->messagesWithCmd("notifyUpgradeStatus")) {
                if (text.find(serial) != std::string::npos && text.find("upgradeInterrupted") != std::string::npos) {
                    return true;
                }
            }
            return false;
        }
        return logger->contains("reportFirmwareUpgradeResult: result = -1, serial:" + serial);
    }

    void runTable(Road road)
    {
        for (const auto& c : kDigestCases) {
            SCOPED_TRACE(c.what);
            const std::string serial = uniqueSerial("VF");
            const std::string path = (folder.path() / (serial + ".bin")).string();
            write_bytes(path, good);
            SimAccessory& sim = plug(60, serial, {serial, "Varen Tessa", "1-2-3-4", 16});
            SimAccessory::UpgradeScript script;
            script.imageSize = good.size();
            if (c.digest == Digest::SwappedAfterCheck) {
                // The image is applied once the family holds it; no byte has been read yet.
                script.onApply = [path, bytes = bad] { swap_file(path, bytes); };
            }
            sim.setUpgradeScript(script);

            start(road, c.digest, serial, path, expected_sha(c.digest, good, bad));
            if (flashes(c.digest)) {
                ASSERT_TRUE(testing_support::eventually([&] { return family(serial).get_upgrade_status() == 4; }));
                settle(&sim);
                EXPECT_EQ(sim.receivedImage(), HidBytes(good.begin(), good.end()));
            } else {
                ASSERT_TRUE(testing_support::eventually([&] { return refusalReported(road, serial); }));
                settle(&sim);
                EXPECT_EQ(sim.receivedImage(), HidBytes(good.size(), 0)) << "the accessory's image is untouched";
                for (const auto& report : sim.requests()) {
                    EXPECT_FALSE(report.size() > 1 && report[0] == 6 && (report[1] == 5 || report[1] == 1))
                        << "nothing was applied or sent";
                }
            }
            // Unplugged, so that the next case's accessory is the one the host talks to.
            const std::string node = "/dev/hidraw-" + serial;
            bus->remove(node);
            monitor->inject(node);
            ASSERT_TRUE(testing_support::eventually([&] { return filed(serial) == nullptr; }));
        }
    }

    int previousControl = 0;
    testing_support::TempDataFolder folder;
    std::string good;
    std::string bad;
};

TEST_F(VerifiedAccessoryFlash, ConfirmationFlashesOnlyTheBytesOfTheManifestDigest)
{
    Json::Value toggles;
    toggles["toggleNameMultipleUpgrade"] = "true";
    accessory_tests::host_sends("syncToggleFlags", toggles);
    runTable(Road::Confirm);
}

TEST_F(VerifiedAccessoryFlash, UpgradePageFlashesOnlyTheBytesOfTheRequestsDigest)
{
    runTable(Road::UpgradePage);
}

TEST_F(VerifiedAccessoryFlash, ActiveDeviceUpgradeFlashesOnlyTheBytesOfTheHostsDigest)
{
    runTable(Road::ActiveDevice);
}

// ---- the adapter resumed in download mode --------------------------------------------------------

class VerifiedResume : public zib_tests::ZibFixture {};

TEST_F(VerifiedResume, AdapterBackInDownloadModeReceivesOnlyTheCheckedBytes)
{
    mgr->set_firmware_folder(folder.string());
    int round = 0;
    for (const auto& c : kDigestCases) {
        SCOPED_TRACE(c.what);
        const std::string serial = "AD-VF" + std::to_string(++round);
        auto& adapter = plugAdapter(28, serial, [](SimZibAdapter& sim) { sim.setVersion("1-0-1-26"); });
        ASSERT_TRUE(testing_support::eventually([&] { return filed(serial)->get_zib_version() == "1-0-1-26"; }));
        const std::string path = zib_tests::write_image(folder, "12zib-1-0-1-30", 2034);
        std::string good;
        {
            std::ifstream in(path, std::ios::binary);
            good.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::string bad = good;
        for (std::size_t i = 20; i < bad.size(); ++i) {
            bad[i] = static_cast<char>(~bad[i]);
        }
        ::add_version_upg_to(serial, "1-0-1-30");

        const std::string sha = expected_sha(c.digest, good, bad);
        const int started = ::upgrade_firmware(serial.c_str(), path.c_str(), sha.c_str());
        if (!flashes(c.digest)) {
            EXPECT_EQ(started, -1);
            EXPECT_THAT(adapter.device().sentFeatures(), ::testing::Not(::testing::Contains(HidBytes{0x10, 0x11})))
                << "the adapter is not even sent to download mode";
            EXPECT_FALSE(mgr->is_device_upgrading(serial));
            unplug(adapter.device());
            ASSERT_TRUE(testing_support::eventually([&] { return filed(serial) == nullptr; }));
            continue;
        }
        ASSERT_EQ(started, 0);
        EXPECT_THAT(adapter.device().sentFeatures(), ::testing::Contains(HidBytes{0x10, 0x11}));
        unplug(adapter.device());
        ASSERT_TRUE(testing_support::eventually([&] { return filed(serial) == nullptr; }));
        if (c.digest == Digest::SwappedAfterCheck) {
            // While the adapter reboots, the booked file becomes other bytes.
            swap_file(path, bad);
        }

        auto& dfu = plugDfu(serial, {}, [this](SimZibDfu& sim) {
            sim.onReboot([this, at = sim.device().identity().path] { bus->remove(at); });
        }, false);
        ASSERT_TRUE(testing_support::eventually([&] { return dfu.reboots() == 1; }, std::chrono::seconds(20)));
        std::string flashed;
        for (const auto& block : dfu.blocks()) {
            flashed.append(block.data.begin(), block.data.end());
        }
        // The download carries the image after its header: "12" and the 12 header characters.
        EXPECT_EQ(flashed, good.substr(14));
        ASSERT_TRUE(testing_support::eventually([&] { return filed(serial + "-ZIB") == nullptr; },
                                                std::chrono::seconds(20)));
        mgr->remove_file_path(serial);
    }
}

} // namespace
