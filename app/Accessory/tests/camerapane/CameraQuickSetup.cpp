// What the camera page's QML tests need before the first test file loads: the pane's types, a fake
// desk camera behind the camera back end, the real configure view model over a fake core, a
// recording settings view model and "CameraProbe" to drive the camera and read what was stored.

#include "../DeviceInfoStandIns.h"
#include "../FakeSettingViewModel.h"
#include "AccCameraServices.h"
#include "AccContentController.h"
#include "AccContentServices.h"
#include "AccNavRecords.h"
#include "AccessoryQmlTypes.h"
#include "CameraModule.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/ApplicationConfigureViewModel.h"
#include "testing/FakeCameraBackEnd.h"
#include "testing/TestPaths.h"
#include "testing/ViewModelRig.h"

#include <QCoreApplication>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTime>
#include <QUrl>

#include <memory>

namespace {

using testing_support::FakeCameraBackEnd;

// The one fake core of these tests. configure() builds its view model on it and setUp hands out
// the same core as a service, so what one side stores the other can read.
testing_support::ViewModelRig& rig()
{
    static testing_support::ViewModelRig made;
    return made;
}

// Made on first use. Its initializer calls rig(), so the rig is finished first and, as statics go
// in reverse order, is destroyed only after the view model that uses it.
std::shared_ptr<holmar::viewModels::ApplicationConfigureViewModel>& configure()
{
    static auto made = std::make_shared<holmar::viewModels::ApplicationConfigureViewModel>(rig().frameworkHandle());
    return made;
}

// Watches the newest camera without owning it. The pointer turns null by itself when the owner
// deletes the camera, which is why the probe tests it before each use.
QPointer<FakeCameraBackEnd>& lastCamera()
{
    static QPointer<FakeCameraBackEnd> camera;
    return camera;
}

// A temporary folder for camera media, removed with its contents when the program ends.
QTemporaryDir& mediaRoot()
{
    static QTemporaryDir folder;
    return folder;
}

// None of the properties has a notify signal, so a change alone does not re-evaluate a QML
// binding; a test has to read them again. The view model and the camera pointer live outside the
// probe and outlast it.
class CameraProbe : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool cameraReady READ cameraReady)
    Q_PROPERTY(bool cameraActive READ cameraActive)
    Q_PROPERTY(int recordings READ recordings)
    Q_PROPERTY(bool storedMirrored READ storedMirrored)
    Q_PROPERTY(bool storedMuted READ storedMuted)
    Q_PROPERTY(QStringList opened MEMBER mOpened)

public:
    bool cameraReady() const { return lastCamera() && lastCamera()->hasCaptureSession(); }
    bool cameraActive() const { return lastCamera() && lastCamera()->isActive(); }
    int recordings() const { return lastCamera() ? int(lastCamera()->recordings.size()) : 0; }
    bool storedMirrored() const { return configure()->getCameraVideoMirrored(); }
    bool storedMuted() const { return configure()->getCameraMicrophoneMuted(); }

    // Call this between tests: the view model is static, so its values carry over from one test to
    // the next. A camera that is still alive keeps its recordings.
    Q_INVOKABLE void reset()
    {
        configure()->setCameraVideoMirrored(false);
        configure()->setCameraMicrophoneMuted(false);
        // This only builds the path below the temporary folder; the "Media" folder itself is not
        // created here.
        configure()->setCameraMediaPath(mediaRoot().filePath(QStringLiteral("Media")).toStdString());
        mOpened.clear();
        // Ends the interception too, so a test that wants to catch opened folders calls
        // interceptFileManager() again after a reset.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
    // Plays the arrival of device info. The object must be an AccContentController, as the cast
    // result is used directly. The model text equals the name of the fake camera in setUp, so keep
    // the two alike.
    Q_INVOKABLE void connectCamera(QObject* controller, bool privacy = false)
    {
        AccDeviceInfo info;
        info.deviceKind = static_cast<int>(AccDeviceKind::Camera);
        info.model = QStringLiteral("Varen Vistora 4K");
        info.serial = QStringLiteral("VV4K-0042");
        info.name = QStringLiteral("Desk camera");
        info.privacyEnabled = privacy;
        qobject_cast<AccContentController*>(controller)->onDeviceInfoChanged(info);
    }
    Q_INVOKABLE void showGroup(QObject* controller, int type, const QString& title)
    {
        AccNavGroupInfo group;
        group.title = title;
        group.navGroupType = type;
        // Other types keep the subtitle empty.
        if (type == 4) {
            group.subtitle = QStringLiteral("Photos and videos of the camera");
        }
        qobject_cast<AccContentController*>(controller)->onContentAreaChanged(group);
    }
    // Without a living camera this does nothing, so a test should wait for cameraReady first.
    Q_INVOKABLE void deliverFrame()
    {
        if (lastCamera()) {
            lastCamera()->deliverFrame();
        }
    }
    Q_INVOKABLE void reportDuration(qint64 milliseconds)
    {
        if (lastCamera()) {
            lastCamera()->reportDuration(milliseconds);
        }
    }
    // The file manager's place: the desktop services hand this probe what they would open.
    Q_INVOKABLE void interceptFileManager() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }

public slots:
    void open(const QUrl& url) { mOpened.append(url.toLocalFile()); }

private:
    QStringList mOpened;
};

void setUp()
{
    registerAccNavQmlTypes();
    accessory_testing::useDeviceInfoStandIns();
    // Static, so the service functions can reach it without a capture and each call returns the
    // same object.
    static auto settings = std::make_shared<accessory_testing::FakeSettingViewModel>();
    settings->texts.shutterClosedNotice =
        "The camera shutter is closed and access to settings are disabled. To open the camera shutter, slide it to "
        "the right.";
    setAccContentServices(
        {[] { return std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>(settings); },
         [] { return dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(rig().core)); },
         [](const QString&, const QString&, const QString&, const QString&, const QString&) {
             // A null pointer stands for the message box, so no dialog opens during a test.
             return QPointer<CommonMsgBoxController>();
         }});
    setAccCameraServices(
        {[] { return std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>(configure()); },
         []() -> std::unique_ptr<ICameraBackEnd> {
             const auto nv12 = QVideoFrameFormat::Format_NV12;
             // One device with two NV12 formats, 1280x720 and 640x360, both at 30.
             auto camera = std::make_unique<FakeCameraBackEnd>(QList<CameraDeviceInfo>{
                 {"/dev/video2",
                  QStringLiteral("Varen Vistora 4K"),
                  {{QSize(1280, 720), nv12, 30}, {QSize(640, 360), nv12, 30}}}});
             // Noted before the return, because returning moves the ownership to the caller. A
             // later camera replaces the earlier one here.
             lastCamera() = camera.get();
             return camera;
         },
         [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)); },
         // The camera module as the program loads it, from the build's folder of programs.
         [](QObject* parent) {
             return camera_module::loadCameraMedia(testing_support::testPath("CAMERA_MODULE_FOLDER"), parent);
         }});
    // The engine creates the probe on first use and owns it, so a second engine gets its own probe
    // with an empty opened list.
    qmlRegisterSingletonType<CameraProbe>("CameraTest", 1, 0, "CameraProbe",
                                          [](QQmlEngine*, QJSEngine*) -> QObject* { return new CameraProbe; });
}

} // namespace

// Runs setUp while the application object is constructed, so types and services are in place
// before QML loads.
Q_COREAPP_STARTUP_FUNCTION(setUp)

#include "CameraQuickSetup.moc"
