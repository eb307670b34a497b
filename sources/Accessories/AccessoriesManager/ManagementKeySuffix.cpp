#include "Accessories/AccessoriesManager/ManagementKeySuffix.h"

#include "Utilities/PolicyValues.h"

namespace management_key {

std::optional<std::string> readSuffix()
{
    auto suffix = RegistryUtils::readString(RegistryUtils::Root::LocalMachine, kPolicyKeyPath, kSuffixValueName);
    if (!suffix || suffix->empty()) {
        return std::nullopt;
    }
    return suffix;
}

} // namespace management_key
