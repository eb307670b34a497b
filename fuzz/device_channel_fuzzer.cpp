// Device channel messages are outside input on both ends: any text through the host's decoders of
// plug-in messages and its setting-list parser, and through the plug-in's decoders of host
// messages. The JSON library's type errors and the standard conversion errors are how these
// decoders report a member of the wrong kind; their callers catch them, so they count as handled.
// A crash, a sanitizer report or a hang is a finding.
#include "Accessories/AccessoriesManager/DeviceJsonDecoders.h"
#include "Accessories/AccessoriesManager/SettingSchema.h"
#include "Utilities/RootLogger.h"
#include "settings/accessories_data_channel.h"

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

template <typename Decode>
void handled(Decode&& decode)
{
    try {
        decode();
    } catch (const Json::Exception&) {
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
}

void hostSide(const std::string& text)
{
    using namespace device_json;
    device_setting_upgrading_info info;
    device_info added;
    std::string a, b, c;
    int x = 0, y = 0;
    TextMap languages;
    std::vector<setting_record> settings;
    const auto ignore = [](auto&&...) {};
    handled([&] { decodeReportInventory(text, ignore); });
    handled([&] { decodeUpdatePrivacy(text, ignore); });
    handled([&] { decodeGetZrConfig(text, ignore); });
    handled([&] { decodeGetZrSchemaConfig(text, ignore); });
    handled([&] { decodeReportConfig(text, ignore); });
    handled([&] { decodeDownloadManifest(text, info); });
    handled([&] { decodeDownloadImage(text, info); });
    handled([&] { decodeUpgradeAvailable(text, info); });
    handled([&] { decodeDownloadStatus(text, info); });
    handled([&] { decodeUpgradeStatus(text, info); });
    handled([&] { decodeDeviceRebooting(text, info); });
    handled([&] { decodeUpdateSetting(text, ignore); });
    handled([&] { decodeLogFetchStatus(text, a, b, x); });
    handled([&] { decodeLanguageList(text, a, languages); });
    handled([&] { decodeAddDevice(text, added); });
    handled([&] { decodeRemoveDevice(text, a, b, c); });
    handled([&] { decodeFriendlyName(text, a, b, c); });
    handled([&] { decodeSetChannel(text, a, b); });
    handled([&] { decodeColorCode(text, a, b); });
    handled([&] { decodePropChange(text, a, x, y); });
    handled([&] { decodeUpgradeSource(text, a); });
    handled([&] { parseSettingSchema(text, settings); });
}

void pluginSide(const std::string& text)
{
    headset_plugin::accessories_data_channel channel;
    const auto ignore = [](auto&&...) {};
    handled([&] { channel.parse_cross_launch(text, ignore); });
    handled([&] { channel.parse_ruvo_request(text, ignore); });
    handled([&] { channel.parse_zr_schema_config_ready(text, ignore); });
    handled([&] { channel.zr_config_changed(text, ignore); });
    // The refresh answer arrives as the parsed "params" of its message.
    handled([&] {
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (reader->parse(text.data(), text.data() + text.size(), &root, &errors) && root.isObject()) {
            channel.tarsk_pheripheral_resp(root["params"], ignore);
        }
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dovra::RootLogger::instance().setLogLevel(dovra::RootLoggerLevel::Error);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    hostSide(text);
    pluginSide(text);
    return 0;
}
