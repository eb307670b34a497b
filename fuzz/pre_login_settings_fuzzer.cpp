// Stored pre-login settings texts: reading never throws, and what was read writes back to a text
// that reads the same.
#include "Services/Adapters/OnboardingAdapter/PreLoginSettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const PreLoginSettings settings =
        deserializePreLoginSettings(std::string(reinterpret_cast<const char*>(data), size));
    if (deserializePreLoginSettings(serializePreLoginSettings(settings)) != settings) {
        std::abort();
    }
    return 0;
}
