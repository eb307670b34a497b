#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The user's pre-login audio and video start choices, kept as opaque texts and coded as one flat
// JSON object keyed by the setting's name.
enum class PreLoginSettingType : int32_t {
    Unknown = 0, // never written or read
    UseLastAudioVideo = 1,
    DefaultStartVideo = 2,
    DefaultStartAudio = 3,
};

namespace Onboarding {
inline constexpr std::array<PreLoginSettingType, 4> PreLoginSettingTypes = {
    PreLoginSettingType::Unknown, PreLoginSettingType::UseLastAudioVideo, PreLoginSettingType::DefaultStartVideo,
    PreLoginSettingType::DefaultStartAudio};
} // namespace Onboarding

using PreLoginSettings = std::vector<std::pair<PreLoginSettingType, std::string>>;

// The JSON key; empty for a number without a name.
std::string toString(PreLoginSettingType type);

// A later pair of a type replaces an earlier one; Unknown pairs are left out.
std::string serializePreLoginSettings(const PreLoginSettings& settings);
// The named, non-empty string members in type order; text that is not JSON gives none (and two
// Error lines), never an exception.
PreLoginSettings deserializePreLoginSettings(const std::string& text);
