// Texts the feature settings parse: debug toggle commands and integer maps that organisation
// values carry ("name,number;name,number;..."). Neither may throw or crash on any input, and a
// parsed map must survive its own text form.
#include "Services/FeatureSettings/FeatureSettingsManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto manager = std::make_shared<FeatureSettingsManager>(dovra::handle<ICoreFramework>());
    const std::string input(reinterpret_cast<const char*>(data), size);

    manager->parseToggleCommand(input);

    const auto parsed = manager->parseIntegerMap(input);
    const std::string text = manager->formatIntegerMap(parsed);
    // Keys holding "," or ";" cannot come back from their text form; every other map does.
    bool plainKeys = true;
    for (const auto& [key, value] : parsed) {
        plainKeys = plainKeys && key.find_first_of(",;") == std::string::npos;
    }
    if (plainKeys && manager->parseIntegerMap(text) != parsed) {
        std::abort();
    }
    return 0;
}
