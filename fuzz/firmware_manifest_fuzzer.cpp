// The client-upgrade service's metadata document is outside input: any text, parsed as the
// response's JSON body, through the manifest extraction for single-package and multi-language
// models. A crash, a sanitizer report, an exception or a hang is a finding.
#include "Accessories/AccessoriesManager/HeadsetUpgradeManager.h"
#include "Utilities/RootLogger.h"

#include <cpprest/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dovra::RootLogger::instance().setLogLevel(dovra::RootLoggerLevel::Error);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::error_code error;
    const auto document = web::json::value::parse(text, error);
    if (error) {
        return 0;
    }
    for (const char* model : {"Varen 140", "Varen 470", "Q&L Varen 640", "Varen Vistora 4K"}) {
        ManifestInfo info;
        HeadsetUpgradeManager::extractManifestInfo(document, HeadsetUpgradeManager::normaliseModel(model), info);
        HeadsetUpgradeManager::getSchemaLocation(info.model, info.url);
    }
    return 0;
}
