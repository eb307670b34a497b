// What the camera-control row's QML tests need before the first test file loads: the pane's and
// the presets' types, the real settings and configure view models over a fake core (so presets are
// stored as the program stores them), a recording view model for the content pane, a view factory
// that loads the dialog and popup files into plain windows, and "PresetProbe" to drive and read it.

#include "../DeviceInfoStandIns.h"
#include "../FakeSettingViewModel.h"
#include "../NullViewFactory.h"
#include "AccContentController.h"
#include "AccContentServices.h"
#include "AccNavRecords.h"
#include "AccPresetServices.h"
#include "AccessoryQmlTypes.h"
#include "IWQmlViewFactory.h"
#include "Strings/ResourceLoader.h"
#include "WPopupQuickView.h"
#include "WQuickView.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingViewModel.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/ApplicationConfigureViewModel.h"
#include "testing/ViewModelRig.h"
#include "testing/qml/Screenshots.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonArray>
#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRect>
#include <QScreen>
#include <QTest>

#include <memory>

namespace {

using accessory_testing::FakeSettingViewModel;
using holmar::viewModels::AccessoriesSettingItem;

// Made on first use and kept until the process ends. setUp() and the probe reach the fake core
// through this one rig, so what a view model stores is what PresetProbe::stored() reads.
testing_support::ViewModelRig& rig()
{
    // The program's own texts: the row's picture shows them.
    static testing_support::ViewModelRig made(std::make_shared<ResourceLoader>());
    return made;
}

// The real toolkit factory needs the application's engine; these windows load the same files on
// their own engine, which knows the same registered types.
class WindowFactory : public accessory_testing::NullViewFactory {
public:
    // The owner window and the last flag are ignored. The view is remembered in lastDialog, so
    // after a second dialog the probe sees the newer one.
    QPointer<WQuickView> createQmlDialog(const QString& file, QWindow*, QObject* controller, bool) const override
    {
        auto* view = new WQuickView();
        load(view, file, controller);
        lastDialog = view;
        return view;
    }
    // Works as createQmlDialog does, but remembers its window apart, so a test can have a dialog
    // and a popup open and reach both.
    QPointer<WPopupQuickView> createQmlPopup(const QString& file, QWindow*, QObject* controller, bool) const override
    {
        auto* view = new WPopupQuickView();
        load(view, file, controller);
        lastPopup = view;
        return view;
    }
    // Static, because the probe has no factory object to ask, and because the const create methods
    // could not set ordinary members. A QPointer turns null when its window is deleted, so the
    // probe then answers null instead of following a dead pointer.
    static inline QPointer<WQuickView> lastDialog;
    static inline QPointer<WPopupQuickView> lastPopup;

private:
    // Takes a bare file name: "X.qml" is loaded from "qrc:/Qml/X.qml".
    static void load(WQuickView* view, const QString& file, QObject* controller)
    {
        view->setViewOptions(ViewOptions{});
        // The window takes its size from the file's root item, so the geometry a test reads
        // follows from the QML.
        view->setResizeMode(QQuickView::SizeViewToRootObject);
        // Must come before setSource(), which creates the root object: the initial properties are
        // applied during that creation, so bindings on controller find it set from the start.
        view->setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(controller)}});
        view->setSource(QUrl(QStringLiteral("qrc:/Qml/") + file));
    }
};

// The QML tests' hand on the C++ side. Apart from the recorded texts it holds no state: settings
// live in rig() and windows in WindowFactory, so its answers show their present state.
class PresetProbe : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList sent MEMBER mSent)

public:

    // Records "key=value/still|final", "batch key=value,key=value,key=value" and "reset key,key,key".
    Q_INVOKABLE void watch(QObject* object)
    {
        // The object must be an AccContentController. Watching the same controller twice would
        // record its signals twice, since connections to lambdas are not merged.
        auto* controller = qobject_cast<AccContentController*>(object);
        // The probe is the context object, so the connection ends with it and the lambda cannot
        // write to a deleted mSent.
        connect(controller, &AccContentController::settingChanged, this,
                [this](const QString& name, const QVariant& value, const QString&, bool still) {
                    // A zoom of 150 during a drag becomes "Camera.Zoom=150/still". The three texts
                    // are put in by one arg() call, so a "%2" inside a value is not replaced in
                    // turn.
                    mSent << QStringLiteral("%1=%2/%3").arg(name, value.toString(), still ? "still" : "final");
                });
        connect(controller, &AccContentController::batchSettingChanged, this, [this](const QVariantList& settings) {
            QStringList parts;
            for (const QVariant& s : settings) {
                // A setting arrives as a map with "name" and "value"; a missing entry reads as
                // empty text.
                const QVariantMap map = s.toMap();
                parts << QStringLiteral("%1=%2").arg(map.value("name").toString(), map.value("value").toString());
            }
            // The whole batch makes one entry in mSent, in the order of the list, so a test can
            // tell one batch of three settings from three single changes.
            mSent << QStringLiteral("batch ") + parts.join(',');
        });
        // A reset carries keys without values, so the keys are joined as they come.
        connect(controller, &AccContentController::resetToDefault, this, [this](const QVariantList& keys) {
            QStringList parts;
            for (const QVariant& k : keys) {
                parts << k.toString();
            }
            mSent << QStringLiteral("reset ") + parts.join(',');
        });
    }
    Q_INVOKABLE void clear()
    {
        // Connections made by watch() stay, so recording goes on after a clear.
        mSent.clear();
        // The rig and the core must both get the new manager: store() and stored() use the rig's
        // pointer, while the core hands out its own. With one of them left on the old manager,
        // tests would read settings the program does not use.
        rig().settings = std::make_shared<testing_support::FakeFeatureSettingsManager>();
        rig().core->setFeatureSettingsManager(rig().settings);
    }
    Q_INVOKABLE void setCamera(QObject* controller, const QString& serial)
    {
        // Calls the controller's slot directly, as a device change would. Just the serial varies,
        // so two calls with different serials show two cameras of the same model and name.
        AccDeviceInfo info;
        info.serial = serial;
        info.deviceKind = 1;
        info.model = QStringLiteral("Varen C40");
        info.name = QStringLiteral("Desk camera");
        qobject_cast<AccContentController*>(controller)->onDeviceInfoChanged(info);
    }
    // Zoom, pan and tilt rows as the accessory reports them: [value, min, max, step] each.
    Q_INVOKABLE void showCameraControl(QObject* controller, const QVariantList& zoom, const QVariantList& pan,
                                       const QVariantList& tilt)
    {
        AccNavGroupInfo group;
        group.title = QStringLiteral("Camera");
        group.navGroupType = 1;
        group.resetType = 1;
        // Builds a slider row from [value, min, max, step]: [150, 100, 400, 10] gives the current
        // value "150" as text and the numbers 100, 400 and 10. value(i) answers an empty variant
        // past the end, so a short list gives empty text or zeros instead of an assertion.
        const auto item = [](const char* key, const QVariantList& v) {
            AccessoriesSettingItem s;
            s.name = key;
            s.displayName = key;
            s.displayType = "slider";
            s.currentValue = v.value(0).toString().toStdString();
            s.minValue = v.value(1).toInt();
            s.maxValue = v.value(2).toInt();
            s.valueStepSize = v.value(3).toInt();
            s.valueTypeCode = 1;
            return s;
        };
        group.settings = {item("Camera.Zoom", zoom), item("Camera.Pan", pan), item("Camera.Tilt", tilt)};
        qobject_cast<AccContentController*>(controller)->onContentAreaChanged(group);
    }
    Q_INVOKABLE QString stored(const QString& key) const
    {
        const auto [present, value] = rig().settings->getToggle(key.toStdString());
        return present ? QString::fromStdString(value) : QStringLiteral("<none>");
    }
    Q_INVOKABLE void store(const QString& key, const QString& value)
    {
        // Writes to the settings manager directly, past the view models, so a test can lay down
        // what an earlier session would have saved.
        rig().settings->set(key.toStdString(), value.toStdString());
    }
    Q_INVOKABLE QObject* dialogRoot() const
    {
        // Null until a dialog has been made, and again once its window is deleted.
        return WindowFactory::lastDialog ? WindowFactory::lastDialog->rootObject() : nullptr;
    }
    Q_INVOKABLE QObject* popupRoot() const
    {
        return WindowFactory::lastPopup ? WindowFactory::lastPopup->rootObject() : nullptr;
    }
    Q_INVOKABLE QObject* popupWindow() const { return WindowFactory::lastPopup.data(); }
    Q_INVOKABLE QObject* dialogWindow() const { return WindowFactory::lastDialog.data(); }
    Q_INVOKABLE bool popupIsFramelessPopup() const
    {
        // Qt::Popup is made of several bits, one of them shared with Qt::Window. testFlag() asks
        // for the full set, so an ordinary window does not pass.
        return WindowFactory::lastPopup && WindowFactory::lastPopup->flags().testFlag(Qt::Popup) &&
               WindowFactory::lastPopup->flags().testFlag(Qt::FramelessWindowHint);
    }
    // The screens the test sees, and where the popup stands among them.
    Q_INVOKABLE int screenCount() const { return int(QGuiApplication::screens().size()); }
    Q_INVOKABLE QRect screenArea(int index) const
    {
        // The available geometry leaves out areas such as the taskbar. An index out of range gives
        // a null rectangle.
        const QList<QScreen*> screens = QGuiApplication::screens();
        return index >= 0 && index < screens.size() ? screens.at(index)->availableGeometry() : QRect();
    }
    Q_INVOKABLE int popupScreen() const
    {
        // With no popup the answer is -1, the same number indexOf() gives for a screen that is not
        // in the list.
        return WindowFactory::lastPopup ? int(QGuiApplication::screens().indexOf(WindowFactory::lastPopup->screen()))
                                        : -1;
    }
    Q_INVOKABLE QRect popupFrame() const
    {
        // Includes the window frame, if there is one, in global coordinates comparable with
        // screenArea().
        return WindowFactory::lastPopup ? WindowFactory::lastPopup->frameGeometry() : QRect();
    }
    // Moves the window that shows item so that its top-left stands at the global point.
    Q_INVOKABLE void moveWindowOf(QQuickItem* item, int x, int y)
    {
        // An item that is not in a window yet has nothing to move, so the call does nothing.
        if (item != nullptr && item->window() != nullptr) {
            item->window()->setPosition(x, y);
        }
    }
    // Keys go to the dialog's or popup's own window, as a user's typing would.
    Q_INVOKABLE void typeInto(QObject* window, const QString& text)
    {
        // The object must be a window, as from dialogWindow() or popupWindow(). The text must be
        // Latin-1, since toLatin1() turns other characters into 0.
        auto* target = qobject_cast<QWindow*>(window);
        for (const QChar c : text) {
            QTest::keyClick(target, c.toLatin1());
        }
    }
    // For keys without a character, such as Return or Escape, given as Qt key numbers.
    Q_INVOKABLE void keyInto(QObject* window, int key) { QTest::keyClick(qobject_cast<QWindow*>(window), Qt::Key(key)); }
    // The popup's own window in both themes; answers what went wrong.
    Q_INVOKABLE QString screenshotOfWindow(QObject* window, const QString& name) const
    {
        return testing_support::Screenshots::saveBothThemes(qobject_cast<QQuickWindow*>(window), name);
    }

private:
    QStringList mSent;
};

// Answers a reference to the one shared pointer, so setUp() changes the same view model that the
// content services hand out.
std::shared_ptr<FakeSettingViewModel>& contentViewModel()
{
    static auto viewModel = std::make_shared<FakeSettingViewModel>();
    return viewModel;
}

// Runs before QML is loaded, so types, services and the probe are in place when the first test
// file imports them.
void setUp()
{
    registerAccNavQmlTypes();
    accessory_testing::useDeviceInfoStandIns();
    registerAccPresetQmlTypes();
    contentViewModel()->texts.cameraControlTitle = "Camera control";
    // The content pane gets the recording view model, while the presets below get the real one.
    // The message box maker answers null, so no box opens to wait for a user.
    setAccContentServices(
        {[] { return std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>(contentViewModel()); },
         [] { return dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(rig().core)); },
         [](const QString&, const QString&, const QString&, const QString&, const QString&) {
             return QPointer<CommonMsgBoxController>();
         }});
    // Static locals, because the services below are lambdas without captures that run after
    // setUp() has returned. They hand out the same objects at each call.
    static auto settings = std::make_shared<holmar::viewModels::AccessoriesSettingViewModel>(rig().frameworkHandle());
    static auto configure = std::make_shared<holmar::viewModels::ApplicationConfigureViewModel>(rig().frameworkHandle());
    static auto factory = std::make_shared<WindowFactory>();
    setAccPresetServices(
        {[] { return std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>(settings); },
         [] { return std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>(configure); },
         [] { return std::shared_ptr<IWQmlViewFactory>(factory); }});
    // The engine takes ownership of the probe the callback returns, so nothing here deletes it.
    qmlRegisterSingletonType<PresetProbe>("PresetTest", 1, 0, "PresetProbe",
                                          [](QQmlEngine*, QJSEngine*) -> QObject* { return new PresetProbe; });
}

} // namespace

// Qt runs the function when the application object is constructed, which is early enough for the
// QML test runner.
Q_COREAPP_STARTUP_FUNCTION(setUp)

#include "PresetQuickSetup.moc"
