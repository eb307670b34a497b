/*
 * Converts camera presets between their stored text and a list of records, and edits that list.
 * Nothing is kept between calls: a change runs as parse, then apply on the resulting list, then
 * format. Parsing accepts whatever it is given, so the separators are guarded on the way in, where
 * apply checks names and values before storing them. The formatter writes without checking and
 * relies on that.
 */
#include "holmar/ViewModels/AccessoriesSettingViewModel/CameraPresets.h"

#include "Utilities/StringUtils.h"

#include <algorithm>
#include <utility>

namespace holmar::viewModels::cameraPresets {

namespace {

bool storable(const std::string& text)
{
    // An empty text passes, so a preset may have an empty name or empty value parts.
    return text.find_first_of("\n:|,") == std::string::npos;
}

bool storableValues(const std::vector<CameraPresetValue>& values)
{
    return std::all_of(values.begin(), values.end(), [](const CameraPresetValue& value) {
        return storable(value.settingName) && storable(value.value) && storable(value.valueType);
    });
}

// Gives the first match only; when a name occurs twice, remove, rename and update act on the
// earlier preset.
std::vector<AccessoriesPresetOptionItem>::iterator findNamed(std::vector<AccessoriesPresetOptionItem>& presets,
                                                             const std::string& name)
{
    return std::find_if(presets.begin(), presets.end(),
                        [&](const AccessoriesPresetOptionItem& candidate) { return candidate.name == name; });
}

} // namespace

std::vector<AccessoriesPresetOptionItem> parse(const std::string& text)
{
    std::vector<AccessoriesPresetOptionItem> presets;
    for (const std::string& line : StringUtils::split(text, '\n')) {
        AccessoriesPresetOptionItem preset;
        const size_t colon = line.find(':');
        // Without a colon, substr(0, npos) takes the whole line, so "nocolon" becomes a name with
        // no values.
        preset.name = line.substr(0, colon);
        if (colon != std::string::npos) {
            // Values stop at a second colon: "B:v,w,t,extra:tail" yields "v,w,t,extra", of which
            // the fourth part is then ignored.
            const size_t next = line.find(':', colon + 1);
            const std::string valuePart =
                line.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
            for (const std::string& valueText : StringUtils::split(valuePart, '|')) {
                const std::vector<std::string> parts = StringUtils::split(valueText, ',');
                CameraPresetValue value;
                value.settingName = parts.size() > 0 ? parts[0] : std::string();
                value.value = parts.size() > 1 ? parts[1] : std::string();
                value.valueType = parts.size() > 2 ? parts[2] : std::string();
                preset.values.push_back(std::move(value));
            }
        }
        presets.push_back(std::move(preset));
    }
    return presets;
}

std::string format(const std::vector<AccessoriesPresetOptionItem>& presets)
{
    std::string text;
    for (size_t index = 0; index < presets.size(); ++index) {
        if (index > 0) {
            text += '\n';
        }
        text += presets[index].name + ':';
        for (const CameraPresetValue& value : presets[index].values) {
            // Directly after the name the text ends in ":", so the first value gets no bar. No
            // stored value can end in ":", which keeps this test valid for later ones.
            if (text.back() != ':') {
                text += '|';
            }
            text += value.settingName + ',' + value.value + ',' + value.valueType;
        }
    }
    return text;
}

bool apply(std::vector<AccessoriesPresetOptionItem>& presets, CameraPresetAction action,
           const AccessoriesPresetOptionItem& preset, const std::string& name, const std::string& newName)
{
    switch (action) {
    case CameraPresetAction::Add:
        // Checked before the size, so a separator is refused even when the list is already full.
        if (!storable(preset.name) || !storableValues(preset.values)) {
            return false;
        }
        if (presets.size() < maxPresets) {
            presets.push_back(preset);
        }
        return true;
    case CameraPresetAction::Remove:
        if (const auto found = findNamed(presets, name); found != presets.end()) {
            presets.erase(found);
        }
        return true;
    case CameraPresetAction::RemoveAll:
        presets.clear();
        return true;
    case CameraPresetAction::Rename:
        if (!storable(newName)) {
            return false;
        }
        if (const auto found = findNamed(presets, name); found != presets.end()) {
            found->name = newName;
        }
        return true;
    case CameraPresetAction::SetDefault:
        // The default is the first preset.
        for (auto& candidate : presets) {
            // A swap, not a shift: making C the default turns A, B, C into C, B, A.
            if (candidate.name == name) {
                std::swap(candidate, presets.front());
            }
        }
        return true;
    case CameraPresetAction::UpdatePosition:
        if (!storable(preset.name) || !storableValues(preset.values)) {
            return false;
        }
        // The target is found by the name inside the preset; the `name` argument plays no part
        // here.
        if (const auto found = findNamed(presets, preset.name); found != presets.end()) {
            found->values = preset.values;
        }
        return true;
    }
    // Reached for a number cast to the enum that matches no case, such as 9.
    return true;
}

} // namespace holmar::viewModels::cameraPresets
