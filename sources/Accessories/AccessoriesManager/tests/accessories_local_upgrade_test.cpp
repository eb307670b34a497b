// Upgrades from a file the user picked, the clean-up of finished upgrades' files, the user's
// request to start an offered upgrade, languages, channels at sign-out and multi-device runs.

#include "UpgradeRoadRig.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace upgrade_road_rig;
using Result = VersionValidationResult;

// A "Varen 470" firmware file: the version sits from byte 4 up to the first zero byte.
std::string firmwareFile(const std::string& version)
{
    return "HDR0" + version + std::string(1, '\0') + std::string(5000, 'f');
}

class LocalUpgradeTest : public UpgradeRoad {
protected:
    void SetUp() override
    {
        UpgradeRoad::SetUp();
        fs::create_directories(userFolder());
        addDevice("S1", "Varen 470", "1-0-0-1");
    }

    fs::path userFolder() const { return folder.path() / "picked"; }
    fs::path pick(const std::string& name, const std::string& bytes)
    {
        const auto path = userFolder() / name;
        writeFile(path, bytes);
        return path;
    }
    // Picks a valid file for the device and answers the copy the plug-in was handed.
    fs::path pickValid(const std::string& serial, const fs::path& file)
    {
        EXPECT_EQ(devices->selectLocalFile(serial, file.string()), Result::Valid);
        const auto images = sent("imageReady");
        return images.empty() ? fs::path() : fs::path(images.back()["filePath"].asString());
    }
    // The names in the download folder, sorted.
    std::vector<std::string> downloadNames() const
    {
        std::vector<std::string> names;
        if (fs::exists(downloadFolder())) {
            for (const auto& entry : fs::directory_iterator(downloadFolder())) {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    void confirm(const std::string& serial, bool cancelled)
    {
        devices->doAccessoriesFirmwareUpdate("", "", "", serial, cancelled);
    }
};

TEST_F(LocalUpgradeTest, ResultsOfPickedFiles)
{
    struct Row {
        const char* serial;
        const char* name;
        std::string bytes; // empty: the file does not exist
        Result result;
    };
    const Row rows[] = {
        {"S1", "fw_en_US.bin", firmwareFile("1-0-0-1"), Result::SameVersion},
        {"S1", "missing_en_US.bin", "", Result::FileUnreadable},
        {"S1", "mismatch_en_US.bin", firmwareFile("1-0-5-7"), Result::FormatMismatch},
        {"S1", "short_en_US.bin", firmwareFile("1-0"), Result::InvalidLength},
        {"S1", "chars_en_US.bin", firmwareFile("1-0-0-7!"), Result::InvalidCharacters},
        {"S-unknown", "fw_en_US.bin", firmwareFile("1-0-0-7"), Result::InvalidCharacters},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        listener->clear();
        const auto path = row.bytes.empty() ? userFolder() / row.name : pick(row.name, row.bytes);
        EXPECT_EQ(devices->selectLocalFile(row.serial, path.string()), row.result);
        // Refused files are only reported to the view models, under the device's serial.
        const auto statuses = listener->statusList();
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0].serial, row.serial);
        EXPECT_EQ(statuses[0].validation_result, row.result);
    }
    EXPECT_TRUE(sent("manifestReady").empty());
    EXPECT_TRUE(sent("imageReady").empty());
    EXPECT_TRUE(!fs::exists(downloadFolder()) || fs::is_empty(downloadFolder()));
    EXPECT_TRUE(LogCapture::instance().contains("The version of selected file is the same as current version, return"));
}

// Only a regular file of bounded size is read: a FIFO (which would hold the reader for ever), a
// folder, a link and an oversized file are refused at once, each with its line, and leave no copy.
TEST_F(LocalUpgradeTest, AFifoAFolderALinkOrAnOversizedFileIsRefusedAtOnce)
{
    const auto fifo = userFolder() / "fifo_en_US.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folderPick = userFolder() / "folder_en_US.bin";
    fs::create_directories(folderPick);
    const auto link = userFolder() / "link_en_US.bin";
    fs::create_symlink(pick("target_en_US.bin", firmwareFile("1-0-0-7")), link);
    const auto oversized = pick("big_en_US.bin", firmwareFile("1-0-0-7"));
    fs::resize_file(oversized, static_cast<std::uintmax_t>(HeadsetUpgradeManager::kMaxLocalFirmwareBytes) + 1);

    struct Row {
        fs::path path;
        const char* logged;
    };
    const Row rows[] = {
        {fifo, "Not a regular file, refused: "},
        {folderPick, "Not a regular file, refused: "},
        {link, "Fail to open file: "},
        {oversized, "bytes, refused: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.filename().string());
        listener->clear();
        EXPECT_EQ(devices->selectLocalFile("S1", row.path.string()), Result::FileUnreadable);
        const auto statuses = listener->statusList();
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0].validation_result, Result::FileUnreadable);
        EXPECT_TRUE(LogCapture::instance().contains(row.logged + row.path.string(), "Error"));
    }
    EXPECT_TRUE(sent("imageReady").empty());
    EXPECT_TRUE(downloadNames().empty());
}

// The version is read from the head of the copy; a line longer than the bound is not read whole.
TEST_F(LocalUpgradeTest, AFileWithoutLineEndsIsNotReadWhole)
{
    addDevice("S27", "Varen 27", "01-02-03");
    const auto endless = pick("endless_en_US.bin", std::string(3 * HeadsetUpgradeManager::kMaxFirmwareLine, 'x'));
    EXPECT_EQ(devices->selectLocalFile("S27", endless.string()), Result::FileUnreadable);
    const std::string versionLine = std::string(16, ' ') + "010204";
    const auto lined = pick("lined_en_US.bin", "one\r\ntwo\r\nthree\r\n" + versionLine + "\r\nrest");
    EXPECT_EQ(devices->selectLocalFile("S27", lined.string()), Result::Valid);
    EXPECT_EQ(sent("manifestReady").back()["versionUpgradeTo"].asString(), "01-02-04");
}

// The language comes from the file's own name: a folder named after a language does not count.
TEST_F(LocalUpgradeTest, TheLanguageComesFromTheFileNameOnly)
{
    fs::create_directories(userFolder() / "de_DE");
    const auto inGermanFolder = pick("de_DE/fw.bin", firmwareFile("1-0-0-7"));
    ASSERT_EQ(devices->selectLocalFile("S1", inGermanFolder.string()), Result::Valid);
    EXPECT_EQ(sent("manifestReady").back()["langaugeExtension"].asString(), "en_US");
    const auto french = pick("de_DE/fw_fr_FR.bin", firmwareFile("1-0-0-8"));
    ASSERT_EQ(devices->selectLocalFile("S1", french.string()), Result::Valid);
    EXPECT_EQ(sent("manifestReady").back()["langaugeExtension"].asString(), "fr_FR");
}

TEST_F(LocalUpgradeTest, TheLocaleOfTheFileDecidesWhetherTheSameVersionCounts)
{
    // No language list: the file's own locale stands and differs from the device's.
    const auto german = pick("fw_de_DE.bin", firmwareFile("1-0-0-1"));
    EXPECT_EQ(devices->selectLocalFile("S1", german.string()), Result::Valid);

    // A list without that locale: the file counts as the English build.
    deliver(message("reportLanguageList", R"({"serial":"S1","en_US":"English"})"));
    EXPECT_EQ(devices->selectLocalFile("S1", german.string()), Result::SameVersion);
}

TEST_F(LocalUpgradeTest, AValidFileIsOfferedAsACopyInTheDownloadFolderWithItsDigest)
{
    const std::string bytes = firmwareFile("1-0-0-7");
    const auto picked = pick("fw_en_US.bin", bytes);

    ASSERT_EQ(devices->selectLocalFile("S1", picked.string()), Result::Valid);

    const auto offers = sent("manifestReady");
    const auto images = sent("imageReady");
    ASSERT_EQ(offers.size(), 1u);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(offers[0]["serial_num"].asString(), "S1");
    EXPECT_EQ(offers[0]["device_model"].asString(), "Varen 470");
    EXPECT_EQ(offers[0]["versionUpgradeTo"].asString(), "1-0-0-7");
    EXPECT_EQ(offers[0]["packageUrl"].asString(), "localUpgrade");
    EXPECT_EQ(offers[0]["sha"].asString(), sha256Of(bytes));
    EXPECT_EQ(offers[0]["langaugeExtension"].asString(), "en_US");
    const fs::path copy = images[0]["filePath"].asString();
    EXPECT_EQ(copy.string(), (downloadFolder() / "fw_en_US.bin").string());
    EXPECT_EQ(readFile(copy), bytes);
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // The user's file may change afterwards; the offered bytes do not.
    writeFile(picked, firmwareFile("6-6-6-6"));
    EXPECT_EQ(sha256Of(readFile(copy)), offers[0]["sha"].asString());

    // The result's clean-up removes the copy, never the user's file.
    reportStatus("S1", "upgradeSuccess", copy.string());
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(picked));
}

// A new copy is made before the earlier one goes, so it gets a name of its own; a refused pick
// makes no copy and leaves the one the plug-in still holds.
TEST_F(LocalUpgradeTest, PickingAgainLeavesOnlyTheNewCopy)
{
    addDevice("S2", "Varen 470", "1-0-0-1");
    const auto picked = pick("fw_en_US.bin", firmwareFile("1-0-0-7"));
    const auto other = pickValid("S2", pick("other_en_US.bin", firmwareFile("1-0-0-8")));
    const auto first = pickValid("S1", picked);
    ASSERT_EQ(first, downloadFolder() / "fw_en_US.bin");

    writeFile(picked, firmwareFile("1-0-5-7"));
    ASSERT_EQ(devices->selectLocalFile("S1", picked.string()), Result::FormatMismatch);
    EXPECT_TRUE(fs::exists(first));

    writeFile(picked, firmwareFile("1-0-0-9"));
    const auto second = pickValid("S1", picked);
    EXPECT_EQ(second, downloadFolder() / "fw_en_US.bin-2");
    EXPECT_EQ(downloadNames(), (std::vector<std::string>{"fw_en_US.bin-2", "other_en_US.bin"}));
    EXPECT_EQ(readFile(second), firmwareFile("1-0-0-9"));
    EXPECT_EQ(readFile(other), firmwareFile("1-0-0-8"));
    EXPECT_TRUE(fs::exists(picked));

    // Picking the same file again replaces the copy by a fresh one.
    const auto third = pickValid("S1", picked);
    EXPECT_EQ(third, downloadFolder() / "fw_en_US.bin");
    EXPECT_EQ(downloadNames(), (std::vector<std::string>{"fw_en_US.bin", "other_en_US.bin"}));
}

TEST_F(LocalUpgradeTest, CancellingTheLocalUpgradeRemovesItsCopy)
{
    addDevice("S2", "Varen 470", "1-0-0-1");
    const auto picked = pick("fw_en_US.bin", firmwareFile("1-0-0-7"));
    const auto copy = pickValid("S1", picked);
    const auto other = pickValid("S2", pick("other_en_US.bin", firmwareFile("1-0-0-8")));
    // Declining the offer keeps the picked file for a later start.
    confirm("S1", true);
    EXPECT_TRUE(fs::exists(copy));
    listener->clear();

    devices->cancelDeviceUpgrade("S1");

    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(picked));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(eventCodes(), std::vector<UpgradeEvent>{UpgradeEvent::UpgradeCancelled});
    // Nothing of S1 is left to remove: its next result leaves S2's copy alone.
    reportStatus("S1", "upgradeError");
    EXPECT_EQ(downloadNames(), std::vector<std::string>{"other_en_US.bin"});
}

// The host removes only the copies it made: a file the user keeps in the download folder itself,
// or a link put in place of a copy, stays with what it names.
TEST_F(LocalUpgradeTest, TheUsersOwnFileAndLinksAreNeverRemoved)
{
    fs::create_directories(downloadFolder());
    const auto own = downloadFolder() / "own_en_US.bin";
    writeFile(own, firmwareFile("1-0-0-7"));
    const auto copy = pickValid("S1", own);
    EXPECT_EQ(copy, downloadFolder() / "own_en_US.bin-2");
    devices->cancelDeviceUpgrade("S1");
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(readFile(own), firmwareFile("1-0-0-7"));

    const auto picked = pick("fw_en_US.bin", firmwareFile("1-0-0-7"));
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "pick again");
        const auto held = pickValid("S1", picked);
        fs::remove(held);
        fs::create_symlink(picked, held);
        if (cancel) {
            devices->cancelDeviceUpgrade("S1");
        } else {
            pickValid("S1", picked);
        }
        EXPECT_TRUE(fs::is_symlink(held));
        EXPECT_EQ(readFile(picked), firmwareFile("1-0-0-7"));
        fs::remove(held);
    }
}

// Once the upgrade is confirmed the plug-in reads the copy it holds until it reports the result: a
// pick or a cancel the core gets while that upgrade runs (the window offers neither then) leaves
// it; the result removes every copy of the device, also when the plug-in does not name it.
TEST_F(LocalUpgradeTest, ACopyAStartedUpgradeReadsStaysUntilItsResult)
{
    for (const char* status : {"upgradeSuccess", "upgradeError", "upgradeInterrupted", "deviceRemoved"}) {
        SCOPED_TRACE(status);
        const auto flashed = pickValid("S1", pick("fw_en_US.bin", firmwareFile("1-0-0-7")));
        offerUpgrade("S1", "Varen 470", "1-0-0-1", "1-0-0-7"); // the plug-in's answer to the image
        confirm("S1", false);
        ASSERT_FALSE(sent("upgradeConfirm").empty());
        EXPECT_EQ(sent("upgradeConfirm").back()["userCanceled"].asString(), "false");

        const auto next = pickValid("S1", pick("next_en_US.bin", firmwareFile("1-0-0-8")));
        EXPECT_TRUE(fs::exists(flashed));
        devices->cancelDeviceUpgrade("S1");
        EXPECT_TRUE(fs::exists(flashed));
        EXPECT_FALSE(fs::exists(next));

        reportStatus("S2", status); // another device's result
        EXPECT_TRUE(fs::exists(flashed));

        reportStatus("S1", status);
        EXPECT_FALSE(fs::exists(flashed));
        EXPECT_TRUE(fs::exists(userFolder() / "fw_en_US.bin"));
        EXPECT_TRUE(downloadNames().empty());
    }
}

// A confirmed upgrade that no longer runs (the plug-in dropped the confirmation and offers the
// upgrade again) reads its copy no more: the next pick or a cancel removes it.
TEST_F(LocalUpgradeTest, ACopyOfAnUpgradeThatNoLongerRunsGoesWithTheNextPickOrACancel)
{
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "pick again");
        const auto flashed = pickValid("S1", pick("fw_en_US.bin", firmwareFile("1-0-0-7")));
        offerUpgrade("S1", "Varen 470", "1-0-0-1", "1-0-0-7");
        confirm("S1", false);
        offerUpgrade("S1", "Varen 470", "1-0-0-1", "1-0-0-7");

        if (cancel) {
            devices->cancelDeviceUpgrade("S1");
            EXPECT_TRUE(downloadNames().empty());
        } else {
            const auto next = pickValid("S1", pick("next_en_US.bin", firmwareFile("1-0-0-8")));
            EXPECT_EQ(downloadNames(), std::vector<std::string>{next.filename().string()});
            devices->cancelDeviceUpgrade("S1");
        }
        EXPECT_FALSE(fs::exists(flashed));
        EXPECT_TRUE(fs::exists(userFolder() / "fw_en_US.bin"));
    }
}

TEST_F(LocalUpgradeTest, TheBaseFamilyOffersItsFileUnderTheBaseSerial)
{
    cache().addOrUpdateDevice("Varen 280", "Varen 280", "H1", "2-0-0-1", "BASE1", "", "DECT Wireless", "en_US");
    const auto picked = pick("base_en_US.bin", firmwareFile("2-0-0-7"));
    ASSERT_EQ(devices->selectLocalFile("H1", picked.string()), Result::Valid);
    EXPECT_EQ(sent("manifestReady")[0]["serial_num"].asString(), "BASE1");
    EXPECT_EQ(sent("imageReady")[0]["serial_num"].asString(), "BASE1");

    // The result names the base; the copy made for its headset goes with it.
    const fs::path copy = sent("imageReady")[0]["filePath"].asString();
    ASSERT_TRUE(fs::exists(copy));
    reportStatus("BASE1", "upgradeSuccess");
    EXPECT_FALSE(fs::exists(copy));
}

// Only files that lie inside the download folder go when an upgrade ends, decided on the paths
// as they resolve.
TEST_F(LocalUpgradeTest, TheResultDeletesOnlyFilesInsideTheDownloadFolder)
{
    fs::create_directories(downloadFolder());
    fs::create_directories(dataFolder() / "Headset2");
    const auto inside = downloadFolder() / "inside.bin";
    const auto outside = dataFolder() / "outside.bin";
    const auto sibling = dataFolder() / "Headset2" / "sibling.bin";
    const auto target = dataFolder() / "target.bin";
    const auto link = downloadFolder() / "link.bin";
    const auto innerTarget = downloadFolder() / "kept.bin";
    const auto innerLink = downloadFolder() / "inner-link.bin";
    for (const auto& file : {inside, outside, sibling, target, innerTarget}) {
        writeFile(file, "x");
    }
    fs::create_symlink(target, link);
    fs::create_symlink(innerTarget, innerLink);

    struct Row {
        std::string path;
        fs::path checked;
        bool removed;
        bool keptLine;
    };
    const Row rows[] = {
        {inside.string(), inside, true, false},
        {outside.string(), outside, false, true},
        {(downloadFolder() / ".." / "outside.bin").string(), outside, false, true},
        {sibling.string(), sibling, false, true},
        {link.string(), target, false, true}, // the link leads outside: neither goes
        {innerLink.string(), innerTarget, false, false}, // a link is never removed, nor what it names
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        LogCapture::instance().clear();
        reportStatus("S1", "upgradeError", row.path);
        EXPECT_EQ(!fs::exists(row.checked), row.removed);
        EXPECT_EQ(LogCapture::instance().contains("Might be local upgrade file path, so Not remove the filePath:" +
                                                  row.path),
                  row.keptLine);
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(innerLink));
}

TEST_F(LocalUpgradeTest, AStartRequestHandsOverOnlyTheDevicesCheckedDownload)
{
    auto entries = cache().getDeviceEntries();
    entries[0].secondaryKind = 1; // the second connection is a cable
    cache().replaceDeviceEntries(entries);
    offerUpgrade("S1", "Varen 470", "1-0-0-1", "1-0-0-2");
    ASSERT_TRUE(listener->multi().empty());

    // Nothing downloaded yet.
    devices->userAnticipateUpgradeRequest("S1");
    EXPECT_TRUE(LogCapture::instance().contains("Need to update image to Plugin, but the image doesn't exist.", "Error"));
    EXPECT_TRUE(sent("imageReady").empty());
    ASSERT_EQ(listener->multi().size(), 1u);
    EXPECT_EQ(listener->multi()[0].record.version, "1-0-0-2");
    EXPECT_EQ(listener->multi()[0].record.serial, "S1");

    const std::string bytes = "checked package";
    const std::string url = servePackage("/pkg/s1.bin", bytes);
    deliver(message("downloadImage", R"({"serial_num":"S1","device_model":"Varen 470","packageUrl":")" + url +
                                         R"(","sha":")" + sha256Of(bytes) + R"("})"));
    ASSERT_TRUE(eventually([&] { return sent("imageReady").size() == 1; }));
    const std::string image = sent("imageReady")[0]["filePath"].asString();

    devices->userAnticipateUpgradeRequest("S1");
    ASSERT_EQ(sent("imageReady").size(), 2u);
    EXPECT_EQ(sent("imageReady")[1]["filePath"].asString(), image);

    // Changed on disk since its check: not handed over again.
    LogCapture::instance().clear();
    writeFile(image, "tampered");
    devices->userAnticipateUpgradeRequest("S1");
    EXPECT_EQ(sent("imageReady").size(), 2u);
    EXPECT_TRUE(LogCapture::instance().contains("Need to update image to Plugin, but the image doesn't exist.", "Error"));

    // No offer at all: nothing to send.
    devices->userAnticipateUpgradeRequest("S-none");
    EXPECT_TRUE(LogCapture::instance().contains("Fail to send upgrade indicator"));
}

TEST_F(LocalUpgradeTest, UpgradeFromALocalFileReportsOnlyForACabledDevice)
{
    addDevice("S2", "Varen 470", "1-0-0-1");
    auto entries = cache().getDeviceEntries();
    entries[1].secondaryKind = 1;
    cache().replaceDeviceEntries(entries);
    EXPECT_EQ(devices->selectLocalFile("S1", pick("a_en_US.bin", firmwareFile("1-0-0-7")).string()), Result::Valid);
    EXPECT_EQ(devices->selectLocalFile("S2", pick("b_en_US.bin", firmwareFile("1-0-0-8")).string()), Result::Valid);
    listener->clear();

    EXPECT_TRUE(devices->upgradeFromLocalFile("S1"));
    EXPECT_TRUE(listener->multi().empty());
    EXPECT_TRUE(devices->upgradeFromLocalFile("S2"));
    ASSERT_EQ(listener->multi().size(), 1u);
    EXPECT_EQ(listener->multi()[0].record.version, "1-0-0-8");
    EXPECT_FALSE(devices->upgradeFromLocalFile("S-none"));
}

TEST_F(LocalUpgradeTest, ALanguageChoiceOffersThatLanguagesPackage)
{
    const std::string url = servePackage("/pkg/fw.bin", "x");
    serveManifest("channel=stable&model=Varen%20470", multiLanguageManifest("1-0-0-2", url, sha256Of("x")));
    reportUpgradeSource("S1", 1);
    requestSchema("S1", "Varen 470", "1-0-0-1");
    deliver(message("reportLanguageList", R"({"serial":"S1","en_US":"English","de_DE":"Deutsch"})"));

    devices->setLocale("S1", "Deutsch");

    const auto offers = sent("manifestReady");
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(offers[1]["langaugeExtension"].asString(), "de_DE");
    EXPECT_EQ(offers[1]["packageUrl"].asString(), url + ".de");
    EXPECT_EQ(offers[1]["sha"].asString(), "de-sha");
}

TEST_F(LocalUpgradeTest, SignOutRestoresTheLocallyKeptChannels)
{
    cache().setUpgradeChannel("S-gone", "Beta", "cloud");
    listener->clear();

    devices->onUserLogout();

    EXPECT_EQ(listener->settingList(), (std::vector<std::pair<events::AccessoriesSettingEvent, std::string>>{
                                           {events::AccessoriesSettingEvent::ChannelChanged, "S1"}}));
    EXPECT_EQ(settings->getSettingValue("S1:channel", nullptr), "Stable");
    EXPECT_EQ(settings->getSettingValue("S-gone:channel", nullptr), "Stable");
}

TEST_F(LocalUpgradeTest, MultiDeviceRunsFollowTheFirmwareFeature)
{
    offerUpgrade("S1", "Varen 470", "1-0-0-1", "1-0-0-2");
    devices->accessoriesUpgradeProcessStarted();
    EXPECT_TRUE(devices->isUpgradeInProgress());
    accessory_upg_status status;
    ASSERT_TRUE(devices->getMultiUpgradeInfo("S1", status));
    EXPECT_EQ(status.block_code, 4);
    devices->accessoriesUpgradeProcessFinished();
    EXPECT_FALSE(devices->isUpgradeInProgress());

    listener->clear();
    devices->sendUpgAvailable(true);
    EXPECT_EQ(eventCodes(), std::vector<UpgradeEvent>{UpgradeEvent::UpgradeAvailable});
    EXPECT_TRUE(LogCapture::instance().contains("send delay upgrade available"));

    AccessoriesDeviceManager::Features off;
    off.firmwareUpgrade = false;
    makeDevices(off);
    devices->accessoriesUpgradeProcessStarted();
    EXPECT_FALSE(devices->getMultiUpgradeInfo("S1", status));
    EXPECT_EQ(LogCapture::instance().count("multiple devices upgrade is not enabled"), 2u);
}

} // namespace
