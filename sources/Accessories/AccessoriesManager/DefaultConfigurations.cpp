#include "Accessories/AccessoriesManager/BuiltInConfigurations.h"
#include "Accessories/AccessoriesManager/HeadsetUpgradeManager.h"
#include "Utilities/StringUtils.h"

namespace {

using StringUtils::contains;

// The file of the model's built-in schema; nullptr when the model has none. The rows are tried
// in order and the first that fits decides, so a more specific name must stand before the one
// it contains.
const char* configurationFileFor(const std::string& model)
{
    if (contains(model, "Varen 14")) {
        return contains(model, "MS") ? "varen_14x.json" : "varen_140.json";
    }
    if (model == "Varen 260" || model == "Varen 270") {
        return "varen_26x_27x.json";
    }
    if (contains(model, "Varen 28")) {
        return contains(model, "Standard") ? "varen_280_standard_base.json" : "varen_280_davuvevud.json";
    }
    if (contains(model, "Varen 46")) {
        return contains(model, "MS") ? "varen_461ms_462ms.json" : "varen_461_462.json";
    }
    if (model == "Varen 470") {
        return "varen_470.json";
    }
    if (model == "Q&L Varen 640") {
        return "ql_varen_640.json";
    }
    if (model == "Varen Vistora 1080p") {
        return "varen_vistora_1080p.json";
    }
    if (model == "Varen Vistora 4K") {
        return "varen_vistora_4k.json";
    }
    if (contains(model, "Varen 610")) {
        return "ql_varen_610.json";
    }
    if (contains(model, "USB-C")) {
        return "varen_usbc_hd_adapter.json";
    }
    if (contains(model, "Varen Vistora Admin")) {
        return "varen_vistora_admin.json";
    }
    if (contains(model, "Varen Vistora User")) {
        return "varen_vistora_user.json";
    }
    return nullptr;
}

} // namespace

std::string HeadsetUpgradeManager::getDefaultConfiguration(const std::string& model)
{
    const char* file = configurationFileFor(model);
    return file ? accessories_builtin::configurationText(file) : std::string();
}
