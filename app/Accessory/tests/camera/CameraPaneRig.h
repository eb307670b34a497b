#pragma once

// The content pane over a fake desk camera: the real configure view model over a fake core (so the
// camera preferences are stored as the program stores them), a recording settings view model,
// message boxes the test answers itself, a fixed clock and a media folder in a temporary folder.

#include "../DeviceInfoStandIns.h"
#include "../FakeSettingViewModel.h"
#include "AccCameraServices.h"
#include "AccContentController.h"
#include "AccContentServices.h"
#include "AccNavRecords.h"
#include "CameraModule.h"
#include "CommonMsgBoxController.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/ApplicationConfigureViewModel.h"
#include "testing/Eventually.h"
#include "testing/FakeCameraBackEnd.h"
#include "testing/LogCapture.h"
#include "testing/TestPaths.h"
#include "testing/ViewModelRig.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QTemporaryDir>
#include <QTime>

#include <memory>
#include <vector>

namespace camera_testing {

inline const QString kModel = QStringLiteral("Varen Vistora 4K");
inline const QString kSerial = QStringLiteral("VV4K-0042");

inline CameraFormatInfo cameraFormat(int width, int height, QVideoFrameFormat::PixelFormat pixels, float rate)
{
    return {QSize(width, height), pixels, rate};
}

// What a desk camera lists: NV12 formats between others, widths out of order, two rates at 1920.
inline QList<CameraFormatInfo> deskCameraFormats()
{
    const auto nv12 = QVideoFrameFormat::Format_NV12;
    return {cameraFormat(1920, 1080, nv12, 30),                           // 0
            cameraFormat(1920, 1080, QVideoFrameFormat::Format_YUYV, 5),  // 1
            cameraFormat(1280, 720, nv12, 30),                            // 2
            cameraFormat(1920, 1080, nv12, 15),                           // 3
            cameraFormat(3840, 2160, QVideoFrameFormat::Format_Jpeg, 30), // 4
            cameraFormat(640, 360, nv12, 30),                             // 5
            cameraFormat(1280, 720, nv12, 60)};                           // 6
}

inline CameraDeviceInfo deskCamera(const QString& description = kModel, QByteArray id = "/dev/video2",
                                   QList<CameraFormatInfo> formats = deskCameraFormats())
{
    return {std::move(id), description, std::move(formats)};
}

inline void ensureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "acc_camera_tests";
        static char* argv[] = {name, nullptr};
        // Never destroyed: the web engine's clean-up fails when the application goes during exit.
        static QApplication* application = new QApplication(argc, argv);
        (void)application;
    }
}

struct CameraPaneRig {
    explicit CameraPaneRig(QList<CameraDeviceInfo> cameraInputs = {deskCamera()}) : inputs(std::move(cameraInputs))
    {
        ensureApplication();
        accessory_testing::useDeviceInfoStandIns();
        testing_support::LogCapture::instance().clear();
        configure->setCameraMediaPath(mediaFolder().toStdString());
        setAccContentServices(
            {[vm = settings] { return std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>(vm); },
             [core = rig.core] { return dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)); },
             [this](const QString&, const QString&, const QString&, const QString&, const QString&) {
                 boxes.push_back(std::make_unique<CommonMsgBoxController>());
                 return QPointer<CommonMsgBoxController>(boxes.back().get());
             }});
        setAccCameraServices(
            {[vm = configure] { return std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>(vm); },
             [this]() -> std::unique_ptr<ICameraBackEnd> {
                 auto made = std::make_unique<testing_support::FakeCameraBackEnd>(inputs);
                 camera = made.get();
                 return made;
             },
             [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)); },
             &loadCameraModule});
    }
    ~CameraPaneRig()
    {
        setAccContentServices({});
        setAccCameraServices(accessory_testing::cameraServicesOver(accessory_testing::useDeviceInfoStandIns()));
    }
    CameraPaneRig(const CameraPaneRig&) = delete;
    CameraPaneRig& operator=(const CameraPaneRig&) = delete;

    // The camera module as the program loads it, from the build's folder of programs rather than
    // this test program's.
    static ICameraMedia* loadCameraModule(QObject* parent)
    {
        return camera_module::loadCameraMedia(testing_support::testPath("CAMERA_MODULE_FOLDER"), parent);
    }

    QString mediaFolder() const { return folder.filePath(QStringLiteral("Perivox/Media")); }

    std::unique_ptr<AccContentController> makePane() { return std::make_unique<AccContentController>(); }

    static AccDeviceInfo cameraInfo(const QString& model = kModel, bool privacy = false)
    {
        AccDeviceInfo info;
        info.deviceKind = static_cast<int>(AccDeviceKind::Camera);
        info.model = model;
        info.serial = kSerial;
        info.name = model;
        info.privacyEnabled = privacy;
        return info;
    }

    // Hands the pane a camera's information and returns once it looked for the camera and its
    // microphone (a queued call from the camera thread's start, logged as it begins).
    void connectCamera(AccContentController& pane, const QString& model = kModel, bool privacy = false)
    {
        const char* const lookUp = "Looking for the camera and microphone of ";
        const size_t before = testing_support::LogCapture::instance().count(lookUp);
        pane.onDeviceInfoChanged(cameraInfo(model, privacy));
        const bool looked = testing_support::eventually([&] {
            QCoreApplication::processEvents();
            return testing_support::LogCapture::instance().count(lookUp) > before;
        });
        ASSERT_TRUE(looked) << "the camera was never looked for";
    }

    testing_support::ViewModelRig rig;
    std::shared_ptr<holmar::viewModels::ApplicationConfigureViewModel> configure =
        std::make_shared<holmar::viewModels::ApplicationConfigureViewModel>(rig.frameworkHandle());
    std::shared_ptr<accessory_testing::FakeSettingViewModel> settings =
        std::make_shared<accessory_testing::FakeSettingViewModel>();
    QTemporaryDir folder;
    QList<CameraDeviceInfo> inputs;
    testing_support::FakeCameraBackEnd* camera = nullptr;
    std::vector<std::unique_ptr<CommonMsgBoxController>> boxes;
};

} // namespace camera_testing
