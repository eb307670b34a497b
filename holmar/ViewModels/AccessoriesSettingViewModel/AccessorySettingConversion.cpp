/*
 * Translates between the core's accessory records and the structures the settings page shows, and
 * turns the page's changes back into core updates. A record's plain fields are copied first;
 * AccUiCatalog tables, keyed by setting name, group or product, then supply titles, icons,
 * sections and aliases. Texts are held as numeric ids and resolved through the resource loader
 * passed in by the caller. The functions keep no state between calls apart from one constant
 * table, and depend on the numeric codes and catalogue positions staying in step with their
 * sources.
 */
#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessorySettingConversion.h"

#include "Catalog/AccUiCatalog.h"
#include "Strings/IResourceLoader.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringTemplate.h"

#include <map>
#include <utility>

namespace holmar::viewModels::settingConversion {

namespace {

// Id 0 is the catalogue's "no text"; it is not asked of the loader, which would report it.
std::string text(IResourceLoader& texts, int id)
{
    return id == 0 ? std::string() : texts.getLocalizedString(id);
}

// Null means the table has no entry, which differs from an entry holding id 0. With no entry the
// caller keeps its fallback, while id 0 replaces that fallback with an empty text.
template <typename Key>
const int* findId(const std::map<Key, int>& table, const Key& key)
{
    const auto found = table.find(key);
    return found == table.end() ? nullptr : &found->second;
}

// Keeps the order and any duplicates, and drops codes outside 0 to 6. For example, {2, 5, 9}
// becomes {2, 5, 6}, and {5, 6} becomes {5, 6, 6}, so readers should test for presence and not
// count entries.
std::vector<int32_t> toAttributes(const std::vector<int32_t>& codes)
{
    std::vector<int32_t> attributes;
    for (const int32_t code : codes) {
        if (code == 5) {
            // Automatic mode disabled also greys the setting out.
            attributes.push_back(5);
            attributes.push_back(6);
        } else if ((code >= 0 && code <= 4) || code == 6) {
            attributes.push_back(code);
        }
    }
    return attributes;
}

// Labels and descriptions pair up by position, so both lists need the same length. The key is a
// reference into the catalogue's vector and is valid only as long as that vector's elements stay
// in place.
struct Gestures {
    const std::string& key;
    std::vector<int> labels;
    std::vector<int> descriptions;
};

// Fills the gesture lists for four settings and leaves them empty for others. A setting named like
// key 63 gets labels 220, 222, 224 with descriptions 221, 223, 225. The keys are found by
// position, so reordering settingKeys would attach gestures to the wrong settings. The table is
// built before any comparison, so a catalogue with fewer than 66 keys throws std::out_of_range for
// every item.
void addGestures(AccessoriesSettingItem& item, IResourceLoader& texts)
{
    const std::vector<std::string>& keys = AccUiCatalog::settingKeys;
    const Gestures gestures[] = {
        {keys.at(62), {216}, {217}},
        {keys.at(63), {220, 222, 224}, {221, 223, 225}},
        {keys.at(64), {228, 230, 232}, {229, 231, 233}},
        {keys.at(65), {238, 240, 242, 244}, {239, 241, 243, 245}},
    };
    for (const Gestures& gesture : gestures) {
        if (item.name != gesture.key) {
            continue;
        }
        for (const int id : gesture.labels) {
            item.gestureLabels.push_back(text(texts, id));
        }
        for (const int id : gesture.descriptions) {
            item.gestureDescriptions.push_back(text(texts, id));
        }
        return;
    }
}

AccessoriesSettingItem toSettingItem(const setting_record& record, IResourceLoader& texts)
{
    AccessoriesSettingItem item;
    item.name = record.id;
    item.currentValue = record.current;
    item.maxValue = record.maximum;
    item.minValue = record.minimum;
    item.valueStepSize = record.multiple_of;
    item.mode = record.mode;
    item.defaultValue = record.default_value;
    item.possibleValues = record.options;
    for (const auto& [part, level] : record.battery_levels) {
        item.subValues.push_back(SettingSubValue{part, level});
    }
    item.autoCurrentValue = record.auto_current;
    item.autoDefaultValue = record.auto_default;
    item.autoDisplayType = record.auto_display_type;
    item.displayType = record.display_type;
    item.hintDisplayType = record.hint_display_type;
    item.hintKey = record.hint_id;
    item.hintDescription = record.description_value;
    item.hintValue = record.display_value;
    item.attributes = toAttributes(record.hints);
    item.awaitingAnswer = record.awaiting_answer;

    // The core's own name is the fallback for settings the catalogue has no title for.
    item.displayName = record.display_name;
    if (const int* title = findId(AccUiCatalog::settingTitleIds, item.name)) {
        item.displayName = text(texts, *title);
        // The surroundings notification names the mode it switches to.
        if (item.mode == 1 && item.name == AccUiCatalog::settingKeys.at(44)) {
            item.displayName = text(texts, 275);
        }
    }
    // Unlike the title, the subtitle has no fallback in the record and keeps its default when the
    // catalogue lacks an entry.
    if (const int* description = findId(AccUiCatalog::settingDescriptionIds, item.name)) {
        item.displaySubtitle = text(texts, *description);
    }

    const std::vector<std::string>& categories = AccUiCatalog::settingCategories;
    // Category 1 is folded into category 2 before the lookups below, so its settings take the
    // title, icon and description of category 2 and appear in the same group.
    item.displayGroup = record.display_group == categories.at(1) ? categories.at(2) : record.display_group;
    // An unlisted group shows its own key as its title.
    item.displayGroupTitle = item.displayGroup;
    if (const int* title = findId(AccUiCatalog::categoryTitleIds, item.displayGroup)) {
        item.displayGroupTitle = text(texts, *title);
    }
    if (const auto icon = AccUiCatalog::categoryIcons.find(item.displayGroup); icon != AccUiCatalog::categoryIcons.end()) {
        item.displayGroupIcon = icon->second;
    }
    if (const int* description = findId(AccUiCatalog::categoryDescriptionIds, item.displayGroup)) {
        item.displayGroupDescription = text(texts, *description);
    }

    // The section id does two jobs: it is the key into sectionNames and also the text id of the
    // title. A section missing from sectionNames therefore still gets a title, with the name left
    // at its default.
    if (const int* section = findId(AccUiCatalog::settingSectionIds, item.name)) {
        if (const auto name = AccUiCatalog::sectionNames.find(*section); name != AccUiCatalog::sectionNames.end()) {
            item.sectionName = name->second;
        }
        item.sectionTitle = text(texts, *section);
    }

    // The code and its name are set together so they cannot disagree. A type outside 1 to 3 leaves
    // both at their defaults.
    switch (record.value_type) {
    case 1:
        item.valueTypeCode = 1;
        item.valueType = "integer";
        break;
    case 2:
        item.valueTypeCode = 2;
        item.valueType = "boolean";
        break;
    case 3:
        item.valueTypeCode = 3;
        item.valueType = "string";
        break;
    default:
        break;
    }
    addGestures(item, texts);
    return item;
}

const char* flag(bool value)
{
    return value ? "1" : "0";
}

// Builds a dialog of kind 2 with button texts 419 and 420, so callers choose only the title and
// the message. A title id of 0 gives a dialog with an empty title.
AccessoryConfirmTexts confirmTexts(IResourceLoader& texts, int titleId, int messageId)
{
    AccessoryConfirmTexts confirm;
    confirm.kind = 2;
    confirm.title = text(texts, titleId);
    confirm.message = text(texts, messageId);
    confirm.primaryButtonText = text(texts, 419);
    confirm.secondaryButtonText = text(texts, 420);
    return confirm;
}

} // namespace

// Yields one item per record in the core's order; settings the catalogue does not know are kept
// too.
std::vector<AccessoriesSettingItem> toSettingItems(const setting_array& settings, IResourceLoader& texts)
{
    std::vector<AccessoriesSettingItem> items;
    items.reserve(settings.settings.size());
    for (const setting_record& record : settings.settings) {
        items.push_back(toSettingItem(record, texts));
    }
    return items;
}

// The displayed name comes from the record's device id, while device_name goes to deviceName. The
// adapter's details travel in the record's generic extra fields and get their meaning only here.
AccessoryDisplayInfo toDisplayInfo(const AccessoryInfoRecord& record)
{
    AccessoryDisplayInfo info;
    info.displayName = record.device_id;
    info.model = record.product;
    info.deviceName = record.device_name;
    info.serial = record.serial;
    info.firmwareVersion = record.version;
    info.colour = record.color;
    // The locale is not shown on a card.
    info.auxiliaryText = record.extra_text;
    info.connectionKind = record.connection_kind;
    info.privacyEnabled = record.privacy;
    info.coreDeviceFlag = record.log_collectable;
    info.hasAdapter = record.extra_flag;
    info.adapterConnectionKind = record.extra_number;
    // The position alone tells these texts apart: 0 is the name, 1 the model, 2 the firmware
    // version and 3 the serial. Whatever fills the record must keep this order and supply all
    // four.
    info.adapterName = record.extra_texts[0];
    info.adapterModel = record.extra_texts[1];
    info.adapterFirmwareVersion = record.extra_texts[2];
    info.adapterSerial = record.extra_texts[3];
    // Looks up the product name just copied and replaces it when an alias exists. The alias is not
    // looked up again, so aliases do not chain.
    if (const auto alias = AccUiCatalog::cameraProductAliases.find(info.model);
        alias != AccUiCatalog::cameraProductAliases.end()) {
        info.model = alias->second;
    }
    return info;
}

std::vector<AccessoryDisplayInfo> toDisplayInfos(const device_list& devices)
{
    std::vector<AccessoryDisplayInfo> infos;
    infos.reserve(devices.devices.size());
    for (const AccessoryInfoRecord& record : devices.devices) {
        infos.push_back(toDisplayInfo(record));
    }
    return infos;
}

// A change without values still gives an update that carries the setting's id and an empty list.
update_setting toSettingUpdate(const SettingChange& change)
{
    update_setting update;
    update.id = change.name;
    for (const SettingChangeValue& value : change.values) {
        // Kinds 1 to 3 pass and others become 0, so 7 is sent as 0. The value and its type name go
        // along unchanged in either case.
        const int32_t kind = value.kind >= 1 && value.kind <= 3 ? value.kind : 0;
        update.settings.push_back(setting_value{value.key, value.value, value.typeName, kind});
    }
    return update;
}

// The local flag matters only for code 1, which reads as text 410 for a local file and 382
// otherwise. Codes 3, 4 and 5 share one text. Codes outside 1 to 5, 0 included, get a fixed string
// that does not come from the loader.
std::string upgradeReasonText(int32_t code, bool local, IResourceLoader& texts)
{
    switch (code) {
    case 1:
        return text(texts, local ? 410 : 382);
    case 2:
        return text(texts, 383);
    case 3:
    case 4:
    case 5:
        return text(texts, 328);
    default:
        return "Unkonwn reason";
    }
}

// Derives the online upgrade fields first, then those for a local file. Code 0 means nothing
// blocks an upgrade. With an upgrade available, code 1 and validation 1, the status names the new
// version, the banner shows text 382, and both upgrade buttons are visible but disabled.
AccessoryUpgStatusAlertModel toUpgStatusAlert(const accessory_upg_status& status, IResourceLoader& texts)
{
    const int32_t code = status.block_code;
    const bool available = status.upgrade_available;
    const auto validation = static_cast<int32_t>(status.validation_result);

    AccessoryUpgStatusAlertModel alert;
    alert.serial = status.serial;
    alert.upgButtonText = text(texts, 327);
    if (available) {
        // Code 5 replaces the version text with text 328, matching the upgrade button, which is
        // hidden for that code.
        alert.upgStatusText =
            code == 5 ? text(texts, 328) : StringTemplate::substitute(text(texts, 387), "0", status.version);
        alert.upgStatusTextColor = "banner-issue-text";
    } else {
        alert.upgStatusText = text(texts, 389);
        alert.upgStatusTextColor = "banner-success-text";
    }
    alert.upgBtnVisible = available && code != 5;
    // Ignores whether an upgrade is available, so the button can be enabled while hidden;
    // visibility has to be read together with this flag.
    alert.upgBtnEnabled = code == 0;
    // Only codes 1 and 2 raise the banner. Codes 3, 4 and 5 do not, even with an upgrade
    // available, and bannerText then stays at its default.
    alert.bannerVisible = available && (code == 1 || code == 2);
    if (alert.bannerVisible) {
        alert.bannerText = upgradeReasonText(code, false, texts);
    }
    alert.localSelBtnVisible = true;
    alert.localSelBtnEnabled = code == 0;
    // Validation 0 hides the button, 1 shows it and enables it when nothing blocks, and other
    // results show it disabled.
    alert.localUpgBtnVisible = validation != 0;
    alert.localUpgBtnEnabled = validation == 1 && code == 0;

    if (validation == 0 || validation == 1) {
        // The blocking reason appears here only when no upgrade is available. With code 1 and no
        // upgrade the line reads text 410; with an upgrade the banner carries the reason, and this
        // line shows the local file's version or, without one, text 409.
        if (available || code == 0) {
            alert.localUpgStatusText = status.local_file_version.empty()
                                           ? text(texts, 409)
                                           : StringTemplate::substitute(text(texts, 411), "0", status.local_file_version);
        } else {
            alert.localUpgStatusText = upgradeReasonText(code, true, texts);
        }
        alert.localUpgStatusTextColor = "label-secondary-text";
    } else if (validation == 2) {
        alert.localUpgStatusText = text(texts, 413);
        alert.localUpgStatusTextColor = "banner-issue-text";
    } else {
        alert.localUpgStatusText = text(texts, 412);
        alert.localUpgStatusTextColor = "banner-error-text";
    }

    DOVRA_LOG_DEBUG("serial: " + alert.serial + ", upg_status_text: " + alert.upgStatusText +
                    ", upg_btn_visible: " + flag(alert.upgBtnVisible) + ", upg_btn_enable: " +
                    flag(alert.upgBtnEnabled) + ", banner.visible: " + flag(alert.bannerVisible) +
                    ", banner.text: " + alert.bannerText + ", local_sel_btn_visible: " +
                    flag(alert.localSelBtnVisible) + ", local_sel_btn_enabled: " + flag(alert.localSelBtnEnabled) +
                    ", local_upg_btn_visible: " + flag(alert.localUpgBtnVisible) + ", local_upg_btn_enabled: " +
                    flag(alert.localUpgBtnEnabled) + ", vaildaton_result: " + std::to_string(validation));
    return alert;
}

// Walks a table that pairs each plain text field with its id, then adds the confirmation dialogs.
// Only the table is kept between calls; the texts are asked of the loader each time.
AccessorySettingTexts getSettingTexts(IResourceLoader& texts)
{
    // A new plain text field needs an entry here, or it stays at its default. Ids may repeat: 144
    // fills both cameraManufacturerLabel and manufacturerLabel, so changing that text alters both.
    static const std::pair<std::string AccessorySettingTexts::*, int> fields[] = {
        {&AccessorySettingTexts::cameraControlTitle, 170},
        {&AccessorySettingTexts::cameraPresetsLabel, 171},
        {&AccessorySettingTexts::addPresetButton, 172},
        {&AccessorySettingTexts::resetPositionButton, 173},
        {&AccessorySettingTexts::presetsTooltip, 174},
        {&AccessorySettingTexts::selectPresetPlaceholder, 175},
        {&AccessorySettingTexts::presetHeader, 176},
        {&AccessorySettingTexts::saveAsTitle, 177},
        {&AccessorySettingTexts::customPresetPlaceholder, 178},
        {&AccessorySettingTexts::editNameAction, 179},
        {&AccessorySettingTexts::saveButton, 418},
        {&AccessorySettingTexts::cancelButton, 420},
        {&AccessorySettingTexts::presetActiveNotice, 180},
        {&AccessorySettingTexts::presetRemovedNotice, 181},
        {&AccessorySettingTexts::maxPresetsNotice, 182},
        {&AccessorySettingTexts::updateToCurrentPositionAction, 183},
        {&AccessorySettingTexts::setAsDefaultAction, 184},
        {&AccessorySettingTexts::presetDefaultNotice, 185},
        {&AccessorySettingTexts::removeAction, 186},
        {&AccessorySettingTexts::bestOverviewNotice4K, 187},
        {&AccessorySettingTexts::bestOverviewNotice, 188},
        {&AccessorySettingTexts::cameraInfoTitle, 141},
        {&AccessorySettingTexts::microphoneTitle, 416},
        {&AccessorySettingTexts::mediaTitle, 142},
        {&AccessorySettingTexts::cameraManufacturerLabel, 144},
        {&AccessorySettingTexts::cameraNameLabel, 143},
        {&AccessorySettingTexts::cameraModelLabel, 145},
        {&AccessorySettingTexts::cameraSerialLabel, 146},
        {&AccessorySettingTexts::cameraConnectionLabel, 147},
        {&AccessorySettingTexts::batteryLabel, 149},
        {&AccessorySettingTexts::languageLabel, 155},
        {&AccessorySettingTexts::cameraFirmwareLabel, 148},
        {&AccessorySettingTexts::adapterInfoTitle, 326},
        {&AccessorySettingTexts::manufacturerLabel, 144},
        {&AccessorySettingTexts::nameLabel, 143},
        {&AccessorySettingTexts::modelLabel, 145},
        {&AccessorySettingTexts::serialLabel, 146},
        {&AccessorySettingTexts::firmwareLabel, 148},
        {&AccessorySettingTexts::resetAllTitle, 156},
        {&AccessorySettingTexts::resetButton, 422},
        {&AccessorySettingTexts::selectAccessoryTitle, 166},
        {&AccessorySettingTexts::shutterClosedNotice, 167},
        {&AccessorySettingTexts::advancedSettingsTitle, 169},
        {&AccessorySettingTexts::imageTitle, 132},
        {&AccessorySettingTexts::cameraTitle, 133},
        {&AccessorySettingTexts::headsetInfoTitle, 324},
        {&AccessorySettingTexts::earbudsInfoTitle, 325},
        {&AccessorySettingTexts::resetAllMessage, 157},
        {&AccessorySettingTexts::resetRebootMessage, 158},
        {&AccessorySettingTexts::rebootNotice, 160},
        {&AccessorySettingTexts::multifunctionButtonHelp, 311},
        {&AccessorySettingTexts::assistantButtonHelp, 313},
        {&AccessorySettingTexts::languageHelp, 316},
        {&AccessorySettingTexts::languageUsbRequired, 317},
        {&AccessorySettingTexts::languageDisconnectAdapter, 318},
        {&AccessorySettingTexts::voiceOption, 264},
        {&AccessorySettingTexts::toneOption, 263},
        {&AccessorySettingTexts::noneOption, 265},
        {&AccessorySettingTexts::voiceEqualizerOption, 191},
        {&AccessorySettingTexts::musicOption, 189},
        {&AccessorySettingTexts::cinemaOption, 190},
        {&AccessorySettingTexts::warmestOption, 192},
        {&AccessorySettingTexts::warmerOption, 193},
        {&AccessorySettingTexts::warmOption, 194},
        {&AccessorySettingTexts::defaultOption, 195},
        {&AccessorySettingTexts::brightOption, 196},
        {&AccessorySettingTexts::brighterOption, 197},
        {&AccessorySettingTexts::brightestOption, 198},
        {&AccessorySettingTexts::musicButtonOption, 310},
        {&AccessorySettingTexts::assistantOption, 312},
        {&AccessorySettingTexts::offOption, 257},
        {&AccessorySettingTexts::lowOption, 258},
        {&AccessorySettingTexts::mediumOption, 259},
        {&AccessorySettingTexts::highOption, 260},
        {&AccessorySettingTexts::adaptiveOption, 261},
        {&AccessorySettingTexts::hoursLeftTemplate, 150},
        {&AccessorySettingTexts::oneHourLeft, 151},
        {&AccessorySettingTexts::lessThanHourLeft, 152},
        {&AccessorySettingTexts::charging, 153},
        {&AccessorySettingTexts::chargingPercentTemplate, 154},
        {&AccessorySettingTexts::imagePresetsTitle, 119},
        {&AccessorySettingTexts::imagePresetsSubtitle, 120},
        {&AccessorySettingTexts::imagePresetNatural, 121},
        {&AccessorySettingTexts::imagePresetVibrant, 122},
        {&AccessorySettingTexts::imagePresetCustom, 123},
        {&AccessorySettingTexts::betaTestTitle, 124},
        {&AccessorySettingTexts::betaFirmwareCaption, 125},
        {&AccessorySettingTexts::betaDescription, 126},
    };
    AccessorySettingTexts all;
    for (const auto& [field, id] : fields) {
        all.*field = text(texts, id);
    }
    // Dialogs need a title and a message, so they do not fit the one-id table. The two reboot
    // variants keep the titles of their plain counterparts, 156 and 161, and share message 158.
    all.resetAllConfirm = confirmTexts(texts, 156, 157);
    all.resetPageConfirm = confirmTexts(texts, 161, 162);
    all.resetAllRebootConfirm = confirmTexts(texts, 156, 158);
    all.resetPageRebootConfirm = confirmTexts(texts, 161, 158);
    all.factoryResetConfirm = confirmTexts(texts, 164, 165);
    all.adapterFactoryResetConfirm = confirmTexts(texts, 422, 159);
    // Id 0 leaves this dialog without a title, and the loader is not asked for one.
    all.languageChangeConfirm = confirmTexts(texts, 0, 140);
    return all;
}

} // namespace holmar::viewModels::settingConversion
