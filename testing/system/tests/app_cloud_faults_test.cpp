// The shipped desktop program while each part of the loopback maker's cloud it reaches fails in
// turn: answered 500, a body cut half way, a hang past the program's own time-out (30 s for every
// request here) and, where the program asks for the address anew, a certificate of another
// authority. One program run per endpoint goes through the faults in turn; after each one the fault
// is lifted and the program is seen to recover: the next request goes through once, with nothing
// doubled. Throughout, the window keeps answering (its accessible tree is read from the GUI thread)
// and a setting the user moved stays moved, on the accessory and in the window.
//
// What the program does on each failure is the endpoint's own: the device-management and
// device-control answers and the firmware downloads only log theirs (the next report, event or
// accessory asks again), the event channel tries again by its back-off, and the update check the
// user started says in its box that it failed.

#include "CloudWindow.h"

#include "testing/hid/SimHidControlClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace system_tests;
using testing_cloud::Fault;
using testing_cloud::FirmwareRelease;
using testing_support::SimHidControl;

constexpr auto kLong = std::chrono::minutes(3);
constexpr const char* kManifestFailed = "Error during downloading metadata file for upgrade from microservice.";

constexpr const char* kSerial = "HS-FAULTS-1";
constexpr const char* kPath = "/dev/hidraw-faults-1";
constexpr const char* kModel = "Varen 461";
// The accessory's own version, offered again so that no upgrade is proposed.
constexpr const char* kVersion = "1-2-3-4";
constexpr const char* kDeviceUrl = "https://devices.maker.example/v1/peripherals/p-91";

// The administrator's setting the cloud's configuration holds (its usage id and first value), and
// the user's switch the test moves in the window (the accessories family's auto-answer).
constexpr uint8_t kSidetone = 0x35;
constexpr uint8_t kFirstSidetone = 4;
constexpr uint8_t kAutoAnswer = 9;
constexpr const char* kAutoAnswerName = "Auto-answer call";

// The faults a REST endpoint is put through when its address comes from the catalogue the program
// read at its sign-in: another authority's certificate there would last for the whole run.
const std::vector<Fault> kRestFaults = {Fault::ServerError, Fault::CutBody, Fault::Hang};

std::string configuration(uint8_t sidetone)
{
    return R"({"deviceConfiguration": {"Audio.Sidetone": {"value": )" + std::to_string(sidetone) + "}}}";
}

// The model's settings: the administrator's sidetone and the user's auto-answer switch.
std::string schema()
{
    return R"({"productDisplayName": "Varen 461", "version": "7-7-0-2", "configurations": {
      "Audio.Sidetone": {"schema": {"type": "integer", "owner": "admin", "access": "public-api", "minimum": 0,
                                    "maximum": 10, "default": 2,
                                    "zrp": {"dataType": "integer", "dataSize": 1, "id": 53}},
                         "renderingHints": {"displayType": "slider"}},
      "General.Call.Answer": {"schema": {"type": "boolean", "owner": "user", "default": false,
                                         "zrp": {"dataType": "boolean", "dataSize": 1, "id": 9}},
                              "renderingHints": {"displayType": "switch", "pushEvent": true}}}})";
}

// The v2 setting write: output report 0x20, set (0), the usage id and the value.
std::vector<uint8_t> settingWrite(uint8_t usage, uint8_t value)
{
    return {0x20, 0x00, usage, value};
}

// The value of the last write of `usage` among reports, if any.
std::optional<uint8_t> lastWriteOf(const std::vector<std::vector<uint8_t>>& reports, uint8_t usage)
{
    std::optional<uint8_t> last;
    for (const auto& report : reports) {
        if (report.size() >= 4 && report[0] == 0x20 && report[1] == 0x00 && report[2] == usage) {
            last = report[3];
        }
    }
    return last;
}

// Requests whose path starts with `prefix` among the endpoint's.
size_t requestsTo(const MakerCloud& cloud, Endpoint endpoint, const std::string& prefix)
{
    const auto entries = cloud.logOf(endpoint);
    return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [&](const auto& entry) {
        return entry.path.rfind(prefix, 0) == 0;
    }));
}

// The inventory reports the cloud received, for a failing test's message.
std::string reportsOf(const MakerCloud& cloud)
{
    std::string text;
    for (const auto& request : cloud.received()) {
        if (request.method == "POST" && request.path.rfind("/device-management/", 0) == 0) {
            text += request.body.substr(0, 600) + "\n";
        }
    }
    return text;
}

// Bodies of the requests the cloud received that hold every one of parts.
size_t bodiesWith(const MakerCloud& cloud, std::initializer_list<std::string> parts)
{
    const auto received = cloud.received();
    return static_cast<size_t>(std::count_if(received.begin(), received.end(), [&](const auto& request) {
        return std::all_of(parts.begin(), parts.end(),
                           [&](const std::string& part) { return request.body.find(part) != std::string::npos; });
    }));
}

// The signed-in window with a headset plugged whose model the cloud gives a settings schema and
// whose device URL it holds a configuration for; the headset's settings page is open and the user
// has switched auto-answer on.
class SignedInWithASettingMoved : public SignedInAgainstTheCloud {
protected:
    void SetUp() override
    {
        cloud.offerFirmware({kModel, kVersion, "firmware of the Varen 461", true, schema()});
        cloud.answerReportsWith(std::string(R"({"duration": 600, "peripherals": [{"product": "Varen 461", "serial": ")") +
                                kSerial + R"(", "softwareVersion": ")" + kVersion + R"(", "url": ")" + kDeviceUrl +
                                R"(", "connectionType": "Wired", "connectionStatus": "connected"}]})");
        cloud.setDeviceConfiguration(kDeviceUrl, configuration(kFirstSidetone));
        for (const Endpoint endpoint : impostorFromTheStart) {
            cloud.fail(endpoint, Fault::WrongCertificate);
        }
        SignedInAgainstTheCloud::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        if (reachable(Endpoint::EventChannel)) {
            ASSERT_TRUE(system_tests::eventually([&] { return cloud.eventChannel().openConnections() == 1; }, kLong))
                << requestsOf(cloud);
        }

        bus = std::make_unique<SimHidControl>(run.busSocket());
        ASSERT_TRUE(bus->connected()) << "the preloaded bus never opened its control socket";
        ASSERT_TRUE(bus->waitForMonitor());
        SimHidControl::Device device = headset(kSerial);
        device.version = kVersion;
        ASSERT_EQ(bus->plug("accessory", kPath, device), "ok");
        ASSERT_TRUE(reportedConnected(run.log(), kSerial)) << dump();
        // The accessory lists the two settings among its capabilities.
        ASSERT_EQ(bus->sendInput(kPath, {0x21, 0x03, 0x01, 1, 1, 2, kAutoAnswer, kSidetone}), "ok");
        // The cloud's configuration for the device reached the accessory.
        if (reachable(Endpoint::DeviceControl)) {
            ASSERT_TRUE(system_tests::eventually([&] { return sidetoneOnTheAccessory() == kFirstSidetone; }, kLong))
                << dump();
        }

        // The user opens the headset and switches auto-answer on.
        auto& tree = run.tree();
        const auto isCard = [](const AccessibleElement& e) {
            return e.role == kButton && e.name == kModel && e.description == "Connected";
        };
        const auto card = tree.waitWhere(isCard, kLong);
        ASSERT_TRUE(card) << dump();
        ASSERT_TRUE(run.click(*card));
        ASSERT_TRUE(tree.waitFor("frame", "Advanced Settings")) << dump();
        ASSERT_TRUE(system_tests::eventually([&] { return !tree.findWhere(isCard); }, std::chrono::minutes(2)))
            << dump();
        ASSERT_TRUE(run.showSettingsGroup("General")) << dump();
        const auto autoAnswer = tree.waitFor("check box", kAutoAnswerName, kLong);
        ASSERT_TRUE(autoAnswer) << dump();
        ASSERT_TRUE(run.waitForState("check box", kAutoAnswerName, AccessibleState::Checked, false)) << dump();
        ASSERT_TRUE(run.click(*autoAnswer));
        ASSERT_TRUE(system_tests::eventually(
            [&] { return wroteReportStartingWith(bus->writes(kPath), settingWrite(kAutoAnswer, 1)); }, kLong))
            << dump();
        ASSERT_TRUE(run.waitForState("check box", kAutoAnswerName, AccessibleState::Checked, true)) << dump();
        movedAt = bus->writes(kPath).size();
    }

    std::optional<uint8_t> sidetoneOnTheAccessory() { return lastWriteOf(bus->writes(kPath), kSidetone); }

    bool reachable(Endpoint endpoint) const
    {
        return std::find(impostorFromTheStart.begin(), impostorFromTheStart.end(), endpoint) ==
               impostorFromTheStart.end();
    }

    // The user's switch is still on, in the window and on the accessory, and the accessory holds
    // the administrator's value the cloud last delivered. The window answering the screen reader
    // is the window's GUI thread answering.
    void expectSettingsKept(std::optional<uint8_t> sidetone)
    {
        EXPECT_TRUE(run.waitForState("check box", kAutoAnswerName, AccessibleState::Checked, true)) << dump();
        const auto all = bus->writes(kPath);
        const std::vector<std::vector<uint8_t>> since(all.begin() + static_cast<std::ptrdiff_t>(movedAt), all.end());
        EXPECT_FALSE(wroteReportStartingWith(since, settingWrite(kAutoAnswer, 0))) << "the user's setting was undone";
        if (sidetone) {
            EXPECT_EQ(sidetoneOnTheAccessory(), sidetone);
        }
    }

    // The program's log from `from` characters on.
    std::string logSince(size_t from) { return testing_support::readFileFrom(run.log(), from); }
    size_t logSize() { return testing_support::fileSize(run.log()); }

    std::string dump()
    {
        return run.tree().describe() + "\n" + requestsOf(cloud) + "\n" + testing_support::readWholeFile(run.log());
    }

    // Endpoints the cloud's catalogue and registration name on an impostor (a certificate of
    // another authority) from the sign-in on.
    std::vector<Endpoint> impostorFromTheStart;
    std::unique_ptr<SimHidControl> bus;
    size_t movedAt = 0;
};

// Configuration fetches the cloud received.
size_t configurationFetches(const MakerCloud& cloud)
{
    return requestsTo(cloud, Endpoint::DeviceControl, "/device-control/v1/configuration/");
}

void pushConfigurationChanged(MakerCloud& cloud)
{
    cloud.pushEvent(std::string(R"({"data": {"eventType": "tovik.peripheral_configuration_changed", "deviceUrl": ")") +
                    kDeviceUrl + R"("}})");
}

// One suite (one process, one entry in CTest) for each endpoint, so that they run side by side.
class DeviceControlFailing : public SignedInWithASettingMoved {};
class DeviceManagementFailing : public SignedInWithASettingMoved {};
class EventChannelFailing : public SignedInWithASettingMoved {};

TEST_F(DeviceControlFailing, AFailedConfigurationFetchKeepsTheSettingsAndTheNextEventDeliversTheConfiguration)
{
    uint8_t delivered = kFirstSidetone;
    uint8_t next = 5;
    for (const Fault fault : kRestFaults) {
        SCOPED_TRACE(testing_cloud::nameOf(fault));
        const size_t from = logSize();
        const size_t fetched = configurationFetches(cloud);
        cloud.fail(Endpoint::DeviceControl, fault);
        cloud.setDeviceConfiguration(kDeviceUrl, configuration(next));
        pushConfigurationChanged(cloud);
        ASSERT_TRUE(system_tests::eventually([&] { return configurationFetches(cloud) == fetched + 1; }, kLong))
            << dump();
        ASSERT_TRUE(system_tests::eventually(
            [&] { return countLines(logSince(from), "failed to fetch device config") == 1; }, kLong))
            << dump();
        expectSettingsKept(delivered);

        // Lifted: the next event fetches the configuration once, and it reaches the accessory.
        cloud.fail(Endpoint::DeviceControl, Fault::None);
        pushConfigurationChanged(cloud);
        ASSERT_TRUE(system_tests::eventually([&] { return sidetoneOnTheAccessory() == next; }, kLong)) << dump();
        EXPECT_EQ(configurationFetches(cloud), fetched + 2) << requestsOf(cloud);
        delivered = next++;
        expectSettingsKept(delivered);
    }
    expectCleanQuit(run);
    expectTokensOnlyInHeaders(cloud);
}

// Each report lists the accessories connected at the time.
TEST_F(DeviceManagementFailing, AFailedInventoryReportIsLoggedOnceAndTheNextReportIsTaken)
{
    int index = 2;
    for (const Fault fault : kRestFaults) {
        SCOPED_TRACE(testing_cloud::nameOf(fault));
        const std::string serial = "HS-FAULTS-" + std::to_string(index);
        const std::string path = "/dev/hidraw-faults-" + std::to_string(index++);
        const std::string listed = "\"serial\":\"" + serial + "\"";
        const size_t from = logSize();
        cloud.fail(Endpoint::DeviceManagement, fault);
        // A second accessory comes: the report that lists it fails, and is not sent again.
        ASSERT_EQ(bus->plug("accessory", path, headset(serial)), "ok");
        ASSERT_TRUE(reportedConnected(run.log(), serial)) << dump();
        ASSERT_TRUE(system_tests::eventually(
            [&] { return countLines(logSince(from), "Error as post headset inventory:") == 1; }, kLong))
            << dump();
        EXPECT_EQ(bodiesWith(cloud, {listed}), 1U) << reportsOf(cloud);
        expectSettingsKept(kFirstSidetone);

        // Lifted: the report of the accessory's going is taken, once.
        cloud.fail(Endpoint::DeviceManagement, Fault::None);
        const size_t reports = countOf(cloud, Endpoint::DeviceManagement, "POST");
        ASSERT_EQ(bus->unplug(path), "ok");
        ASSERT_TRUE(system_tests::eventually(
            [&] { return countLines(logSince(from), "Succeed in posting headset inventory") == 1; }, kLong))
            << dump();
        EXPECT_EQ(countOf(cloud, Endpoint::DeviceManagement, "POST"), reports + 1) << reportsOf(cloud);
        EXPECT_EQ(bodiesWith(cloud, {listed}), 1U) << reportsOf(cloud);
        EXPECT_EQ(countLines(logSince(from), "Error as post headset inventory:"), 1U);
        expectSettingsKept(kFirstSidetone);
    }
    expectCleanQuit(run);
    expectTokensOnlyInHeaders(cloud);
}

TEST_F(EventChannelFailing, AFailingEventChannelIsTriedAgainByItsBackOffAndReopensOnceTheFaultIsLifted)
{
    constexpr const char* kConnected = "Quorel has been successfully connected.";
    constexpr const char* kSleep = "About to sleep now this much before reconnecting: ";
    uint8_t delivered = kFirstSidetone;
    uint8_t next = 5;
    for (const Fault fault : {Fault::ServerError, Fault::Hang}) {
        SCOPED_TRACE(testing_cloud::nameOf(fault));
        const size_t from = logSize();
        const size_t upgrades = cloud.logOf(Endpoint::EventChannel).size();
        const size_t opened = cloud.eventChannel().connectionsOpened();
        cloud.fail(Endpoint::EventChannel, fault);
        cloud.dropEventChannels();
        ASSERT_TRUE(system_tests::eventually(
            [&] { return countLines(logSince(from), "Quorel connection lost") == 1; }, kLong))
            << dump();
        // A try reached the cloud and failed: the back-off waits again before the next one.
        ASSERT_TRUE(system_tests::eventually(
            [&] { return cloud.logOf(Endpoint::EventChannel).size() > upgrades && countLines(logSince(from), kSleep) >= 2; },
            kLong))
            << dump();
        expectSettingsKept(delivered);

        // Lifted: one channel opens, by the back-off's next try, and carries events again. (The
        // upgrade a hang held is answered once lifted, to a client that gave up on it long before:
        // the server counts it among those it opened.)
        cloud.fail(Endpoint::EventChannel, Fault::None);
        ASSERT_TRUE(system_tests::eventually(
            [&] {
                return cloud.eventChannel().connectionsOpened() > opened &&
                       cloud.eventChannel().openConnections() == 1 && countLines(logSince(from), kConnected) == 1;
            },
            kLong))
            << dump();
        // One try from each phase in turn, each reaching the cloud once, with a wait before each.
        const std::string during = logSince(from);
        const size_t tries = countLines(during, "Attempting to reconnect. Phase: ");
        EXPECT_GE(tries, 2U) << during;
        for (size_t phase = 1; phase <= tries; ++phase) {
            EXPECT_EQ(countLines(during, "Attempting to reconnect. Phase: " + std::to_string(phase)), 1U) << phase;
        }
        EXPECT_EQ(countLines(during, kSleep), tries) << during;
        EXPECT_EQ(cloud.logOf(Endpoint::EventChannel).size(), upgrades + tries) << requestsOf(cloud);
        cloud.setDeviceConfiguration(kDeviceUrl, configuration(next));
        pushConfigurationChanged(cloud);
        ASSERT_TRUE(system_tests::eventually([&] { return sidetoneOnTheAccessory() == next; }, kLong)) << dump();
        delivered = next++;
        expectSettingsKept(delivered);
    }
    expectCleanQuit(run);
    for (const auto& entry : cloud.logOf(Endpoint::EventChannel)) {
        EXPECT_FALSE(entry.tokenInUrl);
    }
}

// The catalogue the program reads at its sign-in names the device-control service, and the
// registration the event channel, at the addresses they are reached at for the whole run: another
// authority's certificate there is met from the start, and lifting it changes nothing before the
// program asks for those addresses again (a new sign-in or start).
class SignedInWithImpostors : public SignedInWithASettingMoved {
protected:
    SignedInWithImpostors() { impostorFromTheStart = {Endpoint::DeviceControl, Endpoint::EventChannel}; }
};

TEST_F(SignedInWithImpostors, TheirCertificatesAreRefusedNothingReachesThemAndTheSettingsStay)
{
    // The configuration fetch after the inventory's answer is refused at the handshake.
    ASSERT_TRUE(waitForLine(run.log(), {"failed to fetch device config"}, kLong)) << dump();
    // So is the channel's first try; a channel whose certificate was refused is not tried again
    // until something else asks for a connection (a network change, a resume, a sign-in).
    ASSERT_TRUE(waitForLine(run.log(), {"Failed to create Quorel connection", "did cert pinning fail: true"}, kLong))
        << dump();
    ASSERT_TRUE(waitForLine(run.log(), {"Quorel connection lost: ", "avoid reconnect: true"}, kLong)) << dump();
    expectSettingsKept(std::nullopt);

    // The user's next change still goes to the accessory, and the window shows it.
    const auto autoAnswer = run.tree().find("check box", kAutoAnswerName);
    ASSERT_TRUE(autoAnswer) << dump();
    ASSERT_TRUE(run.click(*autoAnswer));
    ASSERT_TRUE(run.waitForState("check box", kAutoAnswerName, AccessibleState::Checked, false)) << dump();
    EXPECT_TRUE(wroteReportStartingWith(bus->writes(kPath), settingWrite(kAutoAnswer, 0))) << dump();

    EXPECT_EQ(linesWith(run.log(), "Attempting to reconnect. Phase: "), 0U) << dump();
    EXPECT_EQ(cloud.eventChannel().connectionsOpened(), 0U);
    for (const auto& entry : cloud.log()) {
        EXPECT_FALSE(entry.atImpostor) << "a request went on past a refused certificate: " << entry.path;
    }
    expectCleanQuit(run);
}

// The firmware road needs no account: these runs go on without one ("Skip").
class WindowWithoutAnAccount : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(run.failure(), "");
        ASSERT_TRUE(run.click(kButton, "Skip")) << dump();
        ASSERT_TRUE(run.tree().waitFor(kButton, "Accessories", kLong)) << dump();
    }

    std::string dump()
    {
        return run.tree().describe() + "\n" + requestsOf(cloud) + "\n" + testing_support::readWholeFile(run.log());
    }

    MakerCloud cloud;
    WindowRun run{true, pointedAt(cloud)};
};

// An accessory of the newer line that flashes in place, older than the release the cloud offers.
constexpr uint16_t kUpgradableProduct = 60;
constexpr const char* kUpgradableModel = "Varen 462";
constexpr const char* kOldVersion = "1-0-0-10";
constexpr const char* kNewVersion = "1-0-2-17";

class FirmwareRoadFailing : public WindowWithoutAnAccount {
protected:
    void plugOld(const std::string& serial, const std::string& path)
    {
        SimHidControl::Device device = headset(serial);
        device.productId = kUpgradableProduct;
        device.product = kUpgradableModel;
        device.version = kOldVersion;
        device.imageSize = image.size();
        ASSERT_EQ(bus.plug("accessory", path, device), "ok");
        ASSERT_TRUE(reportedConnected(run.log(), serial)) << dump();
    }

    size_t imageFetches() const { return requestsTo(cloud, Endpoint::FirmwarePackage, "/packages/") - schemaFetches(); }
    size_t schemaFetches() const
    {
        const auto entries = cloud.logOf(Endpoint::FirmwarePackage);
        return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [](const auto& entry) {
            return entry.path.size() > 11 && entry.path.compare(entry.path.size() - 11, 11, "schema.json") == 0;
        }));
    }

    void failInTurnThenUpgrade(Endpoint endpoint);

    SimHidControl bus{run.busSocket()};
    const std::string image = firmwareImageOf(kNewVersion);
};

// Each accessory plugged while `endpoint` fails in one of the ways in turn is offered nothing;
// once lifted, the next one is offered its upgrade and takes it.
void FirmwareRoadFailing::failInTurnThenUpgrade(Endpoint endpoint)
{
    cloud.offerFirmware(FirmwareRelease{kUpgradableModel, kNewVersion, image, true, {}});
    ASSERT_TRUE(bus.connected()) << "the preloaded bus never opened its control socket";
    ASSERT_TRUE(bus.waitForMonitor());
    auto& tree = run.tree();
    int index = 1;
    for (const Fault fault : {Fault::ServerError, Fault::CutBody, Fault::Hang, Fault::WrongCertificate}) {
        SCOPED_TRACE(testing_cloud::nameOf(fault));
        const std::string serial = "HS-FW-FAULT-" + std::to_string(index);
        const std::string path = "/dev/hidraw-fw-fault-" + std::to_string(index++);
        const size_t manifestsFailed = linesWith(run.log(), kManifestFailed);
        const size_t manifests = cloud.logOf(Endpoint::FirmwareManifest).size();
        const size_t images = imageFetches();
        cloud.fail(endpoint, fault);
        // The manifests' host is read from the policy file at each request.
        cloud.writePolicy(run.folder());
        plugOld(serial, path);
        if (endpoint == Endpoint::FirmwareManifest) {
            // The stable and the beta manifest both fail.
            ASSERT_TRUE(system_tests::eventually(
                [&] { return linesWith(run.log(), kManifestFailed) == manifestsFailed + 2; }, kLong))
                << dump();
            EXPECT_EQ(imageFetches(), images) << requestsOf(cloud);
        } else {
            ASSERT_TRUE(waitForLine(run.log(), {"fail to dowload image for serial:" + serial}, kLong)) << dump();
            EXPECT_EQ(cloud.logOf(Endpoint::FirmwareManifest).size(), manifests + 2) << requestsOf(cloud);
            // A download that timed out is tried once more, as downloads do after a transport
            // failure; a refused certificate never reaches a server.
            const size_t tries = fault == Fault::Hang ? 2 : fault == Fault::WrongCertificate ? 0 : 1;
            EXPECT_EQ(imageFetches(), images + tries) << requestsOf(cloud);
        }
        // The window answers and offers nothing; nothing went to the accessory.
        EXPECT_TRUE(tree.waitFor(kButton, kUpgradableModel, kLong)) << dump();
        EXPECT_FALSE(tree.find("dialog", "Firmware Update")) << dump();
        EXPECT_EQ(imageTransferReports(bus.writes(path)), 0U);
        EXPECT_EQ(bus.reportedVersion(path), std::optional<std::string>(kOldVersion));
        for (const auto& entry : cloud.log()) {
            EXPECT_FALSE(entry.atImpostor) << "a request went on past a refused certificate: " << entry.path;
        }
        ASSERT_EQ(bus.unplug(path), "ok");
        cloud.fail(endpoint, Fault::None);
        cloud.writePolicy(run.folder());
    }

    // Lifted: the next accessory is offered its upgrade, with one fetch of the image, and takes it.
    const size_t images = imageFetches();
    const std::string path = "/dev/hidraw-fw-fault-last";
    plugOld("HS-FW-FAULT-LAST", path);
    ASSERT_TRUE(tree.waitFor("dialog", "Firmware Update", kLong)) << dump();
    ASSERT_TRUE(run.click(kButton, "Update")) << dump();
    ASSERT_TRUE(tree.waitFor("progress bar", "100%", kLong)) << dump();
    ASSERT_EQ(bus.sendInput(path, {0x07, 0x04, 0x01, 0x00}), "ok");
    ASSERT_TRUE(tree.waitFor("label", "Accessory is updated.", kLong)) << dump();
    EXPECT_EQ(bus.reportedVersion(path), std::optional<std::string>(kNewVersion));
    EXPECT_EQ(imageFetches(), images + 1) << requestsOf(cloud);
    expectCleanQuit(run);
}

class FirmwareManifestFailing : public FirmwareRoadFailing {};
class FirmwarePackageFailing : public FirmwareRoadFailing {};

TEST_F(FirmwareManifestFailing, TheAccessoryIsOfferedNothingAndTheNextOneIsOfferedItsUpgradeOnceLifted)
{
    failInTurnThenUpgrade(Endpoint::FirmwareManifest);
}

TEST_F(FirmwarePackageFailing, TheAccessoryIsOfferedNothingAndTheNextOneIsOfferedItsUpgradeOnceLifted)
{
    failInTurnThenUpgrade(Endpoint::FirmwarePackage);
}

class UpdateCheckFailing : public WindowWithoutAnAccount {};

TEST_F(UpdateCheckFailing, AFailedUpdateCheckSaysSoInItsBoxAndTheNextCheckFindsTheUpdate)
{
    auto& tree = run.tree();
    ASSERT_TRUE(run.click(kButton, "About")) << dump();
    // The program's own check at its start, which finds nothing (the cloud offers no update yet)
    // and says nothing.
    ASSERT_TRUE(system_tests::eventually([&] { return cloud.logOf(Endpoint::UpdateCheck).size() == 1; }, kLong))
        << dump();
    size_t checks = 1;
    for (const Fault fault : {Fault::ServerError, Fault::CutBody, Fault::Hang, Fault::WrongCertificate}) {
        SCOPED_TRACE(testing_cloud::nameOf(fault));
        cloud.fail(Endpoint::UpdateCheck, fault);
        // The update check's host is the client-upgrade host of the policy file, read at each check.
        cloud.fail(Endpoint::FirmwareManifest, fault == Fault::WrongCertificate ? fault : Fault::None);
        cloud.writePolicy(run.folder());
        ASSERT_TRUE(run.click(kButton, "Check for updates")) << dump();
        ASSERT_TRUE(tree.waitFor("label", "Unable to check for updates", kLong)) << dump();
        EXPECT_TRUE(tree.find("label", "Check your connection and try again later.")) << dump();
        checks += fault == Fault::WrongCertificate ? 0 : 1;
        EXPECT_EQ(cloud.logOf(Endpoint::UpdateCheck).size(), checks) << requestsOf(cloud);
        // The box's own Close button (the window's comes first).
        const auto all = tree.showing();
        const auto close = std::find_if(all.rbegin(), all.rend(),
                                        [](const AccessibleElement& e) { return e.role == kButton && e.name == "Close"; });
        ASSERT_TRUE(close != all.rend() && run.click(*close)) << dump();
        ASSERT_TRUE(tree.waitUntilGone("label", "Unable to check for updates")) << dump();
        cloud.fail(Endpoint::UpdateCheck, Fault::None);
        cloud.fail(Endpoint::FirmwareManifest, Fault::None);
        cloud.writePolicy(run.folder());
    }
    cloud.offerProgramUpdate("99.0.0.1");
    ASSERT_TRUE(run.click(kButton, "Check for updates")) << dump();
    ASSERT_TRUE(tree.waitFor("label", "Update available", kLong)) << dump();
    EXPECT_FALSE(tree.find("label", "Unable to check for updates")) << dump();
    EXPECT_EQ(cloud.logOf(Endpoint::UpdateCheck).size(), checks + 1) << requestsOf(cloud);
    for (const auto& entry : cloud.log()) {
        EXPECT_FALSE(entry.atImpostor) << entry.path;
    }
    expectCleanQuit(run);
}

} // namespace
