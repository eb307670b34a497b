/*
 * Maps model names, colours, name lists, remaining seconds and numeric codes to the picture stems
 * and words that the upgrade windows and the log show. The functions are independent of each other
 * and keep no state beyond constant tables and patterns. Localised words come from the resource
 * loader passed in, and only the camera check asks the catalogue.
 */
#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/MultiUpgradePresentation.h"

#include "Catalog/AccUiCatalog.h"
#include "Strings/IResourceLoader.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringTemplate.h"

#include <regex>

namespace holmar::viewModels::multiUpgrade {

namespace {

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// An exact, case-sensitive comparison: any colour other than the wanted one, an empty one
// included, gets the second picture.
std::string byColour(const std::string& color, const char* wanted, const char* match, const char* other)
{
    return color == wanted ? match : other;
}

} // namespace

// Looks for parts of the name anywhere in the model, so a prefix such as "Q&L " does not matter. A
// 281 or 282 that names neither of its two bases falls through to the generic picture.
std::string getAccessoryImage(const std::string& model, const std::string& color)
{
    // First match wins: "Varen 141" before the rest of the "Varen 14" line.
    if (contains(model, "Varen 141")) {
        return "zintra_141@1x";
    }
    if (contains(model, "Varen 14")) {
        return "zintra_142@1x";
    }
    if (contains(model, "Varen 26")) {
        return "qaro_262@1x";
    }
    if (contains(model, "Varen 27")) {
        return "qaro_272@1x";
    }
    if (contains(model, "Varen 281 Standard Base")) {
        return "px_281_standardbase@1x";
    }
    if (contains(model, "Varen 281 Davuvevud")) {
        return "px_281_davuvevud@1x";
    }
    if (contains(model, "Varen 282 Standard Base")) {
        return "px_282_standardbase@1x";
    }
    if (contains(model, "Varen 282 Davuvevud")) {
        return "px_282_davuvevud@1x";
    }
    if (contains(model, "Varen USB HD Adapter")) {
        return "dongle_adapter@1x";
    }
    if (contains(model, "Varen USB-C HD Adapter")) {
        return "sorvo_adapter@1x";
    }
    if (contains(model, "Varen 461")) {
        // The MS variant has a single picture, so the colour is looked at only for the others.
        return contains(model, "MS") ? "blenna_461_ms_dark@1x"
                                     : byColour(color, "white", "blenna_461@1x", "blenna_461_dark@1x");
    }
    if (contains(model, "Varen 462")) {
        return contains(model, "MS") ? "blenna_462_ms_dark@1x"
                                     : byColour(color, "white", "blenna_462@1x", "blenna_462_dark@1x");
    }
    if (contains(model, "Varen 470")) {
        return byColour(color, "white", "ob_470@1x", "ob_470_dark@1x");
    }
    if (contains(model, "Varen 610")) {
        return byColour(color, "golden", "qnl_610_earbuds_golden@1x", "qnl_610_earbuds@1x");
    }
    if (contains(model, "Varen 640")) {
        return byColour(color, "white", "qnl_640@1x", "qnl_640_dark@1x");
    }
    if (contains(model, "Varen Vistora 1080p")) {
        return byColour(color, "white", "vistora_HD@1x", "vistora_HD_dark@1x");
    }
    if (contains(model, "Varen Halvo Vistora") || contains(model, "Varen Vistora 4K")) {
        return byColour(color, "white", "vistora_4K@1x", "vistora_4K_dark@1x");
    }
    return "accessory-multiple-avatar@1x";
}

// The pattern is anchored and wants three digits right after the brand. "Varen 470" becomes "Varen
// Headset 470", while "Q&L Varen 610" and "Varen Vistora 4K" come back unchanged.
std::string getAccessoryDisplayName(const std::string& model)
{
    static const std::regex numbered("^Varen [0-9]{3}");
    static const std::regex maker("Varen");
    if (!std::regex_search(model, numbered)) {
        return model;
    }
    return std::regex_replace(model, maker, "Varen Headset");
}

std::string joinNames(const std::vector<std::string>& names, IResourceLoader& texts)
{
    if (names.empty()) {
        return {};
    }
    if (names.size() == 1) {
        return names.front();
    }
    // The conjunction has to bring its own spaces, since none are added around it here.
    const std::string conjunction = texts.getLocalizedString(427);
    if (names.size() == 2) {
        return names[0] + conjunction + names[1];
    }
    std::string joined;
    // Writing index + 2 avoids size() - 2 in the loop condition. For A, B, C the loop adds "A, "
    // once, and the return appends "B", a comma, the conjunction and "C".
    for (size_t index = 0; index + 2 < names.size(); ++index) {
        joined += names[index] + ", ";
    }
    return joined + names[names.size() - 2] + "," + conjunction + names.back();
}

std::string timeLeftText(int32_t secondsLeft, IResourceLoader& texts)
{
    DOVRA_LOG_DEBUG("mTimeLeft: " + std::to_string(secondsLeft));
    // The division rounds down: 300 gives 5 minutes, 119 and 61 both give 1. Exactly 60 is already
    // shown as seconds.
    if (secondsLeft > 60) {
        return StringTemplate::substitute(texts.getLocalizedString(366), "0", secondsLeft / 60);
    }
    return StringTemplate::substitute(texts.getLocalizedString(367), "0", secondsLeft);
}

bool isCameraModel(const std::string& model, const std::string& displayName)
{
    // The two name tests come first, so the catalogue is asked only when neither name says
    // "Camera".
    return contains(displayName, "Camera") || contains(model, "Camera") ||
           AccUiCatalog::isCameraProduct(QString::fromStdString(model));
}

std::string statusName(int32_t status)
{
    static const char* const names[] = {"Idle", "Available", "Rebooting", "InProgress", "Success", "DeviceBusyFail",
                                        "Fail"};
    // The position in the table is the numeric status, so 3 reads "InProgress". A new status needs
    // its name in the same place and a higher limit here.
    return status >= 0 && status < 7 ? names[status] : "";
}

std::string eventName(int32_t event)
{
    static const char* const names[] = {"None",
                                        "UpgradeAlert",
                                        "UpgradeAvailable",
                                        "UpgradeInProgress",
                                        "UpgradeRebooting",
                                        "UpgradeSuccessful",
                                        "UpgradeFailed",
                                        "UpgradeInterrupted",
                                        "DeviceRemoved",
                                        "DeviceUpgrading",
                                        "Close",
                                        "UpgradeIndicator",
                                        "UpgradeFinished",
                                        "UpgradeStarted",
                                        "UpgradeCanceled",
                                        "LocalUpgradeAvailable",
                                        "LocalUpgradeCanceled"};
    // The limit must match the table's length: 16 is the last valid code, and both -1 and 17 give
    // an empty string.
    return event >= 0 && event < 17 ? names[event] : "";
}

} // namespace holmar::viewModels::multiUpgrade
