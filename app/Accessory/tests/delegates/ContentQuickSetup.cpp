// What the content pane's QML tests need before the first test file loads: the pane's types, a
// recording settings view model, a fake core whose feature settings keep the custom image values,
// confirmations recorded instead of shown, and "ContentProbe" to drive and read all of it.

#include "../DeviceInfoStandIns.h"
#include "../FakeSettingViewModel.h"
#include "AccContentController.h"
#include "AccContentServices.h"
#include "AccessoryQmlTypes.h"
#include "Strings/ResourceLoader.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeFeatureSettingsManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QQmlEngine>
#include <QVariantList>

#include <memory>

namespace {

using accessory_testing::FakeSettingViewModel;
using holmar::viewModels::AccessoriesSettingItem;

// The service function returns this same object on each call, so the texts that setUp writes are
// the ones the pane reads.
std::shared_ptr<FakeSettingViewModel>& fake()
{
    static auto viewModel = std::make_shared<FakeSettingViewModel>();
    return viewModel;
}

// The settings manager is attached inside the initializer, so no caller meets the core without it.
std::shared_ptr<testing_support::FakeCoreFramework>& core()
{
    static auto made = [] {
        auto c = std::make_shared<testing_support::FakeCoreFramework>();
        c->setFeatureSettingsManager(std::make_shared<testing_support::FakeFeatureSettingsManager>());
        return c;
    }();
    return made;
}

// Kept outside the probe because the confirmation service in setUp has no probe at hand. The
// probe's property returns a copy.
QStringList& confirmations()
{
    static QStringList all;
    return all;
}

// A missing key gives an empty string, and numbers and booleans become text, so 50 is returned as
// "50".
std::string text(const QVariantMap& map, const char* key)
{
    return map.value(QString::fromLatin1(key)).toString().toStdString();
}

// One setting from the map QML writes: the view model's field names.
AccessoriesSettingItem settingFrom(const QVariantMap& map)
{
    // Values are taken as given: a value of 150 with a maximum of 100 is not clamped here.
    AccessoriesSettingItem item;
    item.name = text(map, "key");
    item.displayType = text(map, "displayType");
    item.currentValue = text(map, "value");
    // The key serves as the name only when "displayName" is absent; an empty one that is given
    // stays empty.
    item.displayName = map.contains("displayName") ? text(map, "displayName") : item.name;
    item.displaySubtitle = text(map, "displaySubtitle");
    item.sectionName = text(map, "sectionName");
    item.sectionTitle = text(map, "sectionTitle");
    // "textId" and "sectionTextId" take the program's own texts, as the view model does.
    ResourceLoader texts;
    // Comes after the plain texts on purpose: with both "displayName" and "textId" in the map, the
    // looked-up text wins. "sectionTextId" beats "sectionTitle" in the same way.
    if (map.contains("textId")) {
        item.displayName = texts.getLocalizedString(map.value("textId").toInt());
    }
    if (map.contains("sectionTextId")) {
        item.sectionTitle = texts.getLocalizedString(map.value("sectionTextId").toInt());
    }
    item.autoCurrentValue = text(map, "autoValue");
    // The defaults apply only to absent keys, so a map without limits gives 0 to 100 in steps of
    // 1. A value that is present but not a number becomes 0.
    item.minValue = map.value("min", 0).toInt();
    item.maxValue = map.value("max", 100).toInt();
    item.valueStepSize = map.value("step", 1).toInt();
    item.mode = map.value("mode", -1).toInt();
    item.valueTypeCode = map.value("valueTypeCode", 1).toInt();
    // Order and duplicates are kept, and a missing list leaves the options empty.
    for (const QVariant& option : map.value("possibleValues").toList()) {
        item.possibleValues.push_back(option.toString().toStdString());
    }
    for (const QVariant& code : map.value("attributes").toList()) {
        item.attributes.push_back(code.toInt());
    }
    return item;
}

// The sent list belongs to the probe, while confirmations, core and view model are shared statics.
// The properties have no notify signals, so tests read them again after an action.
class ContentProbe : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList sent MEMBER mSent)
    Q_PROPERTY(QStringList confirmations READ confirmationList)

public:
    QStringList confirmationList() const { return confirmations(); }

    // Records what the pane sends as "key=value/type/still", "auto" rows with their switch state.
    Q_INVOKABLE void watch(QObject* object)
    {
        auto* controller = qobject_cast<AccContentController*>(object);
        // Using the probe as context ends the connection when either object goes. Each call to
        // watch() connects anew, so watching one controller twice records each change twice.
        connect(controller, &AccContentController::settingChanged, this,
                [this](const QString& name, const QVariant& value, const QString& type, bool still) {
                    // All texts go into one arg() call, so a value that itself contains "%3" is
                    // not expanded. A slider being dragged to 40 could read
                    // "volume=40/slider/still".
                    mSent << QStringLiteral("%1=%2/%3/%4").arg(name, value.toString(), type, still ? "still" : "final");
                });
        connect(controller, &AccContentController::autoSettingChanged, this,
                [this](const QString& name, const QVariant& value, const QString& type, bool autoToggle, bool still) {
                    // The switch state sits before the last part, as in "brightness=60/slider/auto
                    // on/final".
                    mSent << QStringLiteral("%1=%2/%3/auto %4/%5")
                                 .arg(name, value.toString(), type, autoToggle ? "on" : "off", still ? "still" : "final");
                });
    }
    // Empties both logs only. Watched controllers stay connected, and values put in the core with
    // store() remain, so a test that depends on those must set them itself.
    Q_INVOKABLE void clear()
    {
        mSent.clear();
        confirmations().clear();
    }
    // Model and name are fixed; serial and kind vary, so a test can switch to another device by
    // calling this again with a different serial.
    Q_INVOKABLE void setDevice(QObject* controller, const QString& serial, int kind)
    {
        AccDeviceInfo info;
        info.serial = serial;
        info.deviceKind = kind;
        info.model = QStringLiteral("Varen 462");
        info.name = QStringLiteral("Desk headset");
        qobject_cast<AccContentController*>(controller)->onDeviceInfoChanged(info);
    }
    // Rows appear in the order of the list. An entry that is not a map turns into a row with an
    // empty key and the default limits.
    Q_INVOKABLE void showGroup(QObject* controller, const QString& title, const QVariantList& settings)
    {
        AccNavGroupInfo group;
        group.title = title;
        group.subtitle = QStringLiteral("Choose how it sounds and looks.");
        group.navGroupType = 1;
        group.resetType = 1;
        for (const QVariant& setting : settings) {
            group.settings.append(settingFrom(setting.toMap()));
        }
        qobject_cast<AccContentController*>(controller)->onContentAreaChanged(group);
    }
    // Asks the core directly rather than the pane, so it shows what was really stored.
    Q_INVOKABLE QString stored(const QString& key) const { return QString::fromStdString(core()->getFeatureSetting(key.toStdString(), {})); }
    // Writes to the same core that the pane's services return, which lets a test prepare a value
    // before it shows a group.
    Q_INVOKABLE void store(const QString& key, const QString& value)
    {
        core()->setFeatureSetting(key.toStdString(), value.toStdString(), true, {});
    }

private:
    QStringList mSent;
};

void setUp()
{
    registerAccNavQmlTypes();
    accessory_testing::useDeviceInfoStandIns();
    // Fixed wording that tests can compare with, whatever the language of the machine.
    fake()->texts.imagePresetsTitle = "Image presets";
    fake()->texts.imagePresetNatural = "Natural (default)";
    fake()->texts.imagePresetVibrant = "Vibrant";
    fake()->texts.imagePresetCustom = "Custom";
    setAccContentServices(
        {[] { return std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>(fake()); },
         [] { return dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core())); },
         [](const QString& title, const QString& caption, const QString& description, const QString&, const QString&) {
             // Only title, caption and description are kept, joined as
             // "Title|Caption|Description"; the last two texts are ignored.
             confirmations() << QStringLiteral("%1|%2|%3").arg(title, caption, description);
             // The caller gets a null pointer in place of a box, so nothing is shown and no answer
             // comes from here.
             return QPointer<CommonMsgBoxController>();
         }});
    // Made by the engine on first use and owned by it, so the sent list starts empty with each
    // engine, while recorded confirmations stay until clear().
    qmlRegisterSingletonType<ContentProbe>("ContentTest", 1, 0, "ContentProbe",
                                           [](QQmlEngine*, QJSEngine*) -> QObject* { return new ContentProbe; });
}

} // namespace

// Has setUp run during construction of the application object, ahead of any QML that imports the
// types or asks for the services.
Q_COREAPP_STARTUP_FUNCTION(setUp)

#include "ContentQuickSetup.moc"
