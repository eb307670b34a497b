#pragma once

// Pure presentation rules of the multi-device upgrade windows.

#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/AccessoriesMultiUpgradeRecords.h"

#include <cstdint>
#include <string>
#include <vector>

class IResourceLoader;

namespace holmar::viewModels::multiUpgrade {

// A picture stem for the model in that colour; "accessory-multiple-avatar@1x" for unknown models.
std::string getAccessoryImage(const std::string& model, const std::string& color);
// "Varen 461 MS" reads "Varen Headset 461 MS"; other names stay as they are.
std::string getAccessoryDisplayName(const std::string& model);
// "A", "A and B", "A, B, and C" in the current language.
std::string joinNames(const std::vector<std::string>& names, IResourceLoader& texts);
// Whole minutes above 60 seconds left, seconds from 60 down.
std::string timeLeftText(int32_t secondsLeft, IResourceLoader& texts);
// A camera reboots with its own text: named "Camera" or one of the catalogue's cameras.
bool isCameraModel(const std::string& model, const std::string& displayName);
// Empty outside the enumerations.
std::string statusName(int32_t status);
std::string eventName(int32_t event);

} // namespace holmar::viewModels::multiUpgrade
