/*
 * Maps source codes to stores and builds setting rows. The two source checks are separate because
 * Local has no store yet is not an organisation value.
 */
#include "Services/FeatureSettings/FeatureSettingEntry.h"

namespace FeatureSettingSource {

Store storeFor(int32_t source)
{
    switch (source) {
    case Local:
    case Organisation:
    case OrganisationPolicy:
        return Store::None;
    case Shared:
        return Store::Shared;
    case Preference:
    case RoamingPreference:
        return Store::Roaming;
    default:
        return Store::User;
    }
}

bool isOrganisation(int32_t source)
{
    return source == Organisation || source == OrganisationPolicy;
}

} // namespace FeatureSettingSource

// Clears missing, which a default-constructed entry leaves true, so an entry built from values
// counts as present.
FeatureSettingEntry::FeatureSettingEntry(std::string name_, std::string value_, int32_t source_, bool persist_)
    : name(std::move(name_)), value(std::move(value_)), source(source_), persist(persist_), missing(false)
{
}
