/*
 * Turns the battery settings an accessory reports into the icons, colours and texts under its
 * card. The caller feeds the settings one by one to addBatteryFigures, which collects those it
 * knows in an AccBatteryInfo, and then passes that to makeAccStatusSummary. There the single line
 * and the two sides are filled independently, and a plain connection notice takes the single line
 * when no figure came in. A fill function that has nothing to show returns early and leaves its
 * icon empty, which is how a view tells that the line is absent.
 */
#include "AccStatusSummary.h"

#include "Catalog/AccUiCatalog.h"
#include "Strings/IResourceLoader.h"
#include "Utilities/StringUtils.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringTemplate.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingRecords.h"

#include <QCoreApplication>

#include <string>

namespace {

constexpr int kHoursLeftId = 150;
constexpr int kOneHourLeftId = 151;
constexpr int kLessThanHourLeftId = 152;
constexpr int kChargingId = 153;
constexpr int kChargingPercentId = 154;

const QString kSecondaryText = QStringLiteral("label-secondary-text");
const QString kWarningText = QStringLiteral("label-warning-text");
const QString kErrorText = QStringLiteral("label-error-text");

QString localized(const dovra::handle<IResourceLoader>& loader, int id)
{
    return QString::fromStdString(loader.lock()->getLocalizedString(id));
}

QString localizedWith(const dovra::handle<IResourceLoader>& loader, int id, int value)
{
    return QString::fromStdString(StringTemplate::substitute(loader.lock()->getLocalizedString(id), "0", value));
}

QString percentText(int percentage)
{
    return QString::number(percentage) + QLatin1Char('%');
}

// A percentage of 1 or more wins; otherwise the level is the share of the maximum hours, cut to a
// whole number: 5 of 20 hours give 25, 2 of 3 give 66. A maximum of 0, which cannot be divided by,
// or one below the remaining hours gives -1.
int levelOf(const AccBatteryInfo& battery)
{
    if (battery.percentage >= 1) {
        return battery.percentage;
    }
    if (battery.remainingHoursMax != 0 && battery.remainingHoursMax >= battery.remainingHours) {
        return int(double(battery.remainingHours) * 100.0 / double(battery.remainingHoursMax));
    }
    return -1;
}

struct Look {
    QString icon;
    QString color;
};

// On whole numbers, 71 here is the same border as > 70 in sideLook; keep the two sets of limits in
// step.
Look singleLook(int level)
{
    if (level >= 71) {
        return {QStringLiteral("battery-high-bold"), kSecondaryText};
    }
    if (level >= 31) {
        return {QStringLiteral("battery-medium-bold"), kSecondaryText};
    }
    if (level >= 11) {
        return {QStringLiteral("battery-low-bold"), kWarningText};
    }
    return {QStringLiteral("battery-empty-bold"), kErrorText};
}

// The better of the two values decides: 15 percent with 5 hours is high, 15 percent with -1 hours
// is low. An unreported -1 fails every test and leaves the choice to the other value.
Look sideLook(int percentage, int hours)
{
    if (percentage > 70 || hours >= 4) {
        return {QStringLiteral("battery-high-bold"), kSecondaryText};
    }
    if (percentage > 30 || hours >= 2) {
        return {QStringLiteral("battery-medium-bold"), kSecondaryText};
    }
    if (percentage > 10 || hours >= 1) {
        return {QStringLiteral("battery-low-bold"), kWarningText};
    }
    return {QStringLiteral("battery-empty-bold"), kErrorText};
}

// References into one AccStatusSummary, so fillSide writes to the caller's summary although it
// takes this struct by value. makeAccStatusSummary fills the members by position, and as they
// share one type, a swapped pair would still compile.
struct Side {
    QString& icon;
    QString& description;
    QString& percentage;
    QString& color;
};

void fillSide(int hours, int percentage, Side side)
{
    if (hours <= 0 && percentage <= 0) {
        return;
    }
    const Look look = sideLook(percentage, hours);
    side.icon = look.icon;
    side.color = look.color;
    // 3 hours give "3h". Without hours, 15 percent gives "<1h", while 45 percent leaves the
    // description empty and shows just the icon and "45%".
    if (hours > 0) {
        side.description = QString::number(hours) + QLatin1Char('h');
    } else if (percentage < 20) {
        side.description = QStringLiteral("<1h");
    }
    if (percentage > 0) {
        side.percentage = percentText(percentage);
    }
}

void fillSingle(const AccBatteryInfo& battery, const dovra::handle<IResourceLoader>& loader, AccStatusSummary& status)
{
    const int level = levelOf(battery);
    // Checked before the hours, so a charging accessory needs no remaining time. The level goes
    // into the description, and connectionBatteryPercentage stays empty.
    if (battery.charging) {
        status.connectionIcon = QStringLiteral("battery-charging-bold");
        status.connectionColor = QStringLiteral("label-success-text");
        status.connectionDescription =
            level > 0 ? localizedWith(loader, kChargingPercentId, level) : localized(loader, kChargingId);
        return;
    }
    // An accessory that reports only its two sides has -1 hours here: the single line stays empty
    // and the sides speak for it.
    if (battery.remainingHours < 0 || level < 0) {
        DOVRA_LOG_WARN("battery info incorrect: " + std::to_string(battery.remainingHours) + ", " +
                       std::to_string(battery.remainingHoursMax) + ", " + std::to_string(level));
        return;
    }
    const Look look = singleLook(level);
    status.connectionIcon = look.icon;
    status.connectionColor = look.color;
    if (battery.remainingHours >= 2) {
        status.connectionDescription = localizedWith(loader, kHoursLeftId, battery.remainingHours);
    } else if (battery.remainingHours == 1) {
        status.connectionDescription = localized(loader, kOneHourLeftId);
    } else {
        status.connectionDescription = localized(loader, kLessThanHourLeftId);
    }
    // Shows the reported percentage, not the level: 5 of 20 hours without a percentage pick the
    // low icon through level 25 but print no "25%".
    if (battery.percentage >= 1) {
        status.connectionBatteryPercentage = percentText(battery.percentage);
    }
}

// These are positions in the catalogue's key list, so an entry inserted before them there would
// shift what is matched here.
const std::string& chargingKey() { return AccUiCatalog::settingKeys[69]; }
const std::string& remainingKey() { return AccUiCatalog::settingKeys[68]; }
const std::string& percentageKey() { return AccUiCatalog::settingKeys[70]; }

// Matches by substring, case included. A side without a part keeps its value, and of two parts for
// one side the later wins.
void readSides(const holmar::viewModels::AccessoriesSettingItem& setting, int& left, int& right)
{
    for (const holmar::viewModels::SettingSubValue& part : setting.subValues) {
        if (part.name.find("left") != std::string::npos) {
            left = part.value;
        }
        if (part.name.find("right") != std::string::npos) {
            right = part.value;
        }
    }
}

int numberOr(const std::string& text, int fallback)
{
    // The parse result is ignored, so the fallback relies on tryParseInt leaving value alone when
    // it fails.
    int value = fallback;
    StringUtils::tryParseInt(text, value);
    return value;
}

// Tests for exactly -1, so a reported 0 counts as a report: 0 of 20 hours keeps its empty battery
// icon.
bool nothingReported(const AccBatteryInfo& battery)
{
    return battery.remainingHours == -1 && battery.leftRemainingHours == -1 && battery.rightRemainingHours == -1 &&
           battery.percentage == -1 && battery.leftPercentage == -1 && battery.rightPercentage == -1;
}

} // namespace

// Each key writes fields of its own, so the settings may come in any order. The true result lets
// the caller skip its other tests for that setting.
bool addBatteryFigures(AccBatteryInfo& battery, const holmar::viewModels::AccessoriesSettingItem& setting)
{
    if (setting.name == chargingKey()) {
        battery.charging = StringUtils::toBool(setting.currentValue);
        return true;
    }
    if (setting.name == remainingKey()) {
        readSides(setting, battery.leftRemainingHours, battery.rightRemainingHours);
        battery.remainingHours = numberOr(setting.currentValue, battery.remainingHours);
        battery.remainingHoursMax = setting.maxValue;
        return true;
    }
    if (setting.name == percentageKey()) {
        readSides(setting, battery.leftPercentage, battery.rightPercentage);
        battery.percentage = numberOr(setting.currentValue, battery.percentage);
        return true;
    }
    return false;
}

AccStatusSummary makeAccStatusSummary(const AccBatteryInfo& battery, dovra::handle<IResourceLoader> resourceLoader,
                                      bool wired)
{
    AccStatusSummary status;
    fillSingle(battery, resourceLoader, status);
    fillSide(battery.leftRemainingHours, battery.leftPercentage,
             {status.lConnectionIcon, status.lConnectionDescription, status.lConnectionBatteryPercentage,
              status.lConnectionColor});
    fillSide(battery.rightRemainingHours, battery.rightPercentage,
             {status.rConnectionIcon, status.rConnectionDescription, status.rConnectionBatteryPercentage,
              status.rConnectionColor});
    // Stands last because it overrides the single line; both sides are still empty here, as
    // fillSide returned early for them. The text comes from Qt's translator under the context
    // "QObject", not from the resource loader.
    if (nothingReported(battery)) {
        status.connectionIcon = wired ? QStringLiteral("usb-bold") : QStringLiteral("bluetooth-bold");
        status.connectionDescription = QCoreApplication::translate("QObject", "Connected");
        status.connectionColor = kSecondaryText;
    }
    return status;
}
