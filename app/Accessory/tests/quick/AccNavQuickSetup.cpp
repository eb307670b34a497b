// What the pane's QML tests need before the first test file loads: the pane's types, a settings
// view model of three accessories that records the commands, and "AccNavProbe" to read it from QML.

#include "../FakeSettingViewModel.h"
#include "AccNavController.h"
#include "AccNavServices.h"
#include "AccessoryQmlTypes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QQmlEngine>

#include <memory>

namespace {

using accessory_testing::FakeSettingViewModel;
using accessory_testing::settingItem;

// One view model for the services and the probe: commands that the controller sends are the ones
// callText() reads.
std::shared_ptr<FakeSettingViewModel>& fake()
{
    static auto viewModel = std::make_shared<FakeSettingViewModel>();
    return viewModel;
}

// Covers different shapes of accessory: CAM1 has two groups with titles and icons of their own,
// EAR1 a single group, and HS1 two groups without a title or icon set here.
void fillAccessories(FakeSettingViewModel& viewModel)
{
    viewModel.addAccessory("CAM1", "Varen Vistora 4K", "Vistora 4K", "1.2.3");
    auto zoom = settingItem("Camera.Zoom", "Camera");
    zoom.displayGroupTitle = "Camera";
    zoom.displayGroupIcon = "adjust-video-bold";
    auto brightness = settingItem("Image.Brightness", "Image");
    brightness.displayGroupTitle = "Image";
    brightness.displayGroupIcon = "video-layout-video-dominant-bold";
    viewModel.states["CAM1"] = {zoom, brightness};
    // CAM1 alone gets a visible upgrade button, so the tests have accessories with and without
    // one.
    viewModel.upgrades["CAM1"].upgBtnVisible = true;

    viewModel.addAccessory("EAR1", "Varen 610", "Buds", "5.1.7");
    viewModel.states["EAR1"] = {settingItem("Info.Bluetooth.Name", "General", "Varen 610 buds")};

    viewModel.addAccessory("HS1", "Varen 462", "Headset", "2.0");
    viewModel.states["HS1"] = {settingItem("Info.Bluetooth.Name", "General", "Desk headset"),
                               settingItem("Audio.Sidetone", "Audio")};
}

// The recorded commands as QML reads them.
class AccNavProbe : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE int callCount() const { return int(fake()->calls.size()); }
    // Writes a command as "operation serial name key=value/kind", with " final" at the end for a
    // final one. A change of Camera.Zoom on CAM1 to 150 with kind 1 ends in "CAM1 Camera.Zoom
    // value=150/1 final". The index must be from 0 to callCount() - 1.
    Q_INVOKABLE QString callText(int i) const
    {
        const auto& call = fake()->calls.at(std::size_t(i));
        QString text = QString::fromStdString(call.operation + " " + call.serial);
        for (const auto& change : call.changes) {
            text += QStringLiteral(" ") + QString::fromStdString(change.name);
            for (const auto& value : change.values) {
                text += QStringLiteral(" %1=%2/%3").arg(QString::fromStdString(value.key),
                                                        QString::fromStdString(value.value))
                            .arg(value.kind);
            }
        }
        return text + (call.final ? QStringLiteral(" final") : QString());
    }
    Q_INVOKABLE void clearCalls() { fake()->calls.clear(); }
    // The settings of the accessory changed: one setting in each named group.
    Q_INVOKABLE void settingsReady(QObject* controller, const QString& serial, const QStringList& groups) const
    {
        // Group "Audio" gets one setting named "Audio.Setting". The alert goes straight to the
        // controller's slot, so the states kept in fake() do not change with it.
        holmar::viewModels::AccessoriesAdvSettingAlertModel alert;
        alert.serial = serial.toStdString();
        alert.event = 3;
        for (const QString& group : groups) {
            alert.settings.push_back(settingItem(group.toStdString() + ".Setting", group.toStdString()));
        }
        qobject_cast<AccNavController*>(controller)->onAccessoriesAdvSettingChanged(alert);
    }
};

// The accessories are filled in before the services are set, so a controller that asks for the
// view model finds the list complete.
void setUp()
{
    registerAccNavQmlTypes();
    fillAccessories(*fake());
    // The view factory service answers null, so no windows come from it in these tests.
    setAccNavServices({[] { return std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>(fake()); },
                       [] { return std::shared_ptr<IWQmlViewFactory>(); }});
    qmlRegisterSingletonType<AccNavProbe>("AccNavTest", 1, 0, "AccNavProbe",
                                          [](QQmlEngine*, QJSEngine*) -> QObject* { return new AccNavProbe; });
}

} // namespace

// Qt calls setUp() while the application object is constructed, before the QML files load.
Q_COREAPP_STARTUP_FUNCTION(setUp)

#include "AccNavQuickSetup.moc"
