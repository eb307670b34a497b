// What the information page's QML tests need before the first test file loads: the pane's types,
// a recording settings view model, the information page's stand-ins, non-native file dialogs the
// test can type into, and "InfoProbe" to drive and read all of it.

#include "../DeviceInfoStandIns.h"
#include "../FakeSettingViewModel.h"
#include "AccContentController.h"
#include "AccContentServices.h"
#include "AccessoryQmlTypes.h"
#include "Utilities/PathUtils.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QObject>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantList>

#include <memory>

namespace {

using accessory_testing::FakeSettingViewModel;
using accessory_testing::useDeviceInfoStandIns;
using holmar::viewModels::AccessoriesSettingItem;
using holmar::viewModels::SettingSubValue;

// The static is built on the first call and shared from then on, so the values a test sets through
// the probe are the ones the pane reads through its services. Both sides must go through this
// function, because a second view model would record calls nobody looks at.
std::shared_ptr<FakeSettingViewModel>& fake()
{
    static auto viewModel = std::make_shared<FakeSettingViewModel>();
    return viewModel;
}

// Only visible top-level dialogs count: one that has been closed but not yet deleted is passed
// over, and the result is null when no dialog of that name is on screen.
QFileDialog* openDialog(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (dialog && dialog->objectName() == name && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// One setting from the map QML writes: key, value and the optional "left"/"right" parts.
AccessoriesSettingItem settingFrom(const QVariantMap& map)
{
    AccessoriesSettingItem item;
    item.name = map.value("key").toString().toStdString();
    item.currentValue = map.value("value").toString().toStdString();
    // A map without "max" yields -1, so {key: "Info.Battery.Remaining", value: "5"} becomes value
    // "5" with maximum -1 and no parts.
    item.maxValue = map.value("max", -1).toInt();
    // A missing side adds no part at all, which differs from a side at zero: {left: 0} adds
    // leftEar with 0 and leaves rightEar out.
    if (map.contains("left")) {
        item.subValues.push_back(SettingSubValue{"leftEar", map.value("left").toInt()});
    }
    if (map.contains("right")) {
        item.subValues.push_back(SettingSubValue{"rightEar", map.value("right").toInt()});
    }
    return item;
}

class InfoProbe : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString downloadsFolder READ downloadsFolder CONSTANT)
    Q_PROPERTY(QString scratchFolder READ scratchFolder CONSTANT)

public:
    QString downloadsFolder() const { return QString::fromStdString(PathUtils::getDownloadsFolder()); }
    QString scratchFolder() const { return mScratch.path(); }

    // The fields of the map are those of the device record; missing flags are false.
    Q_INVOKABLE void setDevice(QObject* controller, const QVariantMap& map)
    {
        // Keys left out of the map give invalid variants, which convert to 0 for the kind and to
        // empty text for the strings, so a test needs to name only the fields it cares about.
        AccDeviceInfo info;
        info.deviceKind = map.value("kind").toInt();
        info.serial = map.value("serial").toString();
        info.model = map.value("model").toString();
        info.name = map.value("name").toString();
        info.version = map.value("version").toString();
        info.upgStatusText = map.value("upgStatusText").toString();
        info.upgStatusTextColor = map.value("upgStatusTextColor").toString();
        info.upgButtonText = map.value("upgButtonText").toString();
        info.localUpgStatusText = map.value("localUpgStatusText").toString();
        info.logCollectionVisible = map.value("logCollectionVisible").toBool();
        info.upgBtnVisible = map.value("upgBtnVisible").toBool();
        info.upgBtnEnabled = map.value("upgBtnEnabled").toBool();
        info.localSelBtnVisible = map.value("localSelBtnVisible").toBool();
        info.localSelBtnEnabled = map.value("localSelBtnEnabled").toBool();
        info.localUpgBtnVisible = map.value("localUpgBtnVisible").toBool();
        info.localUpgBtnEnabled = map.value("localUpgBtnEnabled").toBool();
        // The object passed from QML must be an AccContentController, since the cast yields null
        // for anything else.
        qobject_cast<AccContentController*>(controller)->onDeviceInfoChanged(info);
    }
    Q_INVOKABLE void showInfo(QObject* controller, const QString& title, const QVariantList& settings)
    {
        AccNavGroupInfo group;
        group.title = title;
        // The group type is what marks this as the information page. Call setDevice() first, so
        // that the controller already knows the accessory when the settings arrive.
        group.navGroupType = static_cast<int>(AccCommonEnum::NavGroupType::DeviceInfo);
        for (const QVariant& setting : settings) {
            group.settings.append(settingFrom(setting.toMap()));
        }
        qobject_cast<AccContentController*>(controller)->onContentAreaChanged(group);
    }
    Q_INVOKABLE void setChannel(const QString& source, const QString& channel, bool stableOnly, bool beta)
    {
        // Nothing is announced here. The pane picks the new values up when it next reads the view
        // model, so set the channel before showInfo() or follow it with a channel update on the
        // controller.
        fake()->channelSource = source.toStdString();
        fake()->channel = channel.toStdString();
        fake()->stableChannelOnly = stableOnly;
        fake()->betaChannel = beta;
    }
    // What reached the settings view model, as "operation serial key...".
    Q_INVOKABLE QStringList calls() const
    {
        // Each recorded call becomes one line, oldest first: a beta switch for EB-7 reads
        // "setFirmwareChannel EB-7 beta", and a call without keys ends after its serial.
        QStringList all;
        for (const auto& call : fake()->calls) {
            QString line = QString::fromStdString(call.operation + " " + call.serial);
            for (const auto& key : call.keys) {
                line += QLatin1Char(' ') + QString::fromStdString(key);
            }
            all << line;
        }
        return all;
    }
    Q_INVOKABLE void clear()
    {
        // Only the recorded calls and the log button are put back. Channel values and the stored
        // log path stay as the last test left them, so a test that depends on those must set them
        // itself.
        fake()->calls.clear();
        useDeviceInfoStandIns().support->setButton(accessory_testing::FakeSupportViewModel::ready());
    }
    Q_INVOKABLE int collections() const { return int(useDeviceInfoStandIns().support->collected().size()); }
    Q_INVOKABLE void finishCollection(const QString& folder)
    {
        useDeviceInfoStandIns().support->finishCollection(folder.toStdString());
    }
    Q_INVOKABLE QString storedLogPath() const
    {
        return QString::fromStdString(useDeviceInfoStandIns().configure->getAccessoryLogPath());
    }
    Q_INVOKABLE void storeLogPath(const QString& path)
    {
        useDeviceInfoStandIns().configure->setAccessoryLogPath(path.toStdString());
    }

    Q_INVOKABLE bool dialogOpen(const QString& name) const { return openDialog(name) != nullptr; }
    // "title|directory|file mode" of the open dialog.
    Q_INVOKABLE QString dialogShape(const QString& name) const
    {
        QFileDialog* dialog = openDialog(name);
        if (!dialog) {
            return {};
        }
        // Passing all three values to one arg() call fills them in a single pass, so a "%2" inside
        // a title or folder name is not mistaken for a placeholder. QFileDialog numbers its modes,
        // for instance 1 for an existing file and 2 for a directory.
        return QStringLiteral("%1|%2|%3")
            .arg(dialog->windowTitle(), dialog->directory().absolutePath(), QString::number(dialog->fileMode()));
    }
    // Puts the path into the dialog's file name field and presses Return there. The text is set
    // rather than typed: typing opens the field's completer, which takes the Return for itself.
    Q_INVOKABLE bool enterInDialog(const QString& name, const QString& path)
    {
        QFileDialog* dialog = openDialog(name);
        // Qt's own widget dialog gives its name field this object name. A native dialog has no
        // such child, which is why setUp() turns native dialogs off.
        auto* field = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!field) {
            return false;
        }
        field->setText(path);
        QTest::keyClick(field, Qt::Key_Return);
        // True means that the field was found and the key was sent, not that the dialog accepted
        // the path. Check dialogOpen() or the page afterwards for that.
        return true;
    }
    Q_INVOKABLE void cancelDialog(const QString& name)
    {
        // With no such dialog open this does nothing, so it can also serve as cleanup after a
        // test.
        if (QFileDialog* dialog = openDialog(name)) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
    }
    Q_INVOKABLE QString makeFile(const QString& name)
    {
        // WriteOnly truncates, so asking for the same name again gives the same path with the same
        // eight bytes. The content reaches the disk at the latest when the QFile is destroyed on
        // return.
        QFile file(QDir(mScratch.path()).filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write("firmware");
        return file.fileName();
    }
    Q_INVOKABLE QString makeFolder(const QString& name)
    {
        // Missing parent folders are created too, and a folder that already exists is no error.
        QDir(mScratch.path()).mkpath(name);
        return QDir(mScratch.path()).filePath(name);
    }

private:
    // The folder and all that makeFile() and makeFolder() put into it are deleted with the probe,
    // so their paths must not be used beyond the engine that owns it.
    QTemporaryDir mScratch;
};

void setUp()
{
    // The desktop's own dialogs cannot be driven from a test; Qt's dialog is the same class.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // The types have to be registered before an engine loads a test file that imports them.
    registerAccNavQmlTypes();
    useDeviceInfoStandIns();
    fake()->texts.betaTestTitle = "Beta test";
    fake()->texts.betaFirmwareCaption = "Beta Firmware";
    fake()->texts.betaDescription = "Beta testing lets you test drive and experience the latest headset features "
                                    "and settings before they get released to all Varen Headsets users.";
    fake()->texts.nameLabel = "Name:";
    fake()->texts.modelLabel = "Model:";
    fake()->texts.serialLabel = "Serial #:";
    fake()->texts.cameraConnectionLabel = "Connection:";
    fake()->texts.batteryLabel = "Battery level:";
    fake()->texts.languageLabel = "Language:";
    fake()->texts.firmwareLabel = "Firmware:";
    setAccContentServices({[] { return std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>(fake()); },
                           [] {
                               return dovra::handle<ICoreFramework>(
                                   std::static_pointer_cast<ICoreFramework>(useDeviceInfoStandIns().rig.core));
                           },
                           {}});
    // Qt creates one probe per engine when QML first uses it, and the engine deletes it. fake()
    // outlives engines, so calls recorded under one engine are still there for the next until
    // clear() is called.
    qmlRegisterSingletonType<InfoProbe>("InfoTest", 1, 0, "InfoProbe",
                                        [](QQmlEngine*, QJSEngine*) -> QObject* { return new InfoProbe; });
}

} // namespace

// Qt runs the function from the QCoreApplication constructor, which is early enough for the dialog
// attribute and the type registration to hold for every QML file loaded later.
Q_COREAPP_STARTUP_FUNCTION(setUp)

#include "DeviceInfoQuickSetup.moc"
