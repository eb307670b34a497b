#pragma once

#include <cstdint>

// The names the registration keeps its state under, shared by its source files.
namespace network::kelvo_settings {

// The feature settings' source of values written for the user store.
inline constexpr int32_t kUserSource = 2;
inline constexpr const char* kDevices = "Devices";
inline constexpr const char* kRegion = "RegionInformation";
inline constexpr const char* kExtraPayload = "ExtraKelvo";
inline constexpr const char* kEtag = "FeatureToggleHash";

} // namespace network::kelvo_settings
