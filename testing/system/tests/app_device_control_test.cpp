// A device-control event the maker's cloud pushes over the event channel reaches the accessory: the
// shipped desktop program, signed in through its window (CloudWindow.h), with a headset on the
// simulated HID bus. The cloud offers the headset's model a settings schema with a setting an
// administrator owns, names the headset's device URL in its answer to the inventory report, and
// holds a configuration for that URL; the pushed event says the configuration changed. Read back
// from outside: the program's log, the cloud's request log and the HID reports the program wrote.

#include "CloudWindow.h"

#include "testing/hid/SimHidControlClient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace system_tests;
using testing_support::SimHidControl;

constexpr const char* kSerial = "HS-CTRL-1";
constexpr const char* kPath = "/dev/hidraw-device-control";
// The accessory's own version, offered again so that no upgrade is proposed.
constexpr const char* kVersion = "1-2-3-4";
constexpr const char* kDeviceUrl = "https://devices.maker.example/v1/peripherals/p-77";
constexpr const char* kSchemaVersion = "7-7-0-1";
// The administrator's setting of the schema: its usage id on the accessory, its default, the value
// the cloud's configuration holds when the accessory is plugged and the one it is changed to.
constexpr uint8_t kUsage = 0x35;
constexpr int kDefault = 2;
constexpr uint8_t kFirst = 4;
constexpr uint8_t kChanged = 6;

std::string configuration(uint8_t value)
{
    return R"({"deviceConfiguration": {"Audio.Sidetone": {"value": )" + std::to_string(value) + "}}}";
}

std::string schema()
{
    return std::string(R"({"productDisplayName": "Varen 461", "version": ")") + kSchemaVersion +
           R"(", "configurations": {"Audio.Sidetone": {"schema": {"type": "integer", "owner": "admin",)"
           R"( "access": "public-api", "minimum": 0, "maximum": 10, "default": )" +
           std::to_string(kDefault) + R"(, "zrp": {"dataType": "integer", "dataSize": 1, "id": )" +
           std::to_string(kUsage) + R"(}}, "renderingHints": {"displayType": "slider"}}}})";
}

class DeviceControlFromTheCloud : public SignedInAgainstTheCloud {
protected:
    void SetUp() override
    {
        testing_cloud::FirmwareRelease release;
        release.model = "Varen 461";
        release.version = kVersion;
        release.package = "firmware of the Varen 461";
        release.schema = schema();
        cloud.offerFirmware(release);
        cloud.answerReportsWith(std::string(R"({"duration": 600, "peripherals": [{"product": "Varen 461", "serial": ")") +
                                kSerial + R"(", "softwareVersion": ")" + kVersion + R"(", "url": ")" + kDeviceUrl +
                                R"(", "connectionType": "Wired", "connectionStatus": "connected"}]})");
        cloud.setDeviceConfiguration(kDeviceUrl, configuration(kFirst));
        SignedInAgainstTheCloud::SetUp();
    }
};

// The reports written to the accessory from the index `from` on.
std::vector<std::vector<uint8_t>> writtenSince(SimHidControl& bus, size_t from)
{
    const auto all = bus.writes(kPath);
    return from < all.size() ? std::vector<std::vector<uint8_t>>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end())
                             : std::vector<std::vector<uint8_t>>{};
}

// The requests for the accessory's configuration the cloud received.
std::vector<testing_cloud::LoggedRequest> configurationFetches(const MakerCloud& cloud)
{
    std::vector<testing_cloud::LoggedRequest> fetches;
    for (const auto& entry : cloud.logOf(Endpoint::DeviceControl)) {
        if (entry.method == "GET" && entry.path.rfind("/device-control/v1/configuration/", 0) == 0) {
            fetches.push_back(entry);
        }
    }
    return fetches;
}

// The setting's write: output report 0x20, set (0), the usage id and the value.
std::vector<uint8_t> settingWrite(uint8_t value)
{
    return {0x20, 0x00, kUsage, value};
}

TEST_F(DeviceControlFromTheCloud, TheConfigurationAPushedEventAnnouncesIsWrittenToTheAccessory)
{
    ASSERT_TRUE(system_tests::eventually([&] { return cloud.eventChannel().openConnections() == 1; },
                                            std::chrono::minutes(3)))
        << requestsOf(cloud);
    SimHidControl bus(run.busSocket());
    ASSERT_TRUE(bus.connected()) << "the preloaded bus never opened its control socket";
    ASSERT_TRUE(bus.waitForMonitor());
    SimHidControl::Device device = headset(kSerial);
    device.version = kVersion;
    ASSERT_EQ(bus.plug("accessory", kPath, device), "ok");
    ASSERT_TRUE(reportedConnected(run.log(), kSerial)) << testing_support::readWholeFile(run.log());

    // The plug-in takes the cloud's schema for the model, then the configuration of the device URL
    // the inventory answer named, and writes its value to the accessory.
    ASSERT_TRUE(system_tests::eventually(
        [&] { return wroteReportStartingWith(bus.writes(kPath), settingWrite(kFirst)); }, std::chrono::minutes(3)))
        << requestsOf(cloud) << testing_support::readWholeFile(run.log());
    ASSERT_TRUE(waitForLine(run.log(), {"need download schema", "refresh duration 600"}, std::chrono::minutes(3)))
        << testing_support::readWholeFile(run.log());

    // The administrator changes the configuration; the cloud says so over the event channel.
    cloud.setDeviceConfiguration(kDeviceUrl, configuration(kChanged));
    const size_t fetchedBefore = configurationFetches(cloud).size();
    const size_t before = bus.writes(kPath).size();
    cloud.pushEvent(std::string(R"({"data": {"eventType": "tovik.peripheral_configuration_changed", "deviceUrl": ")") +
                    kDeviceUrl + R"("}})");
    ASSERT_TRUE(system_tests::eventually(
        [&] { return wroteReportStartingWith(writtenSince(bus, before), settingWrite(kChanged)); },
        std::chrono::minutes(3)))
        << requestsOf(cloud) << testing_support::readWholeFile(run.log());

    // The event asked for the configuration, as the signed-in user. (How many fetches the schemas'
    // answers made before is theirs to decide: one may still be on its way when the event comes.)
    const auto fetches = configurationFetches(cloud);
    ASSERT_GT(fetches.size(), fetchedBefore) << requestsOf(cloud);
    for (const auto& fetch : fetches) {
        EXPECT_EQ(fetch.tokenHeaders, std::vector<std::string>{"Authorization"}) << fetch.path;
    }
    // The inventory reports went to the cloud and nowhere else.
    EXPECT_GE(countOf(cloud, Endpoint::DeviceManagement, "POST"), 1U) << requestsOf(cloud);
    const std::string output = expectCleanQuit(run);
    EXPECT_EQ(output.find("\"clientType\""), std::string::npos) << output;
    expectTokensOnlyInHeaders(cloud);
    EXPECT_EQ(cloud.logOf(Endpoint::EventChannel).size(), 1U) << requestsOf(cloud);
}

} // namespace
