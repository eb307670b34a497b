#pragma once

#include <cstdint>
#include <string>

// Where a feature toggle or setting came from. The code decides where the feature settings
// manager keeps the value and which store, if any, it is written to.
namespace FeatureSettingSource {

// Debug "/set-toggle " commands, the core's local setting writes and rows loaded from the stores:
// memory only.
constexpr int32_t Local = 1;
// "/set-toggle-local " commands, cloud service and store lifecycle records: the user store.
constexpr int32_t User = 2;
// The core framework's setting writes: the shared store.
constexpr int32_t Shared = 3;
// User preferences: the roaming store, queued.
constexpr int32_t Preference = 4;
// "/set-toggle-server " commands: the user store.
constexpr int32_t Server = 5;
// Organisation values: kept apart from the toggles, never stored.
constexpr int32_t Organisation = 8;
constexpr int32_t RoamingPreference = 9;
constexpr int32_t OrganisationPolicy = 11;

enum class Store { None, User, Shared, Roaming };

// Any code not listed above is stored in the user store.
Store storeFor(int32_t source);
bool isOrganisation(int32_t source);

} // namespace FeatureSettingSource

// One setting with its source; also the row of the key/value tables.
struct FeatureSettingEntry {
    std::string name;
    std::string value;
    int32_t source = 0;
    // The row must survive a store reset (SHOULD_PERSIST).
    bool persist = false;
    // Set only in the default record, which stands for an absent name.
    bool missing = true;
    // How often the value was read through getSettingValue.
    int32_t accessCount = 0;

    FeatureSettingEntry() = default;
    FeatureSettingEntry(std::string name_, std::string value_, int32_t source_, bool persist_);

    bool operator==(const FeatureSettingEntry&) const = default;
};
