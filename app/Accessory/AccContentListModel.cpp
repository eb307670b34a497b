/*
 * Turns the settings an accessory reports into the rows of the content list. fillContentList()
 * gives each setting a map of roles, shapes it by display type and folds related camera and image
 * settings into single rows, then sorts the rows and hands them to the model in one call. The
 * folded rows carry up to four settings side by side in numbered role groups, and roleNames()
 * publishes those roles under the names a view binds to. The two must agree on the order of the
 * roles within a group.
 */
#include "AccContentListModel.h"

#include "Catalog/AccUiCatalog.h"

#include <QCoreApplication>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <charconv>
#include <unordered_map>

using holmar::viewModels::AccessoriesSettingItem;
using holmar::viewModels::AccessorySettingTexts;
using Roles = AccContentListModel::ContentListModelRoles;
using RoleMap = std::unordered_map<int, QVariant>;

namespace {

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

// Free functions have no tr(), so the translation context is given by hand. It has to match the
// context used in the translation files; without a match Qt returns the source text.
QString trModel(const char* source)
{
    return QCoreApplication::translate("AccContentListModel", source);
}

// Code 1 gives "integer" and 2 gives "boolean"; any other code, unknown ones included, is treated
// as a string.
QString valueTypeText(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("integer");
    case 2:
        return QStringLiteral("boolean");
    default:
        return QStringLiteral("string");
    }
}

// The role numbers of one folded setting: key, display name, step, minimum, maximum, value, value
// type and the stored custom value, in the order of the role table.
struct FoldedRoles {
    int key;
    int displayName;
    int step;
    int min;
    int max;
    int value;
    int valueType;
    int userValue;
};

// Indexed by the slot that cameraControlSlot() or imagePresetSlot() returns. Camera control uses
// entries 0 to 2 and the image presets all four; they can share the role numbers because each row
// has a role map of its own.
constexpr FoldedRoles kFolded[4] = {
    {Roles::ContentMulti1Key, Roles::ContentMulti1DisplayName, Roles::ContentMulti1StepSize, Roles::ContentMulti1Min,
     Roles::ContentMulti1Max, Roles::ContentMulti1Value, Roles::ContentMulti1ValueType, Roles::ContentMulti1UserValue},
    {Roles::ContentMulti2Key, Roles::ContentMulti2DisplayName, Roles::ContentMulti2StepSize, Roles::ContentMulti2Min,
     Roles::ContentMulti2Max, Roles::ContentMulti2Value, Roles::ContentMulti2ValueType, Roles::ContentMulti2UserValue},
    {Roles::ContentMulti3Key, Roles::ContentMulti3DisplayName, Roles::ContentMulti3StepSize, Roles::ContentMulti3Min,
     Roles::ContentMulti3Max, Roles::ContentMulti3Value, Roles::ContentMulti3ValueType, Roles::ContentMulti3UserValue},
    {Roles::ContentMulti4Key, Roles::ContentMulti4DisplayName, Roles::ContentMulti4StepSize, Roles::ContentMulti4Min,
     Roles::ContentMulti4Max, Roles::ContentMulti4Value, Roles::ContentMulti4ValueType, Roles::ContentMulti4UserValue},
};

// Writes six of the eight roles. The display name and the stored custom value are left to the
// caller, since only the image presets have them.
void foldRange(RoleMap& into, const FoldedRoles& roles, const AccessoriesSettingItem& item)
{
    into[roles.key] = text(item.name);
    into[roles.step] = item.valueStepSize;
    into[roles.min] = item.minValue;
    into[roles.max] = item.maxValue;
    into[roles.value] = text(item.currentValue);
    into[roles.valueType] = valueTypeText(item.valueTypeCode);
}

// Position in the camera-control row, or -1.
int cameraControlSlot(const std::string& key)
{
    if (key == "Camera.Zoom") {
        return 0;
    }
    if (key == "Camera.Pan") {
        return 1;
    }
    if (key == "Camera.Tilt") {
        return 2;
    }
    return -1;
}

// Position in the image-presets row, or -1; the stored custom value sits at that position + 1.
int imagePresetSlot(const std::string& key)
{
    // The order matters twice: it selects the role group and the element of imagePresetValues.
    // Image.Brightness is at 2, so it fills the third group and takes its custom value from
    // element 3.
    static const std::string keys[] = {"Image.Contrast", "Image.Saturation", "Image.Brightness", "Image.Sharpness"};
    for (int i = 0; i < 4; ++i) {
        if (key == keys[i]) {
            return i;
        }
    }
    return -1;
}

QString frameRateText(float rate)
{
    char buffer[64];
    // to_chars writes the shortest text that reads back as the same float and ignores the locale,
    // so 30 gives "30" and 29.97 gives "29.97" with a point everywhere. It adds no terminating
    // zero, which is why the length is passed on below.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, rate);
    const QString number = error == std::errc() ? QString::fromLatin1(buffer, int(end - buffer)) : QString();
    return QStringLiteral("%1 fps").arg(number);
}

// Adds two selectors to the field-of-view row: the first role group holds the resolution, the
// second the frame rate. Resolutions are identified by their key in the format table, frame rates
// by their index in the current resolution's format list.
void addFormatRoles(RoleMap& row, const ContentCameraState& state)
{
    row[Roles::ContentMulti1DisplayName] = trModel("Resolution");
    row[Roles::ContentMulti1ValueType] = QStringLiteral("int");
    row[Roles::ContentMulti1Key] = QStringLiteral("Camera.Resolution");
    row[Roles::ContentMulti1Value] = state.currentResolution;

    QVariantList resolutions;
    for (const auto& [width, formats] : state.formatTable) {
        // A resolution without formats has nothing to offer, and front() below needs at least one
        // element.
        if (formats.isEmpty()) {
            continue;
        }
        resolutions.append(QVariantMap{
            {QStringLiteral("value"), width},
            {QStringLiteral("text"), QStringLiteral("%1x%2").arg(formats.front().width).arg(formats.front().height)}});
    }
    // Puts the largest value first, for example 3840, 1920, 1280, whatever order the table has.
    std::stable_sort(resolutions.begin(), resolutions.end(), [](const QVariant& a, const QVariant& b) {
        return a.toMap().value(QStringLiteral("value")).toInt() > b.toMap().value(QStringLiteral("value")).toInt();
    });
    row[Roles::ContentMulti1PossibleValues] = resolutions;

    QVariantList frameRates;
    // If the current resolution is not in the table, the frame rate list stays empty.
    if (const auto current = state.formatTable.find(state.currentResolution); current != state.formatTable.end()) {
        QList<float> seen;
        for (int j = 0; j < current->second.size(); ++j) {
            const float rate = current->second.at(j).maxFrameRate;
            // Several formats may share a rate, and only the first of them is listed. The value
            // stays the index in the full format list: rates of 60, 30, 30 and 24 give the entries
            // 0, 1 and 3. Renumbering them would make a selection point at the wrong format.
            if (seen.contains(rate)) {
                continue;
            }
            seen.append(rate);
            frameRates.append(QVariantMap{{QStringLiteral("value"), j}, {QStringLiteral("text"), frameRateText(rate)}});
        }
    }
    row[Roles::ContentMulti2DisplayName] = trModel("Frame rate");
    row[Roles::ContentMulti2ValueType] = QStringLiteral("int");
    row[Roles::ContentMulti2Key] = QStringLiteral("Camera.FrameRate");
    row[Roles::ContentMulti2Value] = state.currentFormatIndex;
    row[Roles::ContentMulti2PossibleValues] = frameRates;
}

// Builds the roles that do not depend on the kind of control. fillContentList() may overwrite some
// of them afterwards, but ContentKey has to be present in each row because the sort reads it.
RoleMap commonRoles(const AccessoriesSettingItem& item)
{
    RoleMap row;
    row[Roles::ContentDisplayName] = text(item.displayName);
    row[Roles::ContentDisplaySubtitle] = text(item.displaySubtitle);
    row[Roles::ContentDisplaySubgroup] = text(item.sectionTitle);
    row[Roles::ContentKey] = text(item.name);
    row[Roles::ContentValue] = text(item.currentValue);
    row[Roles::ContentValueType] = valueTypeText(item.valueTypeCode);
    row[Roles::ContentMediaMode] = item.mode;
    // Enabled is the default; the attributes below can only take it away.
    row[Roles::ContentItemEnabled] = true;

    // Titles and descriptions both come from the accessory's schema, so their lengths are not
    // ours to trust: pair only what both lists hold.
    QVariantList descriptions;
    const std::size_t pairs = std::min(item.gestureLabels.size(), item.gestureDescriptions.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        descriptions.append(QVariantMap{{QStringLiteral("title"), text(item.gestureLabels[i])},
                                        {QStringLiteral("description"), text(item.gestureDescriptions[i])}});
    }
    row[Roles::ContentDescriptions] = descriptions;

    bool reboot = false;
    // The hints are independent and may occur together: 0 asks for a reboot, 3 to 6 disable the
    // row, and others have no effect here. With 0 and 4 the row is both disabled and marked for a
    // reboot.
    for (const int hint : item.attributes) {
        if (hint == 0) {
            reboot = true;
        } else if (hint >= 3 && hint <= 6) {
            row[Roles::ContentItemEnabled] = false;
        }
    }
    row[Roles::ContentRebootRequired] = reboot;

    const QString displayType = text(item.displayType);
    // A setting with an automatic mode gets its own control type, so "slider" becomes
    // "sliderAuto". ContentAuto exists only for these rows. The suffix does not disturb
    // fillContentList(), which chooses by item.displayType and not by this role.
    if (!item.autoCurrentValue.empty()) {
        row[Roles::ContentType] = displayType + QStringLiteral("Auto");
        row[Roles::ContentAuto] = item.autoCurrentValue == "true";
    } else {
        row[Roles::ContentType] = displayType;
    }
    return row;
}

void addSliderRoles(RoleMap& row, const AccessoriesSettingItem& item)
{
    row[Roles::ContentMaxValue] = item.maxValue;
    row[Roles::ContentMinValue] = item.minValue;
    row[Roles::ContentValueStepSize] = item.valueStepSize;
    static const std::pair<const char*, int> ancVariants[] = {
        {"Audio.Surrounding", 640}, {"Audio.NoiseCancellation", 470}, {"Audio.Surrounding.ravor", 610}};
    // A match on the full name replaces the type set by commonRoles(), an "Auto" suffix included,
    // and passes the number on as the subtype. Other sliders keep their type and get no subtype.
    for (const auto& [key, variant] : ancVariants) {
        if (item.name == key) {
            row[Roles::ContentType] = QStringLiteral("sliderANC");
            row[Roles::ContentSubType] = variant;
        }
    }
}

void addDropdownRoles(RoleMap& row, const AccessoriesSettingItem& item, const ContentCameraState& state,
                      const AccessorySettingTexts& texts)
{
    if (item.name == "Audio.Sound.Modes") {
        row[Roles::ContentType] = QStringLiteral("gridSelector");
    } else if (item.name == "Camera.View.Field") {
        row[Roles::ContentType] = QStringLiteral("gridDropdown");
        // Without a format table the row still becomes a grid, but has no resolution or frame rate
        // roles.
        if (!state.formatTable.empty()) {
            addFormatRoles(row, state);
        }
    }
    // The value keeps the accessory's own string and only the text is translated. "Warm" thus
    // stays "Warm" as a value while the user sees the wording from texts.
    QVariantList options;
    for (const auto& option : item.possibleValues) {
        options.append(
            QVariantMap{{QStringLiteral("value"), text(option)}, {QStringLiteral("text"), contentValueText(option, texts)}});
    }
    row[Roles::ContentPossibleValues] = options;
}

// False when the button gives no row.
bool shapeButtonRow(BaseListModel::Row& row, const AccessoriesSettingItem& item)
{
    auto& roles = row.second;
    // Pairing and disconnecting share one row identifier, so both are the same entry to the model.
    // ContentKey still holds the setting's own name and tells which of the two actions applies.
    if (item.name == "Bluetooth.Connection.StartPair" || item.name == "Bluetooth.Connection.Disconnect") {
        roles[Roles::ContentType] = QStringLiteral("btConnection");
        row.first = "Bluetooth.Connection";
        return true;
    }
    if (item.name == "Bluetooth.History.Connect") {
        QStringList names;
        for (const auto& name : item.possibleValues) {
            names.append(text(name));
        }
        // Here the possible values are a plain list of names, unlike the value and text pairs of a
        // dropdown. The second action, forgetting a device, travels in the first group's key role,
        // so one row serves both.
        roles[Roles::ContentPossibleValues] = names;
        roles[Roles::ContentKey] = QStringLiteral("Bluetooth.History.Connect");
        roles[Roles::ContentMulti1Key] = QStringLiteral("Bluetooth.History.Forget");
        roles[Roles::ContentType] = QStringLiteral("btHistory");
        row.first = "Bluetooth.History";
        return true;
    }
    // For any other button the caller drops the row.
    return false;
}

void finishFoldedRow(RoleMap& row, const QVariant& value, const QString& valueType, const QString& title,
                     const QString& type, const QString& key)
{
    // A folded row does not pass through commonRoles(), so the basic roles are set here.
    // ContentKey matters most: the sort fetches it with at(), which throws if the role is missing.
    row[Roles::ContentValue] = value;
    row[Roles::ContentValueType] = valueType;
    row[Roles::ContentDisplayName] = title;
    row[Roles::ContentDisplaySubtitle] = QString();
    row[Roles::ContentDisplaySubgroup] = QString();
    row[Roles::ContentType] = type;
    row[Roles::ContentKey] = key;
    row[Roles::ContentItemEnabled] = true;
}

} // namespace

AccContentListModel::AccContentListModel(QObject* parent)
    : BaseListModel(parent)
{
}

// Roles outside the groups are listed by hand, and the four groups of nine are generated. The
// possible-values roles of the first two groups are in the hand-written part and begin with a
// capital M, which bindings have to reproduce exactly.
QHash<int, QByteArray> AccContentListModel::roleNames() const
{
    QHash<int, QByteArray> names = {
        {ContentType, "type"},
        {ContentSubType, "subType"},
        {ContentKey, "key"},
        {ContentDisplayName, "displayName"},
        {ContentDisplaySubtitle, "displaySubtitle"},
        {ContentDisplaySubgroup, "displaySubgroup"},
        {ContentValue, "value"},
        {ContentValueType, "valueType"},
        {ContentValueStepSize, "valueStepSize"},
        {ContentMinValue, "minValue"},
        {ContentMaxValue, "maxValue"},
        {ContentAuto, "auto"},
        {ContentPossibleValues, "possibleValues"},
        {ContentMediaMode, "mediaMode"},
        {ContentRebootRequired, "rebootRequired"},
        {ContentItemEnabled, "itemEnabled"},
        {ContentDescriptions, "descriptions"},
        {ContentMulti1PossibleValues, "Multi1possibleValues"},
        {ContentMulti2PossibleValues, "Multi2possibleValues"},
    };
    // These names must follow the order of the role enumeration, and the nine roles of a group
    // must be consecutive there. Index 3 of the first group, for instance, names the role
    // ContentMulti1Key + 3 "multi1StepSize"; a role inserted in between would shift the names
    // after it.
    static const char* const folded[] = {"Key",      "DisplayName", "DisplaySubtitle", "StepSize", "MinValue",
                                         "MaxValue", "Value",       "ValueType",       "UserValue"};
    static const int firsts[] = {ContentMulti1Key, ContentMulti2Key, ContentMulti3Key, ContentMulti4Key};
    for (int group = 0; group < 4; ++group) {
        for (int i = 0; i < 9; ++i) {
            names.insert(firsts[group] + i, QByteArray("multi") + QByteArray::number(group + 1) + folded[i]);
        }
    }
    return names;
}

void fillContentList(BaseListModel& model, const QList<AccessoriesSettingItem>& settings,
                     const ContentCameraState& cameraState, const AccessorySettingTexts& texts)
{
    std::vector<BaseListModel::Row> rows;
    // Leaves room for the two folded rows that may be added after the loop.
    rows.reserve(static_cast<std::size_t>(settings.size()) + 2);
    RoleMap cameraControl;
    RoleMap imagePresets;
    // Element 0 is the value of the presets row itself and elements 1 to 4 belong to the four
    // image settings. With any other count the settings stay separate rows, so the at() calls
    // below remain in range.
    const bool presetsFolded = cameraState.imagePresetValues.size() == 5;

    for (const auto& item : settings) {
        BaseListModel::Row row{item.name, commonRoles(item)};
        auto& roles = row.second;

        if (const int slot = cameraControlSlot(item.name); slot >= 0) {
            // With camera control available, zoom, pan and tilt are collected into one row and
            // produce none of their own.
            if (cameraState.cameraControlAvailable) {
                foldRange(cameraControl, kFolded[slot], item);
                continue;
            }
            // Without it, zoom alone remains as an ordinary row, while pan and tilt are left out.
            if (slot > 0) {
                continue;
            }
            // Gives zoom a type of its own, such as "sliderZoom". The branch on item.displayType
            // below still sees "slider" and adds the range.
            roles[Roles::ContentType] = text(item.displayType) + QStringLiteral("Zoom");
        }
        if (const int slot = imagePresetSlot(item.name); slot >= 0 && presetsFolded) {
            imagePresets[kFolded[slot].userValue] = cameraState.imagePresetValues.at(slot + 1);
            imagePresets[kFolded[slot].displayName] = text(item.displayName);
            foldRange(imagePresets, kFolded[slot], item);
            continue;
        }

        // A display type other than these three passes through with only the common roles. A
        // button is the one type that can be dropped, namely when shapeButtonRow() does not
        // recognise it.
        if (item.displayType == "slider") {
            addSliderRoles(roles, item);
        } else if (item.displayType == "dropdown") {
            addDropdownRoles(roles, item, cameraState, texts);
        } else if (item.displayType == "button" && !shapeButtonRow(row, item)) {
            continue;
        }
        rows.push_back(std::move(row));
    }

    // This row depends on the flag alone. Role groups for controls the settings did not contain
    // are simply absent from it.
    if (cameraState.cameraControlAvailable) {
        finishFoldedRow(cameraControl, QString(), QStringLiteral("string"), trModel("Camera control"),
                        QStringLiteral("advancedCameraControl"), QStringLiteral("Camera.Advanced.Camera.Control"));
        rows.emplace_back("Camera.Advanced.Camera.Control", std::move(cameraControl));
    }
    if (presetsFolded) {
        finishFoldedRow(imagePresets, cameraState.imagePresetValues.at(0), QStringLiteral("integer"),
                        trModel("Image presets"), QStringLiteral("imagePresets"),
                        QStringLiteral("Image.Settings.Presets"));
        rows.emplace_back("Image.Settings.Presets", std::move(imagePresets));
    }

    // Any order of equal numbers is allowed; a stable one gives the same list for the same input.
    std::stable_sort(rows.begin(), rows.end(), [](const BaseListModel::Row& a, const BaseListModel::Row& b) {
        // Rows are ordered by ContentKey and not by the row identifier, and the two can differ: a
        // pairing button is placed by its own setting name, not by "Bluetooth.Connection".
        return AccUiCatalog::displayOrderOf(a.second.at(Roles::ContentKey).toString()) <
               AccUiCatalog::displayOrderOf(b.second.at(Roles::ContentKey).toString());
    });
    model.appendOrUpdate(rows);
}

// Tries the wordings supplied by the caller, then a short list of words with Qt translations, and
// finally returns the value as it came. Matching is exact, so "voice" does not find "Voice".
QString contentValueText(const std::string& value, const AccessorySettingTexts& texts)
{
    using Field = std::string AccessorySettingTexts::*;
    // The table stores which member to read and not the text itself. It can therefore be built
    // once and still give the wording of whichever texts object is passed in.
    static const std::unordered_map<std::string, Field> settingWordings = {
        {"Voice", &AccessorySettingTexts::voiceOption},
        {"Tone", &AccessorySettingTexts::toneOption},
        {"None", &AccessorySettingTexts::noneOption},
        {"Music", &AccessorySettingTexts::musicButtonOption},
        {"Cinema", &AccessorySettingTexts::cinemaOption},
        {"Warmest", &AccessorySettingTexts::warmestOption},
        {"Warmer", &AccessorySettingTexts::warmerOption},
        {"Warm", &AccessorySettingTexts::warmOption},
        {"Default", &AccessorySettingTexts::defaultOption},
        {"Bright", &AccessorySettingTexts::brightOption},
        {"Brighter", &AccessorySettingTexts::brighterOption},
        {"Brightest", &AccessorySettingTexts::brightestOption},
        {"Voice assistant", &AccessorySettingTexts::assistantOption},
        {"Off", &AccessorySettingTexts::offOption},
        {"Low", &AccessorySettingTexts::lowOption},
        {"Medium", &AccessorySettingTexts::mediumOption},
        {"High", &AccessorySettingTexts::highOption},
        {"Adaptive", &AccessorySettingTexts::adaptiveOption},
    };
    if (const auto found = settingWordings.find(value); found != settingWordings.end()) {
        return text(texts.*(found->second));
    }
    // These words have no member in AccessorySettingTexts and are looked up in the "QObject"
    // translation context.
    static const char* const generalWords[] = {"Optimal",       "Podcast",        "Commute",
                                               "Track forward", "Track backward", "Battery status"};
    for (const char* word : generalWords) {
        if (value == word) {
            return QCoreApplication::translate("QObject", word);
        }
    }
    // Anything unknown is shown unchanged, so a new option from an accessory appears untranslated
    // but is not lost.
    return text(value);
}
