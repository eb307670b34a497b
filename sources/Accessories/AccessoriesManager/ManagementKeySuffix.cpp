/*
 * Hands a registry value over in a holder and overwrites the string it was first read into.
 */
#include "Accessories/AccessoriesManager/ManagementKeySuffix.h"

#include "Utilities/PolicyValues.h"

namespace management_key {

dovra::zeroing_ptr<std::string> readSuffix()
{
    auto suffix = RegistryUtils::readString(RegistryUtils::Root::LocalMachine, kPolicyKeyPath, kSuffixValueName);
    if (!suffix || suffix->empty()) {
        return nullptr;
    }
    auto held = dovra::make_zeroing<std::string>(*suffix);
    // Comes after the copy, since it overwrites the very text being copied.
    dovra::secure_zero(suffix->data(), suffix->size());
    return held;
}

} // namespace management_key
