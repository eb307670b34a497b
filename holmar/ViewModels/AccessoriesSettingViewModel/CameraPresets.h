#pragma once

// The camera position presets of one accessory, kept as one text: one preset per line, the name,
// ":", then values separated by "|", each value "setting,value,type". Nothing is escaped, so a
// name or value holding one of the separators is refused rather than stored.

#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingRecords.h"

#include <string>
#include <vector>

namespace holmar::viewModels::cameraPresets {

constexpr size_t maxPresets = 3;

// A damaged text gives presets with missing parts (empty texts), never an error.
std::vector<AccessoriesPresetOptionItem> parse(const std::string& text);
std::string format(const std::vector<AccessoriesPresetOptionItem>& presets);

// Applies the action to `presets`. Returns false, with `presets` untouched, when a name or value
// the action would store holds a separator. An action that finds nothing to act on, or an
// unknown action, leaves the list as it is and answers true.
bool apply(std::vector<AccessoriesPresetOptionItem>& presets, CameraPresetAction action,
           const AccessoriesPresetOptionItem& preset, const std::string& name, const std::string& newName);

} // namespace holmar::viewModels::cameraPresets
