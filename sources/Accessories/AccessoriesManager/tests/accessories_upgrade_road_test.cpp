// A firmware upgrade as the host runs it: the manifest fetched for a schema request and offered
// to the plug-in once the device reports its upgrade source, the offer and the user's answer, the
// checked package, progress, the result and the check for newer firmware after it; the manifest
// wait's bound; the beta channel comparison; the postponed offers on the timer manager.

#include "UpgradeRoadRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

namespace {

using namespace upgrade_road_rig;

constexpr const char* kStableQuery = "channel=stable&model=Varen%20470";
constexpr const char* kBetaQuery = "channel=beta&model=Varen%20470";

class UpgradeRoadTest : public UpgradeRoad {
protected:
    // S1, a "Varen 470" on 1-0-0-1, with the stable manifest of 1-0-0-2 and its package on offer.
    void prepareOffer()
    {
        packageBytes = std::string(70000, 'p') + "end";
        packageUrl = servePackage("/pkg/fw470.bin", packageBytes);
        serveManifest(kStableQuery, multiLanguageManifest("1-0-0-2", packageUrl, sha256Of(packageBytes)));
        addDevice("S1", "Varen 470", "1-0-0-1");
    }

    std::string packageBytes;
    std::string packageUrl;
};

TEST_F(UpgradeRoadTest, WalksFromSchemaRequestToResultAndChecksForNewerFirmwareAfterIt)
{
    prepareOffer();

    // No manifest yet: the schema request fetches it and holds its thread until the answer. The
    // device has no upgrade source, so the offer waits for one.
    requestSchema("S1", "Varen 470", "1-0-0-1");
    const auto schemas = sent("zrSchemaConfigReady");
    ASSERT_EQ(schemas.size(), 1u);
    EXPECT_EQ(schemas[0]["schemaStorage"].asString(), "local");
    EXPECT_TRUE(sent("manifestReady").empty());
    ManifestReadinessInfo deferred;
    ASSERT_TRUE(cache().getDeferredManifest("S1", deferred));
    EXPECT_EQ(deferred.packageUrl, packageUrl);
    EXPECT_TRUE(LogCapture::instance().contains("MD: Upgrade source is none, defer manifestReady"));

    // Offered: the source report releases the stored message once.
    reportUpgradeSource("S1", 1);
    auto offers = sent("manifestReady");
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0]["serial_num"].asString(), "S1");
    EXPECT_EQ(offers[0]["versionUpgradeTo"].asString(), "1-0-0-2");
    EXPECT_EQ(offers[0]["packageUrl"].asString(), packageUrl);
    EXPECT_EQ(offers[0]["sha"].asString(), sha256Of(packageBytes));
    EXPECT_EQ(offers[0]["langaugeExtension"].asString(), "en_US");
    EXPECT_FALSE(cache().getDeferredManifest("S1", deferred));

    // Upgrade available: the device's locale equals its package's.
    offerUpgrade("S1", "Varen 470", "1-0-0-1", "1-0-0-2");
    ASSERT_EQ(eventCodes(), std::vector<UpgradeEvent>{UpgradeEvent::UpgradeAvailable});
    EXPECT_EQ(listener->multi()[0].record.version, "1-0-0-2");
    EXPECT_TRUE(listener->multi()[0].record.is_connected_by_wire);

    // Confirmed: the preview stops first, then the plug-in hears the answer; the offer is blocked
    // as started.
    devices->doAccessoriesFirmwareUpdate("", "", "", "S1", false);
    EXPECT_EQ(listener->stoppedList(), std::vector<std::string>{"S1"});
    const auto confirms = sent("upgradeConfirm");
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0]["userCanceled"].asString(), "false");
    accessory_upg_status status;
    ASSERT_TRUE(devices->getMultiUpgradeInfo("S1", status));
    EXPECT_EQ(status.block_code, 5);

    // The package comes down, is checked, and its path goes to the plug-in.
    deliver(message("downloadImage", R"({"serial_num":"S1","device_model":"Varen 470","packageUrl":")" + packageUrl +
                                         R"(","sha":")" + sha256Of(packageBytes) + R"(","channel":"Stable"})"));
    ASSERT_TRUE(eventually([&] { return sent("imageReady").size() == 1; }));
    const std::string image = sent("imageReady")[0]["filePath"].asString();
    EXPECT_EQ(fs::path(image).parent_path().string(), downloadFolder().string());
    EXPECT_EQ(readFile(image), packageBytes);

    // Transferring, rebooting, done.
    deliver(message("notifyDownloadStatus", R"({"serial_num":"S1","device_model":"Varen 470","downloadPercentage":"40"})"));
    deliver(message("notifyDeviceRebooting", R"({"serial_num":"S1","device_model":"Varen 470","downloadPercentage":"80"})"));
    reportStatus("S1", "upgradeSuccess", image);
    const auto events = listener->multi();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].event, UpgradeEvent::DownloadProgress);
    EXPECT_EQ(events[1].record.percentage, 40);
    EXPECT_EQ(events[2].event, UpgradeEvent::Rebooting);
    EXPECT_EQ(events[2].record.percentage, 80);
    EXPECT_EQ(events[3].event, UpgradeEvent::UpgradeSuccess);
    EXPECT_EQ(events[3].record.version, "1-0-0-2");
    EXPECT_EQ(events[3].record.percentage, 100);
    EXPECT_FALSE(fs::exists(image));
    std::string model;
    std::string channel;
    std::string from;
    std::string to;
    EXPECT_FALSE(cache().getUpgradeInfo("S1", model, channel, from, to));

    // The device list still shows the old version (the rebooted device has not been read again),
    // but the result names the manifest's version: the recheck offers nothing.
    ASSERT_TRUE(eventually([] { return LogCapture::instance().contains("ignored, same version", "Error"); }));
    drainTimers(kDelay * 3);
    EXPECT_EQ(sent("manifestReady").size(), 1u);
    expectNoAddressLogged();
}

TEST_F(UpgradeRoadTest, AResultShortOfTheManifestsVersionIsFollowedByTheOfferAgain)
{
    prepareOffer();
    reportUpgradeSource("S1", 1);
    requestSchema("S1", "Varen 470", "1-0-0-1");
    ASSERT_EQ(sent("manifestReady").size(), 1u);

    // A step on the way: the device took another version than the one the manifest offers.
    reportStatus("S1", "upgradeSuccess", "", "1-0-0-1b");
    ASSERT_TRUE(eventually([&] { return sent("manifestReady").size() == 2; }));
    EXPECT_EQ(sent("manifestReady")[1]["versionUpgradeTo"].asString(), "1-0-0-2");
    EXPECT_EQ(sent("manifestReady")[1]["serial_num"].asString(), "S1");
    drainTimers(kDelay * 3);
    EXPECT_EQ(sent("manifestReady").size(), 2u);
    expectNoAddressLogged();
}

TEST_F(UpgradeRoadTest, TheManifestsSchemaFollowsTheBuiltInOne)
{
    prepareOffer();
    servePackage("/pkg/fw470.schema.json", R"({"productDisplayName":"old","settings":[]})");

    requestSchema("S1", "Varen 470", "1-0-0-1");

    ASSERT_TRUE(eventually([&] { return sent("zrSchemaConfigReady").size() == 2; }));
    const auto cloud = sent("zrSchemaConfigReady")[1];
    EXPECT_EQ(cloud["schemaStorage"].asString(), "cloud");
    EXPECT_EQ(cloud["schemaVersion"].asString(), "1");
    EXPECT_EQ(cloud["serial_num"].asString(), "S1");
    EXPECT_EQ(parse(cloud["cmd_content"].asString())["productDisplayName"].asString(), "Varen 470");
}

TEST_F(UpgradeRoadTest, DeclinedAndCancelledOffersAndAnswersForUnknownSerials)
{
    addDevice("S1", "Varen 470", "1-0-0-1");
    offerUpgrade("S1", "Varen 470", "1-0-0-1", "1-0-0-2");
    listener->clear();

    devices->doAccessoriesFirmwareUpdate("", "", "", "S-unknown", false);
    EXPECT_TRUE(sent("upgradeConfirm").empty());
    EXPECT_TRUE(listener->stoppedList().empty());

    devices->doAccessoriesFirmwareUpdate("", "", "", "S1", true);
    const auto confirms = sent("upgradeConfirm");
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0]["userCanceled"].asString(), "true");
    EXPECT_TRUE(listener->stoppedList().empty()); // a declined upgrade leaves the preview alone

    // Cancelling drops a picked file and keeps the offer; without an offer the entry goes.
    cache().setLocalPackage("S1", "1-0-0-7", "/picked/fw.bin", 1);
    cache().setLocalPackage("S2", "1-0-0-7", "/picked/fw.bin", 1);
    devices->cancelDeviceUpgrade("S1");
    devices->cancelDeviceUpgrade("S2");
    ASSERT_EQ(eventCodes(), (std::vector<UpgradeEvent>{UpgradeEvent::UpgradeCancelled, UpgradeEvent::UpgradeCancelled}));
    EXPECT_EQ(listener->multi()[0].record.serial, "S1");
    EXPECT_TRUE(listener->multi()[0].record.version.empty());
    std::string model;
    std::string channel;
    std::string from;
    std::string to;
    EXPECT_TRUE(cache().getUpgradeInfo("S1", model, channel, from, to));
    EXPECT_FALSE(cache().isLocalPackageSelected("S1"));
    accessory_upg_status status;
    EXPECT_FALSE(cache().getUpgradeStatus("S2", status));
}

TEST_F(UpgradeRoadTest, OffersForADeviceWhoseOtherConnectionIsACableOnlyRefreshTheStatus)
{
    addDevice("S1", "Varen 470", "1-0-0-1");
    auto entries = cache().getDeviceEntries();
    entries[0].secondaryKind = 1;
    cache().replaceDeviceEntries(entries);

    offerUpgrade("S1", "Varen 470", "1-0-0-1", "1-0-0-2");

    EXPECT_TRUE(listener->multi().empty());
    const auto statuses = listener->statusList();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().serial, "S1");
}

TEST_F(UpgradeRoadTest, AnOfferForADeviceOfAnotherLocaleIsRaisedAsSuch)
{
    addDevice("S1", "Varen 470", "1-0-0-1");
    cache().setDeviceLocale("S1", "de_DE", false);
    offerUpgrade("S1", "Varen 470", "1-0-0-1", "1-0-0-2");
    EXPECT_EQ(eventCodes(), std::vector<UpgradeEvent>{UpgradeEvent::UpgradeAvailableOtherLocale});
}

// What a package request ends in: only a completed transfer whose SHA-256 equals the message's
// reaches the plug-in.
TEST_F(UpgradeRoadTest, OnlyAPackageMatchingItsShaIsHandedToThePlugin)
{
    const std::string bytes = "firmware bytes of a headset";
    const std::string url = servePackage("/pkg/a.bin", bytes);
    const auto downloadImage = [&](const std::string& serial, const std::string& packageUrl,
                                   const std::string& sha) {
        deliver(message("downloadImage", R"({"serial_num":")" + serial +
                                             R"(","device_model":"Varen 470","channel":"Stable","packageUrl":")" +
                                             packageUrl + R"(","sha":")" + sha + R"("})"));
    };

    // Right: handed over.
    downloadImage("S-right", url, sha256Of(bytes));
    ASSERT_TRUE(eventually([&] { return sent("imageReady").size() == 1; }));
    EXPECT_EQ(sent("imageReady")[0]["serial_num"].asString(), "S-right");

    // Wrong: the file goes and only the failure line remains.
    downloadImage("S-wrong", url, sha256Of("other bytes"));
    ASSERT_TRUE(eventually(
        [&] { return LogCapture::instance().contains("fail to dowload image for serial:S-wrong channel:Stable"); }));
    EXPECT_EQ(sent("imageReady").size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(downloadFolder()), fs::directory_iterator()), 1);

    // Missing: nothing ties the bytes to the offer, so nothing is fetched.
    const size_t fetched = requestsTo("/pkg/a.bin");
    downloadImage("S-missing", url, "");
    EXPECT_TRUE(LogCapture::instance().contains("fail to dowload image for serial:S-missing"));
    EXPECT_EQ(requestsTo("/pkg/a.bin"), fetched);

    // A local file was announced already: nothing to fetch.
    downloadImage("S-local", "localUpgrade", "");
    EXPECT_TRUE(LogCapture::instance().contains("ignored for local upgrade"));

    network->shutdown();
    EXPECT_EQ(sent("imageReady").size(), 1u);
    EXPECT_EQ(requestsTo("/pkg/a.bin"), fetched);
    EXPECT_TRUE(LogCapture::instance().contains("packageUrl:<redacted>"));
    expectNoAddressLogged();
}

// Each download is a file of its own; a second one for the serial replaces the first, and the
// first file goes. Another serial's package stays.
TEST_F(UpgradeRoadTest, TwoDownloadsForOneSerialLeaveOneFile)
{
    const std::string bytes = "firmware bytes of a headset";
    const std::string url = servePackage("/pkg/a.bin", bytes);
    const auto downloadImage = [&](const std::string& serial) {
        deliver(message("downloadImage", R"({"serial_num":")" + serial +
                                             R"(","device_model":"Varen 470","channel":"Stable","packageUrl":")" +
                                             url + R"(","sha":")" + sha256Of(bytes) + R"("})"));
    };
    const auto files = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(downloadFolder())) {
            names.insert(entry.path().string());
        }
        return names;
    };

    downloadImage("S-other");
    ASSERT_TRUE(eventually([&] { return sent("imageReady").size() == 1; }));
    const std::string other = sent("imageReady")[0]["filePath"].asString();
    for (std::size_t round = 2; round <= 3; ++round) {
        downloadImage("S1");
        ASSERT_TRUE(eventually([&] { return sent("imageReady").size() == round; }));
    }
    const std::string latest = sent("imageReady")[2]["filePath"].asString();
    ASSERT_NE(latest, sent("imageReady")[1]["filePath"].asString());
    EXPECT_EQ(files(), (std::set<std::string>{other, latest}));
}

TEST_F(UpgradeRoadTest, AnUnansweredManifestRequestReleasesItsThreadAtTheBound)
{
    prepareOffer();
    {
        std::lock_guard lock(mutex);
        holding = true;
    }
    AccessoriesDeviceManager::UpgradeTimings timings;
    timings.manifestReadyDelay = kDelay;
    timings.manifestWaitBound = std::chrono::milliseconds(300);
    devices->setUpgradeTimings(timings);

    const auto start = std::chrono::steady_clock::now();
    requestSchema("S1", "Varen 470", "1-0-0-1");
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_TRUE(holdManifests.waitUntilHeld());
    EXPECT_TRUE(LogCapture::instance().contains("timed out after 300 ms", "Error"));
    ManifestInfo stored;
    EXPECT_FALSE(cache().getManifestInfo("S1", stored));

    // The late answer still lands, on a waiter that has left.
    holdManifests.open();
    EXPECT_TRUE(eventually([&] { return cache().getManifestInfo("S1", stored); }));
}

// Admin mode is written on the GUI thread: with three devices and a manifest server that does not
// answer, the change returns at once and the three manifest waits run on the core's queue.
TEST_F(UpgradeRoadTest, AdminModeChangeLeavesTheCallersThreadFreeWhileManifestsAreAwaited)
{
    for (const char* serial : {"S1", "S2", "S3"}) {
        addDevice(serial, "Varen 470", "1-0-0-1");
    }
    serveManifest(kStableQuery, multiLanguageManifest("1-0-0-2", "https://files.example/p.bin", "sha"));
    {
        std::lock_guard lock(mutex);
        holding = true;
    }
    devices->syncSchemaConfigs(true);
    EXPECT_EQ(requestsTo(kManifestPath), 0u) << "nothing was asked on the caller's thread";

    // The core's queue does the waiting; the server is silent until the gate opens.
    std::thread queue([this] { core->scheduler->drain(); });
    EXPECT_TRUE(holdManifests.waitUntilHeld());
    holdManifests.open();
    queue.join();
    ManifestInfo stored;
    for (const char* serial : {"S1", "S2", "S3"}) {
        EXPECT_TRUE(cache().getManifestInfo(serial, stored)) << serial;
    }
}

// Without a network manager nobody would ever answer: the manifest request answers at once.
TEST_F(UpgradeRoadTest, AManifestRequestWithoutNetworkManagerAnswersAtOnce)
{
    addDevice("S1", "Varen 470", "1-0-0-1");
    core->setNetworkManager(nullptr);
    AccessoriesDeviceManager::UpgradeTimings timings;
    timings.manifestWaitBound = std::chrono::hours(1); // a wait would hang the test
    devices->setUpgradeTimings(timings);
    requestSchema("S1", "Varen 470", "1-0-0-1");
    EXPECT_TRUE(LogCapture::instance().contains("network manager is not available"));
    EXPECT_TRUE(LogCapture::instance().contains("fail to download manifest serial:S1"));
}

TEST_F(UpgradeRoadTest, AnEmptyModelIsNotRequestedAndDoesNotWait)
{
    cache().addOrUpdateDevice("Varen 470", "Varen 470", "S1", "1-0-0-1", "", "", "Wired", "en_US");
    AccessoriesDeviceManager::UpgradeTimings timings;
    timings.manifestWaitBound = std::chrono::hours(1); // a wait would hang the test
    devices->setUpgradeTimings(timings);

    devices->requestDownloadManifest("S1", "", "1-0-0-1", "", "Wired", "Stable");

    EXPECT_EQ(requestsTo(kManifestPath), 0u);
    EXPECT_TRUE(LogCapture::instance().contains("no model or channel"));
}

TEST_F(UpgradeRoadTest, ARemovedDeviceGetsNoManifest)
{
    requestSchema("S-gone", "Varen 470", "1-0-0-1");
    EXPECT_TRUE(LogCapture::instance().contains("device S-gone has been removed, ignored"));
    EXPECT_EQ(requestsTo(kManifestPath), 0u);
}

struct BetaCase {
    const char* stable;
    const char* beta;
    const char* model;
    bool promoted;
};

TEST(BetaComparison, TheFirstUnequalPieceDecidesAndMissingPiecesCountAsZero)
{
    const BetaCase cases[] = {
        {"1.2.3", "1.3.0", "Varen 470", true},
        {"1.3.0", "1.3.0", "Varen 470", false},
        {"1.2.3", "1.2.9", "Varen Vistora 1080p", false}, // the third piece is not compared
        {"1.2.3.1", "1.2.9.2", "Varen Vistora 1080p", true},
        {"2.0.0", "1.0.5", "Varen 470", false}, // a larger stable piece ends the walk
        {"1.2.3", "1.3", "Varen 470", true},    // fewer beta pieces
        {"1.2.3", "1.2", "Varen 470", false},
        {"1.2", "1.2.1", "Varen 470", true},
        {"1-0-5-1", "1-0-b-2", "Varen 470", true}, // a beta piece "b" is skipped
        {"1.2.3", "1.2.10rc", "Varen 470", true},  // leading digits
        {"1.2.x", "1.2.0", "Varen 470", false},
        {"1+2|3", "1+2|4", "Varen 470", true},
        {"", "", "Varen 470", false},
        {"1.99999999999999999999999", "2.0", "Varen 470", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AccessoriesDeviceManager::isBetaPromoted(c.stable, c.beta, c.model), c.promoted)
            << c.stable << " / " << c.beta << " / " << c.model;
    }
}

TEST_F(UpgradeRoadTest, TheBetaAnswerDecidesWhetherTheStableManifestStillCounts)
{
    EXPECT_TRUE(devices->checkManifestForDevice("S1")); // no manifest stored

    prepareOffer();
    serveManifest(kBetaQuery, multiLanguageManifest("1-0-1-0", packageUrl, "beta-sha"));
    requestSchema("S1", "Varen 470", "1-0-0-1");
    ASSERT_TRUE(eventually([] { return LogCapture::instance().contains("The beta channel is promoted: 1"); }));
    EXPECT_TRUE(LogCapture::instance().contains("beta version: 1-0-1-0, stable version: 1-0-0-2"));
    EXPECT_FALSE(devices->checkManifestForDevice("S1"));

    LogCapture::instance().clear();
    serveManifest(kBetaQuery, multiLanguageManifest("1-0-0-1", packageUrl, "beta-sha"));
    requestSchema("S1", "Varen 470", "1-0-0-1");
    ASSERT_TRUE(eventually([] { return LogCapture::instance().contains("The beta channel is promoted: 0"); }));
    EXPECT_TRUE(devices->checkManifestForDevice("S1"));

    // A manifest fetched on the beta channel itself never counts as stable.
    serveManifest(kBetaQuery, multiLanguageManifest("1-0-1-0", packageUrl, "beta-sha"));
    devices->switchUpgradeChannel("S1", true);
    core->scheduler->drain();
    ManifestInfo stored;
    ASSERT_TRUE(cache().getManifestInfo("S1", stored));
    EXPECT_EQ(stored.channel, "Beta");
    EXPECT_FALSE(devices->checkManifestForDevice("S1"));
    EXPECT_EQ(settings->getSettingValue("S1:channel", nullptr), "Beta");
}

// Postponed steps on the timer manager. A paused manager shows what is pending without racing
// its delay; draining it shows that nothing more follows.

TEST_F(UpgradeRoadTest, TheBaseFamilyOfferFollowsAfterTheDelayUnderTheBaseSerial)
{
    const std::string bytes = "base firmware";
    const std::string url = servePackage("/pkg/base.bin", bytes);
    serveManifest("channel=stable&model=Varen%20280", plainManifest("Varen 280", "2-0-0-9", url, sha256Of(bytes)));
    cache().addOrUpdateDevice("Varen 280", "Varen 280", "H1", "2-0-0-1", "BASE1", "", "DECT Wireless", "en_US");
    reportUpgradeSource("H1", 2);

    timers->pause();
    requestSchema("H1", "Varen 280", "2-0-0-1");
    EXPECT_TRUE(LogCapture::instance().contains("MD: Postpone the manifestReady for 500ms"));
    EXPECT_TRUE(sent("manifestReady").empty());
    timers->resume();

    ASSERT_TRUE(eventually([&] { return sent("manifestReady").size() == 1; }));
    const auto offer = sent("manifestReady")[0];
    EXPECT_EQ(offer["serial_num"].asString(), "BASE1");
    EXPECT_EQ(offer["versionUpgradeTo"].asString(), "2-0-0-9");
    EXPECT_TRUE(LogCapture::instance().contains("MD: Postponed the manifestReady"));
    drainTimers(kDelay * 3);
    EXPECT_EQ(sent("manifestReady").size(), 1u);
}

TEST_F(UpgradeRoadTest, TwoSuccessesWithinTheDelayLeaveOneRecheck)
{
    prepareOffer();
    reportUpgradeSource("S1", 1);
    requestSchema("S1", "Varen 470", "1-0-0-1");
    ASSERT_EQ(sent("manifestReady").size(), 1u);

    timers->pause();
    reportStatus("S1", "upgradeSuccess", "", "1-0-0-1b");
    reportStatus("S1", "upgradeSuccess", "", "1-0-0-1b");
    EXPECT_EQ(LogCapture::instance().count("Postpone the manifestReady for 500ms"), 2u);
    timers->resume();

    ASSERT_TRUE(eventually([&] { return sent("manifestReady").size() == 2; }));
    drainTimers(kDelay * 3);
    EXPECT_EQ(sent("manifestReady").size(), 2u);
    EXPECT_EQ(eventCodes(), (std::vector<UpgradeEvent>{UpgradeEvent::UpgradeSuccess, UpgradeEvent::UpgradeSuccess}));
}

TEST_F(UpgradeRoadTest, TheRecheckAfterSuccessIsQuietWhenTheDeviceRunsTheNewVersion)
{
    prepareOffer();
    reportUpgradeSource("S1", 1);
    requestSchema("S1", "Varen 470", "1-0-0-1");
    ASSERT_EQ(sent("manifestReady").size(), 1u);
    auto entries = cache().getDeviceEntries();
    entries[0].version = "1-0-0-2"; // re-enumerated after the upgrade
    cache().replaceDeviceEntries(entries);

    reportStatus("S1", "upgradeSuccess");
    ASSERT_TRUE(eventually([] { return LogCapture::instance().contains("ignored, same version", "Error"); }));
    drainTimers(kDelay * 3);
    EXPECT_EQ(sent("manifestReady").size(), 1u);
}

TEST_F(UpgradeRoadTest, ARemovedDeviceRaisesItsEventOnlyWhenItsUpgradeWasNotDelayed)
{
    addDevice("S1", "Varen 470", "1-0-0-1");
    addDevice("S2", "Varen 470", "1-0-0-1");
    offerUpgrade("S1", "Varen 470", "1-0-0-1", "1-0-0-2");
    offerUpgrade("S2", "Varen 470", "1-0-0-1", "1-0-0-2");
    cache().setUpgradeDelay("S2", true);
    listener->clear();
    LogCapture::instance().clear();

    reportStatus("S1", "deviceRemoved");
    EXPECT_EQ(eventCodes(), std::vector<UpgradeEvent>{UpgradeEvent::DeviceRemoved});
    EXPECT_FALSE(LogCapture::instance().contains("TODO: report upgrade metrics for serial:S1"));

    reportStatus("S2", "deviceRemoved");
    EXPECT_EQ(eventCodes(), std::vector<UpgradeEvent>{UpgradeEvent::DeviceRemoved});
    EXPECT_TRUE(LogCapture::instance().contains(
        "TODO: report upgrade metrics for serial:S2 success:0 errorType: errorCode:0"));

    std::string model;
    std::string channel;
    std::string from;
    std::string to;
    EXPECT_FALSE(cache().getUpgradeInfo("S1", model, channel, from, to));
    EXPECT_FALSE(cache().getUpgradeInfo("S2", model, channel, from, to));
    EXPECT_TRUE(sent("manifestReady").empty());
}

TEST_F(UpgradeRoadTest, FailedResultsCarryTheirCodes)
{
    struct Row {
        const char* status;
        UpgradeEvent event;
        const char* metrics;
    };
    const Row rows[] = {
        {"upgradeInterrupted", UpgradeEvent::UpgradeInterrupted, "errorType:upgradeInterrupted errorCode:-1"},
        {"upgradeError", UpgradeEvent::UpgradeError, "errorType:upgradeError errorCode:-2"},
        {"deviceUpgrading", UpgradeEvent::DeviceUpgrading, "errorType:deviceUpgrading errorCode:-3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        listener->clear();
        reportStatus("S1", row.status);
        ASSERT_EQ(eventCodes(), std::vector<UpgradeEvent>{row.event});
        EXPECT_EQ(listener->multi()[0].record.version, "1-0-0-1");
        EXPECT_TRUE(LogCapture::instance().contains(row.metrics));
    }
    listener->clear();
    reportStatus("S1", "somethingElse");
    EXPECT_TRUE(listener->multi().empty());
}

} // namespace
