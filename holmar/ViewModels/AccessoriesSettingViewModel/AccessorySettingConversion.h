#pragma once

// Turns the core's accessory records into the records the pages see. Texts come from the loader
// in the current language at each call; nothing is cached.

#include "Accessories/AccessoriesManager/AccessoryRecords.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingRecords.h"

#include <cstdint>
#include <string>
#include <vector>

class IResourceLoader;

namespace holmar::viewModels::settingConversion {

// One item per core setting, in the core's order.
std::vector<AccessoriesSettingItem> toSettingItems(const setting_array& settings, IResourceLoader& texts);
// The model of a renamed camera product becomes the name the pages know it by.
AccessoryDisplayInfo toDisplayInfo(const AccessoryInfoRecord& record);
std::vector<AccessoryDisplayInfo> toDisplayInfos(const device_list& devices);
// Kinds other than 1, 2 and 3 are sent as 0.
update_setting toSettingUpdate(const SettingChange& change);
AccessoryUpgStatusAlertModel toUpgStatusAlert(const accessory_upg_status& status, IResourceLoader& texts);
// Why an upgrade cannot run now; `local` words it for a local file.
std::string upgradeReasonText(int32_t code, bool local, IResourceLoader& texts);
AccessorySettingTexts getSettingTexts(IResourceLoader& texts);

} // namespace holmar::viewModels::settingConversion
