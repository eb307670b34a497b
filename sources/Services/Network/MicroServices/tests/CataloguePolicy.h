/*
 * Writes the given values as string entries of one machine registry key into a JSON file and
 * installs a loader for that file in RegistryUtils::policyStore. The store is shared and the
 * destructor resets it whichever instance filled it, so two instances must not overlap. An
 * instance has to be built before the catalogue that should read its hosts.
 */
#pragma once

#include "Utilities/PolicyValues.h"
#include "platform/policy_store.h"

#include "testing/TempDataFolder.h"

#include <cpprest/json.h>

#include <map>
#include <string>

namespace catalogue_testing {

// The machine policy file with the catalogue's default hosts, read by every catalogue made while
// it lives.
class CataloguePolicy {
public:
    explicit CataloguePolicy(const std::map<std::string, std::string>& values)
    {
        web::json::value key = web::json::value::object();
        for (const auto& [name, value] : values) {
            web::json::value entry = web::json::value::object();
            entry["type"] = web::json::value::string("REG_SZ");
            entry["value"] = web::json::value::string(value);
            key[name] = entry;
        }
        web::json::value root = web::json::value::object();
        // A value such as OrvelUrl ends up under this key as an object with "type" REG_SZ and
        // "value" holding the URL.
        root["HKEY_LOCAL_MACHINE"][R"(Software\Varen\Varen Perivox)"] = key;
        const auto file = mFolder.writeFile("policy.json", root.serialize());
        // The loader keeps its own copy of the path, because the local goes away with the
        // constructor.
        RegistryUtils::policyStore.set(
            [file] { return platform::PolicyStore(file, platform::PolicyStore::Ownership::TrustAnyOwner); });
    }
    ~CataloguePolicy() { RegistryUtils::policyStore.reset(); }
    // A copy would reset the shared store a second time when destroyed.
    CataloguePolicy(const CataloguePolicy&) = delete;
    CataloguePolicy& operator=(const CataloguePolicy&) = delete;

    // All seven defaults on hosts of the maker's cloud.
    static std::map<std::string, std::string> makerHosts()
    {
        return {{"QuorelUrl", "https://quorel.maker.example"}, {"AdminApiUrl", "https://admin.maker.example"},
                {"MetricsUrl", "https://metrics.maker.example"}, {"ClientUpgradeUrl", "https://upgrade.maker.example"},
                {"TollexUrl", "https://broker.maker.example"},   {"IdentityUrl", "https://identity.maker.example"},
                {"OrvelUrl", "https://orvel.maker.example"}};
    }

private:
    testing_support::TempDataFolder mFolder{"catalogue-policy"};
};

} // namespace catalogue_testing
