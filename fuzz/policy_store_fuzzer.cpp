// The machine policy file: parse any text and look up the values the programs read.
#include "platform/policy_store.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto snapshot = platform::PolicySnapshot::parse(text);
    if (!snapshot) {
        return 0;
    }
    snapshot->find(platform::PolicyHive::LocalMachine, "Software\\Varen\\Varen Perivox", "DisableAutoUpgrade");
    snapshot->find(platform::PolicyHive::CurrentUser, "Software\\Varen Dovra Native", "FedRampEnabled");
    return 0;
}
