#pragma once

#include "Utilities/Handle.h"

#include <QString>

class IResourceLoader;
namespace holmar::viewModels {
struct AccessoriesSettingItem;
}

// What an accessory reports of its battery; -1 for a value it did not report.
struct AccBatteryInfo {
    bool charging = false;
    int remainingHours = -1;
    int remainingHoursMax = -1;
    int leftRemainingHours = -1;
    int rightRemainingHours = -1;
    int percentage = -1;
    int leftPercentage = -1;
    int rightPercentage = -1;
};

// Takes the figures of a battery setting ("Info.Battery.Charging", "Info.Battery.Remaining" with its
// maximum, "Info.Battery.Percentage"; the parts named "...left..." and "...right..." are the sides).
// A value that is not a decimal number stays unreported. False, with `battery` untouched, for any
// other setting.
bool addBatteryFigures(AccBatteryInfo& battery, const holmar::viewModels::AccessoriesSettingItem& setting);

// The status line under an accessory: icon names of the bundle's icon set, colour-set names of the
// theme and texts in the current language. A view shows the single line when `connectionIcon` is
// set, the left/right line when either side icon is.
struct AccStatusSummary {
    QString connectionIcon;
    QString lConnectionIcon;
    QString rConnectionIcon;
    QString connectionDescription;
    QString lConnectionDescription;
    QString rConnectionDescription;
    QString connectionBatteryPercentage;
    QString lConnectionBatteryPercentage;
    QString rConnectionBatteryPercentage;
    QString connectionColor;
    QString lConnectionColor;
    QString rConnectionColor;
    // Left as they are here; the home page sets them.
    bool startPairBtnVisible = false;
    bool startPairBtnEnabled = true;
};

// `wired` only picks the icon shown when nothing was reported. The loader is locked for each text,
// so an expired handle throws dovra::expired_reference_exception. GUI thread; keeps no state.
AccStatusSummary makeAccStatusSummary(const AccBatteryInfo& battery, dovra::handle<IResourceLoader> resourceLoader,
                                      bool wired);
