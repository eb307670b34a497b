// What the program fetches to offer an accessory's settings, fetched by its own configuration
// manager as the program wires it, from the loopback maker's cloud: the configuration an
// administrator set for a device (named by the device's URL) and the settings schema that lies
// beside a firmware package the manifest names.

#include "CloudProgramRig.h"

#include "Accessories/AccessoriesManager/AccessoriesConfigManager.h"
#include "Accessories/AccessoriesManager/HeadsetUpgradeManager.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace {

using namespace cloud_testing;

struct ConfigAnswer {
    int32_t status = 0;
    web::json::value body;
};

class DeviceSettingsFromTheCloud : public CloudProgram {
protected:
    void SetUp() override
    {
        startProgram();
        configs = std::make_shared<AccessoriesConfigManager>(core());
        signIn();
        std::promise<bool> catalogued;
        hub->refreshServiceCatalog(cloud->account().email,
                                   [&catalogued](const web::json::value&, const dovra::Result& result) {
                                       catalogued.set_value(result.isSuccess());
                                   });
        ASSERT_TRUE(catalogued.get_future().get());
    }

    dovra::handle<ICoreFramework> core() { return std::static_pointer_cast<ICoreFramework>(run->core); }

    ConfigAnswer configurationOf(const std::string& deviceUrl)
    {
        std::promise<ConfigAnswer> answered;
        configs->getConfig(deviceUrl, [&answered](int32_t status, const web::json::value& body) {
            answered.set_value({status, body});
        });
        return answered.get_future().get();
    }

    std::shared_ptr<AccessoriesConfigManager> configs;
};

TEST_F(DeviceSettingsFromTheCloud, EachDeviceGetsTheConfigurationSetForItsUrl)
{
    const std::string configured = "https://devices.example/v1/devices/headset/HS-1?org=7&x=y";
    cloud->setDeviceConfiguration(configured, R"({"deviceConfiguration": {"Audio.Sidetone": {"value": false}}})");

    const ConfigAnswer mine = configurationOf(configured);
    EXPECT_EQ(mine.status, 200);
    EXPECT_EQ(mine.body, web::json::value::parse(R"({"deviceConfiguration": {"Audio.Sidetone": {"value": false}}})"));
    // The cloud answers another device's URL with 404, which the program's configuration manager
    // takes as no answer at all, so it is not asked here.

    const auto requests = cloud->logOf(Endpoint::DeviceControl);
    ASSERT_EQ(requests.size(), 1u);
    // The device URL travels in base64url (its "/", "?", "&" and "=" never reach the path as they are).
    EXPECT_EQ(requests[0].path.find_first_of("?&=+"), std::string::npos) << requests[0].path;
    EXPECT_EQ(requests[0].path, "/device-control/v1/configuration/" +
                                    AccessoriesConfigManager::configurationPath(configured).substr(
                                        std::string("/configuration/").size()));
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_FALSE(request.tokenInUrl);
    }
}

TEST_F(DeviceSettingsFromTheCloud, TheSchemaBesideTheOfferedPackageIsDownloadedForTheModel)
{
    const std::string schema = R"({"productDisplayName": "Varen 461/462", "version": "9",
        "configurations": {"Audio.Sidetone": {"schema": {"type": "boolean", "default": true}}}})";
    cloud->offerFirmware({"Varen 461", "1-2-3-4", std::string(1000, 'p'), true, schema});
    auto upgrades = std::make_shared<HeadsetUpgradeManager>(core(), configs);
    const auto schemaOf = [&](const std::string& model) {
        std::promise<ManifestInfo> manifest;
        upgrades->downloadManifest(model, "Stable",
                                   [&manifest](FirmwareUpgradeCallbackErrorCode, const ManifestInfo& info,
                                               const dovra::Result&) { manifest.set_value(info); });
        const ManifestInfo info = manifest.get_future().get();
        std::promise<std::string> answered;
        configs->getSchemaFromUrl(model, info.schemaUrl,
                                  [&answered](int32_t, const std::string& text) { answered.set_value(text); });
        return answered.get_future().get();
    };

    // Named after the device's model, otherwise as the cloud serves it.
    auto expected = web::json::value::parse(schema);
    expected["productDisplayName"] = web::json::value::string("Varen 461");
    EXPECT_EQ(web::json::value::parse(schemaOf("Varen 461")), expected);

    const auto packages = cloud->logOf(Endpoint::FirmwarePackage);
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_NE(packages[0].path.find("schema.json"), std::string::npos) << packages[0].path;
}

} // namespace
