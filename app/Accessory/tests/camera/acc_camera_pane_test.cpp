#include "CameraPaneRig.h"

#include "ICameraBackEnd.h"
#include "CameraModule.h"
#include "ICameraMedia.h"
#include "testing/ProgramRun.h"
#include "testing/Sanitizers.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QSignalSpy>
#include <QVideoFrame>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

// Stands in for the file manager: the desktop services hand it the address they would open.
class UrlOpener : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

namespace {

using camera_testing::CameraPaneRig;
using camera_testing::deskCamera;
using camera_testing::kModel;
using testing_support::FakeCameraBackEnd;
using testing_support::LogCapture;
using Change = FakeCameraBackEnd::FormatChange;

std::vector<int> widthsOf(const ContentCameraState& state)
{
    std::vector<int> widths;
    for (const auto& entry : state.formatTable) {
        widths.push_back(entry.first);
    }
    return widths;
}

TEST(CameraPaneSelection, OpensTheCameraOfTheModelAndOffersItsNv12FormatsByWidth)
{
    CameraPaneRig rig({deskCamera(QStringLiteral("Integrated Webcam"), "/dev/video0"), deskCamera(kModel, "/dev/video2"),
                       deskCamera(kModel, "/dev/video4")});
    auto pane = rig.makePane();
    QSignalSpy shown(pane.get(), &AccContentController::showVideoPreviewChanged);
    rig.connectCamera(*pane);

    EXPECT_TRUE(pane->showVideoPreview());
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(rig.camera->openedId(), QByteArray("/dev/video2")); // the first of two in the system's order
    EXPECT_EQ(rig.camera->openCalls(), 1);
    const ContentCameraState& state = pane->cameraState();
    EXPECT_EQ(widthsOf(state), (std::vector<int>{640, 1280, 1920}));
    ASSERT_EQ(state.formatTable.at(1920).size(), 2);
    EXPECT_EQ(state.formatTable.at(1920).at(0).maxFrameRate, 30.0F); // the device's order within a width
    EXPECT_EQ(state.formatTable.at(1920).at(1).maxFrameRate, 15.0F);
    EXPECT_EQ(state.formatTable.at(1280).at(1).height, 720);
    // The media folder exists and is shown, the session joins the camera and the preview runs.
    EXPECT_EQ(pane->mediaPath(), rig.mediaFolder());
    EXPECT_TRUE(QDir(rig.mediaFolder()).exists());
    EXPECT_TRUE(rig.camera->hasCaptureSession());
    EXPECT_NE(rig.camera->sink(), nullptr);
    EXPECT_EQ(rig.camera->microphone(), nullptr); // no microphone of the model here
    EXPECT_TRUE(rig.camera->isActive());
    EXPECT_EQ(pane->cameraMicLevel(), 0.0);

    // The camera is looked for once per pane: later information starts no second thread or camera.
    QThread* thread = pane->cameraThread();
    pane->onDeviceInfoChanged(CameraPaneRig::cameraInfo());
    QCoreApplication::processEvents();
    EXPECT_EQ(pane->cameraThread(), thread);
    EXPECT_EQ(rig.camera->openCalls(), 1);
}

TEST(CameraPaneSelection, RecognisesTheFourKCameraByItsFamilyNameOnly)
{
    CameraPaneRig rig({deskCamera(QStringLiteral("Varen Halvo Vistora"))});
    auto pane = rig.makePane();
    rig.connectCamera(*pane);
    EXPECT_TRUE(rig.camera->hasCamera());

    CameraPaneRig other({deskCamera(QStringLiteral("Varen Halvo Vistora"))});
    auto otherPane = other.makePane();
    other.connectCamera(*otherPane, QStringLiteral("Varen Vistora HD"));
    EXPECT_FALSE(other.camera->hasCamera());
}

struct SavedFormatCase {
    const char* name;
    const char* savedResolution; // nullptr: nothing stored
    int savedIndex;
    QList<CameraFormatInfo> formats;
    int resolution;
    int formatIndex;
    QList<Change> formatsSet;
};

class CameraPaneSavedFormat : public testing::TestWithParam<SavedFormatCase> {};

TEST_P(CameraPaneSavedFormat, SelectsTheSavedOrLargestWidthAndTheSavedIndexWithinIt)
{
    const SavedFormatCase& row = GetParam();
    CameraPaneRig rig({deskCamera(kModel, "/dev/video2", row.formats)});
    const std::string serial = camera_testing::kSerial.toStdString();
    if (row.savedResolution != nullptr) {
        rig.configure->setCameraResolution(serial, row.savedResolution);
    }
    rig.configure->setCameraFrameRate(serial, row.savedIndex);
    auto pane = rig.makePane();
    EXPECT_EQ(pane->cameraState().currentResolution, 1920); // before any camera
    rig.connectCamera(*pane);

    EXPECT_EQ(pane->cameraState().currentResolution, row.resolution);
    EXPECT_EQ(pane->cameraState().currentFormatIndex, row.formatIndex);
    EXPECT_EQ(rig.camera->formatsSet, row.formatsSet);
}

const QList<CameraFormatInfo> kWith4K = {
    camera_testing::cameraFormat(1920, 1080, QVideoFrameFormat::Format_NV12, 30),
    camera_testing::cameraFormat(4096, 2160, QVideoFrameFormat::Format_NV12, 30),
    camera_testing::cameraFormat(4096, 2160, QVideoFrameFormat::Format_NV12, 24)};
const QList<CameraFormatInfo> kNoNv12 = {camera_testing::cameraFormat(1920, 1080, QVideoFrameFormat::Format_YUYV, 30),
                                         camera_testing::cameraFormat(1280, 720, QVideoFrameFormat::Format_Jpeg, 30)};

INSTANTIATE_TEST_SUITE_P(
    Table, CameraPaneSavedFormat,
    testing::Values(
        SavedFormatCase{"savedWidthAndIndex", "1280*720", 1, camera_testing::deskCameraFormats(), 1280, 1, {{6, false}}},
        SavedFormatCase{"nothingSavedTakesTheLargest", nullptr, 0, camera_testing::deskCameraFormats(), 1920, 0,
                        {{0, false}}},
        SavedFormatCase{"nothingSavedOn4KCamera", nullptr, 1, kWith4K, 4096, 1, {{2, false}}},
        SavedFormatCase{"unofferedWidthTakesTheLargest", "800*600", 1, camera_testing::deskCameraFormats(), 1920, 1,
                        {{3, false}}},
        // An index beyond the width's formats leaves the camera's own format.
        SavedFormatCase{"indexOutOfRange", "640*360", 3, camera_testing::deskCameraFormats(), 640, 3, {}},
        SavedFormatCase{"negativeIndex", "640*360", -1, camera_testing::deskCameraFormats(), 640, -1, {}},
        // Without NV12 the camera keeps its format and no resolution is offered.
        SavedFormatCase{"noNv12", "1920*1080", 0, kNoNv12, 1920, 0, {}}),
    [](const testing::TestParamInfo<SavedFormatCase>& info) { return std::string(info.param.name); });

TEST(CameraPaneFormat, AppliesAChosenFormatAroundARestartAndStoresIt)
{
    CameraPaneRig rig;
    auto pane = rig.makePane();
    rig.connectCamera(*pane);
    QSignalSpy sent(pane.get(), &AccContentController::settingChanged);
    rig.camera->activity.clear();
    rig.camera->formatsSet.clear();
    const std::string serial = camera_testing::kSerial.toStdString();

    pane->applySetting(QStringLiteral("Camera.Resolution"), 1280, QStringLiteral("int"));
    EXPECT_EQ(rig.camera->formatsSet, (QList<Change>{{2, false}})); // stopped, set, started
    EXPECT_EQ(rig.camera->activity, (QList<bool>{false, true}));
    EXPECT_EQ(rig.configure->getCameraResolution(serial, "none"), "1280*720");
    EXPECT_EQ(rig.configure->getCameraFrameRate(serial), 0);

    pane->applySetting(QStringLiteral("Camera.FrameRate"), 1, QStringLiteral("int"));
    EXPECT_EQ(rig.camera->formatsSet.last(), (Change{6, false}));
    EXPECT_EQ(rig.configure->getCameraFrameRate(serial), 1);

    // An index the width does not have falls back to its first format, with a warning.
    LogCapture::instance().clear();
    pane->applySetting(QStringLiteral("Camera.FrameRate"), 5, QStringLiteral("int"));
    EXPECT_EQ(LogCapture::instance().count("formatList.size = 2, mCurFormatIdx = 5", "Warn"), 1U);
    EXPECT_EQ(pane->cameraState().currentFormatIndex, 0);
    EXPECT_EQ(rig.camera->formatsSet.last(), (Change{2, false}));

    // A width the camera does not offer changes nothing.
    const qsizetype changes = rig.camera->formatsSet.size();
    pane->applySetting(QStringLiteral("Camera.Resolution"), 4096, QStringLiteral("int"));
    EXPECT_EQ(LogCapture::instance().count("incorrect resolution: 4096", "Warn"), 1U);
    EXPECT_EQ(rig.camera->formatsSet.size(), changes);
    EXPECT_EQ(sent.count(), 0);

    // While stopped the format is only set.
    pane->onMainWindowInactived();
    pane->applySetting(QStringLiteral("Camera.Resolution"), 640, QStringLiteral("int"));
    EXPECT_EQ(rig.camera->formatsSet.last(), (Change{5, false}));
    EXPECT_FALSE(rig.camera->isActive());
}

TEST(CameraPaneFormat, ResetsGoBackToTheLargestWidthAndUnmirrorOnlyAfterProceed)
{
    CameraPaneRig rig;
    auto pane = rig.makePane();
    rig.connectCamera(*pane);
    pane->applySetting(QStringLiteral("Camera.Resolution"), 640, QStringLiteral("int"));
    pane->setCameraMirrored(true);
    pane->setCurResetType(AccCommonEnum::ResetType::ResetAll);

    pane->resetButtonClicked();
    ASSERT_EQ(rig.boxes.size(), 1U);
    EXPECT_TRUE(pane->cameraMirrored());
    EXPECT_EQ(pane->cameraState().currentResolution, 640);
    emit rig.boxes.back()->primaryAccepted();
    EXPECT_FALSE(pane->cameraMirrored());
    EXPECT_FALSE(rig.configure->getCameraVideoMirrored());
    EXPECT_EQ(pane->cameraState().currentResolution, 1920);
    EXPECT_EQ(pane->cameraState().currentFormatIndex, 0);
    EXPECT_EQ(rig.camera->formatsSet.last(), (Change{0, false}));
}

TEST(CameraPaneFormat, ACameraWithoutNv12KeepsItsFormatThroughResets)
{
    CameraPaneRig rig({deskCamera(kModel, "/dev/video2", kNoNv12)});
    auto pane = rig.makePane();
    rig.connectCamera(*pane);
    pane->setCurResetType(AccCommonEnum::ResetType::ResetAll);
    pane->resetButtonClicked();
    emit rig.boxes.back()->primaryAccepted();
    EXPECT_TRUE(rig.camera->formatsSet.isEmpty());
    EXPECT_TRUE(pane->cameraState().formatTable.empty());
    EXPECT_TRUE(rig.camera->isActive());
}

TEST(CameraPaneMirror, MirrorsOnlyTheFramesOfThePreview)
{
    CameraPaneRig rig;
    auto pane = rig.makePane();
    rig.connectCamera(*pane);
    QVideoSink preview;
    pane->setOutputVideoSink(&preview);

    const QVideoFrame plain = rig.camera->deliverFrame();
    QCoreApplication::processEvents();
    EXPECT_FALSE(preview.videoFrame().mirrored());
    EXPECT_EQ(preview.videoFrame(), plain); // passed on as it is

    pane->setCameraMirrored(true);
    EXPECT_TRUE(rig.configure->getCameraVideoMirrored());
    const QVideoFrame camera = rig.camera->deliverFrame();
    QCoreApplication::processEvents();
    QVideoFrame shown = preview.videoFrame();
    EXPECT_TRUE(shown.mirrored());
    // The camera's own frame, which the session also records from, stays as it came.
    EXPECT_FALSE(camera.mirrored());
    EXPECT_FALSE(rig.camera->sink()->videoFrame().mirrored());
    ASSERT_TRUE(shown.map(QVideoFrame::ReadOnly));
    QVideoFrame original(camera);
    ASSERT_TRUE(original.map(QVideoFrame::ReadOnly));
    EXPECT_EQ(shown.pixelFormat(), QVideoFrameFormat::Format_NV12);
    EXPECT_EQ(shown.size(), original.size());
    EXPECT_EQ(std::memcmp(shown.bits(1), original.bits(1), size_t(original.mappedBytes(1))), 0);
    shown.unmap();
    original.unmap();

    // Shown only: nothing stored.
    pane->setCameraMirrored(false, false);
    EXPECT_TRUE(rig.configure->getCameraVideoMirrored());
    // Without an output sink frames are dropped.
    pane->setOutputVideoSink(nullptr);
    rig.camera->deliverFrame();
    QCoreApplication::processEvents();
}

TEST(CameraPaneCapture, NamesPhotosAndVideosByTheTimeInTheMediaFolder)
{
    CameraPaneRig rig;
    auto pane = rig.makePane();
    rig.connectCamera(*pane);
    QSignalSpy saved(pane.get(), &AccContentController::imageCaptureSaved);

    pane->captureImage();
    const QString photo = QDir(rig.mediaFolder()).filePath(QStringLiteral("2026-03-04-050607089.jpg"));
    EXPECT_EQ(rig.camera->photos, QStringList{photo});
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.at(0).at(1).toString(), photo);

    pane->startRecordingMedia();
    ASSERT_EQ(rig.camera->recordings.size(), 1);
    EXPECT_EQ(rig.camera->recordings.at(0),
              QUrl::fromLocalFile(QDir(rig.mediaFolder()).filePath(QStringLiteral("2026-03-04-050607089.mp4"))));
}

TEST(CameraPaneCapture, FollowsTheRecorderThroughItsStatesAndShowsTheTimeWithinTheHour)
{
    CameraPaneRig rig;
    auto pane = rig.makePane();
    rig.connectCamera(*pane);
    QSignalSpy states(pane.get(), &AccContentController::recorderStateChanged);
    using State = QMediaRecorder::RecorderState;

    // Before the first recording there is no recorder to command.
    pane->pauseRecordingMedia();
    pane->continueRecordingMedia();
    pane->stopRecordingMedia();
    EXPECT_EQ(states.count(), 0);

    pane->startRecordingMedia();
    EXPECT_EQ(pane->recorderState(), State::RecordingState);
    rig.camera->reportDuration(61'500);
    EXPECT_EQ(pane->recordDuration(), QStringLiteral("01:01"));
    pane->pauseRecordingMedia();
    EXPECT_EQ(pane->recorderState(), State::PausedState);
    pane->continueRecordingMedia();
    EXPECT_EQ(pane->recorderState(), State::RecordingState);
    rig.camera->reportDuration(3'723'000);
    EXPECT_EQ(pane->recordDuration(), QStringLiteral("02:03"));
    pane->stopRecordingMedia();
    EXPECT_EQ(pane->recorderState(), State::StoppedState);
    EXPECT_EQ(states.count(), 4);

    // Each recording is a new file; an error is only written to the debug output.
    pane->startRecordingMedia();
    EXPECT_EQ(rig.camera->recordings.size(), 2);
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { messages.append(message); });
    rig.camera->failRecording(QMediaRecorder::ResourceError, QStringLiteral("no space left"));
    qInstallMessageHandler(previous);
    EXPECT_TRUE(messages.contains(QStringLiteral("QMediaRecorder::ResourceError: no space left"))) << messages.join('|').toStdString();
    EXPECT_EQ(pane->recorderState(), State::StoppedState);
}

TEST(CameraPaneCapture, WithoutAMatchingCameraNothingIsCapturedAndTheErrorIsLogged)
{
    CameraPaneRig rig({deskCamera(QStringLiteral("Integrated Webcam"))});
    auto pane = rig.makePane();
    rig.connectCamera(*pane);
    EXPECT_FALSE(rig.camera->hasCamera());
    EXPECT_TRUE(pane->showVideoPreview());

    LogCapture::instance().clear();
    pane->captureImage();
    pane->startRecordingMedia();
    pane->stopRecordingMedia();
    pane->onMainWindowActived();
    pane->applySetting(QStringLiteral("Camera.Resolution"), 1280, QStringLiteral("int"));
    EXPECT_EQ(LogCapture::instance().count("mMediaCaptureSession not ready", "Error"), 2U);
    EXPECT_EQ(LogCapture::instance().count("mCamera is empty.", "Warn"), 1U);
    EXPECT_TRUE(rig.camera->photos.isEmpty());
    EXPECT_TRUE(rig.camera->recordings.isEmpty());
    EXPECT_EQ(pane->recorderState(), QMediaRecorder::StoppedState);
    EXPECT_TRUE(pane->mediaPath().isEmpty());
}

// The program's own back end, from the camera module.
TEST(CameraPaneWithQtMultimedia, WithoutAnyCameraNothingIsMadeAndNothingFails)
{
    CameraPaneRig rig;
    setAccCameraServices(
        {[vm = rig.configure] { return std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>(vm); },
         {},
         {},
         &CameraPaneRig::loadCameraModule});
    auto pane = rig.makePane();
    rig.connectCamera(*pane);
    ASSERT_NE(pane->cameraBackEnd(), nullptr);
    EXPECT_FALSE(pane->cameraBackEnd()->hasCamera());
    EXPECT_TRUE(pane->showVideoPreview());
    EXPECT_TRUE(pane->cameraState().formatTable.empty());

    LogCapture::instance().clear();
    pane->captureImage();
    pane->startRecordingMedia();
    pane->pauseRecordingMedia();
    pane->stopRecordingMedia();
    pane->onMainWindowActived();
    pane->onMainWindowInactived();
    pane->setCameraHeld(true);
    pane->setCameraMirrored(true);
    QVideoSink preview;
    pane->setOutputVideoSink(&preview);
    EXPECT_EQ(LogCapture::instance().count("mMediaCaptureSession not ready", "Error"), 2U);
    EXPECT_EQ(pane->recorderState(), QMediaRecorder::StoppedState);
    EXPECT_TRUE(pane->mediaPath().isEmpty());
}

bool cameraModuleMapped()
{
    return testing_support::readWholeFile("/proc/self/maps").find(camera_module::kModuleFile) != std::string::npos;
}

// The pane of another accessory loads nothing of the camera's; the first camera page loads the
// module, whose media part and back end the pane then uses. (CTest starts each suite in a process
// of its own, so nothing before this test loaded the module.)
TEST(CameraPaneModule, IsLoadedWithTheFirstCameraPage)
{
    CameraPaneRig rig;
    if (cameraModuleMapped()) {
        GTEST_SKIP() << "an earlier test of this process loaded the camera module";
    }
    auto pane = rig.makePane();
    AccDeviceInfo headset = CameraPaneRig::cameraInfo(QStringLiteral("Varen Halden 700"));
    headset.deviceKind = static_cast<int>(AccDeviceKind::Headset);
    pane->onDeviceInfoChanged(headset);
    QCoreApplication::processEvents();
    EXPECT_FALSE(cameraModuleMapped());
    EXPECT_EQ(pane->cameraMedia(), nullptr);
    EXPECT_EQ(pane->cameraBackEnd(), nullptr);
    EXPECT_FALSE(pane->showVideoPreview());

    rig.connectCamera(*pane);
    EXPECT_TRUE(cameraModuleMapped());
    ASSERT_NE(pane->cameraMedia(), nullptr);
    EXPECT_EQ(pane->cameraBackEnd(), rig.camera);
    EXPECT_TRUE(rig.camera->hasCaptureSession());
    EXPECT_TRUE(pane->showVideoPreview());
}

// Without the module (its loader's own failure is in Camera_tests: it answers null and logs once)
// a camera's page shows no camera, and the camera's commands do nothing.
TEST(CameraPaneModule, WithoutTheModuleACameraPageShowsNoCamera)
{
    CameraPaneRig rig;
    int loads = 0;
    setAccCameraServices(
        {[vm = rig.configure] { return std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>(vm); },
         {},
         {},
         [&loads](QObject*) -> ICameraMedia* {
             ++loads;
             return nullptr;
         }});
    auto pane = rig.makePane();
    pane->onDeviceInfoChanged(CameraPaneRig::cameraInfo());
    QCoreApplication::processEvents();
    EXPECT_GE(loads, 1);
    EXPECT_FALSE(pane->showVideoPreview());
    EXPECT_EQ(pane->cameraThread(), nullptr);
    EXPECT_EQ(pane->cameraBackEnd(), nullptr);
    EXPECT_EQ(rig.camera, nullptr);

    QVideoSink preview;
    pane->setOutputVideoSink(&preview);
    pane->setCameraMirrored(true);
    pane->setCameraMicMuted(true);
    pane->setCameraMicVolume(40);
    pane->captureImage();
    pane->startRecordingMedia();
    pane->stopRecordingMedia();
    pane->onMainWindowActived();
    pane->onMainWindowInactived();
    EXPECT_EQ(pane->recorderState(), QMediaRecorder::StoppedState);
}

TEST(CameraPaneActivity, PrivacyKeepsThePreviewOffButTheWindowActivatesTheCamera)
{
    CameraPaneRig rig;
    auto pane = rig.makePane();
    rig.connectCamera(*pane, kModel, true);
    EXPECT_FALSE(rig.camera->isActive());

    pane->onMainWindowActived();
    EXPECT_TRUE(rig.camera->isActive());
    pane->onMainWindowInactived();
    EXPECT_FALSE(rig.camera->isActive());

    // Opening the shutter shows the preview again; closing it leaves the camera running.
    pane->onDeviceInfoChanged(CameraPaneRig::cameraInfo(kModel, false));
    EXPECT_TRUE(rig.camera->isActive());
    pane->onDeviceInfoChanged(CameraPaneRig::cameraInfo(kModel, true));
    EXPECT_TRUE(rig.camera->isActive());
}

TEST(CameraPaneActivity, AHeldCameraStaysStoppedWhateverActivatesItUntilReleasedAndThenRuns)
{
    CameraPaneRig rig;
    auto pane = rig.makePane();
    rig.connectCamera(*pane);
    ASSERT_TRUE(rig.camera->isActive());

    pane->setCameraHeld(true);
    EXPECT_FALSE(rig.camera->isActive());
    // The focus comes back from the file dialog, the page is shown again, best overview restarts.
    pane->onMainWindowActived();
    pane->onContentAreaChanged(AccNavGroupInfo{});
    pane->applySetting(QStringLiteral("Camera.View.Best"), QStringLiteral("true"), QStringLiteral("bool"));
    pane->applySetting(QStringLiteral("Camera.Resolution"), 1280, QStringLiteral("int"));
    pane->onDeviceInfoChanged(CameraPaneRig::cameraInfo(kModel, true));
    pane->onDeviceInfoChanged(CameraPaneRig::cameraInfo(kModel, false));
    EXPECT_FALSE(rig.camera->isActive());

    // Released, the preview runs again at once.
    pane->setCameraHeld(false);
    EXPECT_TRUE(rig.camera->isActive());
}

TEST(CameraPaneActivity, BestOverviewRestartsTheCameraAndIsStillSent)
{
    CameraPaneRig rig;
    auto pane = rig.makePane();
    rig.connectCamera(*pane);
    QSignalSpy sent(pane.get(), &AccContentController::settingChanged);
    rig.camera->activity.clear();
    pane->applySetting(QStringLiteral("Camera.View.Best"), QStringLiteral("true"), QStringLiteral("bool"));
    EXPECT_EQ(rig.camera->activity, (QList<bool>{false, true}));
    EXPECT_EQ(sent.count(), 1);
}

TEST(CameraPaneMicrophone, TakesVolumesWithinRangeAndStoresThem)
{
    CameraPaneRig rig;
    auto pane = rig.makePane();
    QSignalSpy changed(pane.get(), &AccContentController::cameraMicVolumeChanged);
    struct Row {
        int volume;
        int shown;
    } rows[] = {{101, 100}, {-1, 100}, {0, 0}, {0, 0}, {100, 100}, {55, 55}};
    for (const Row& row : rows) {
        pane->setCameraMicVolume(row.volume);
        EXPECT_EQ(pane->cameraMicVolume(), row.shown) << row.volume;
    }
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(rig.configure->getCameraMicrophoneVolume(), 55);
    pane->setCameraMicVolume(20, false);
    EXPECT_EQ(rig.configure->getCameraMicrophoneVolume(), 55);

    // Muting without a microphone only changes what is shown; an unchanged value stores nothing.
    pane->setCameraMicMuted(true);
    EXPECT_TRUE(pane->cameraMicMuted());
    EXPECT_TRUE(rig.configure->getCameraMicrophoneMuted());
    rig.configure->setCameraMicrophoneMuted(false);
    pane->setCameraMicMuted(true);
    EXPECT_FALSE(rig.configure->getCameraMicrophoneMuted());
}

// The one folder dialog on screen; null when none or several are shown.
QFileDialog* shownFolderDialog()
{
    QFileDialog* shown = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible()) {
            if (shown != nullptr) {
                return nullptr;
            }
            shown = dialog;
        }
    }
    return shown;
}

TEST(CameraPaneMediaFolder, OpensTheFolderInTheFileManagerAndChangesItThroughADialog)
{
#ifdef PERIVOX_THREAD_SANITIZER
    // The dialog reads the file system on a thread of uninstrumented Qt; nothing of ours runs there.
    GTEST_SKIP() << "the folder dialog is tested in the AddressSanitizer tree";
#endif
    CameraPaneRig rig;
    auto pane = rig.makePane();
    rig.connectCamera(*pane);

    UrlOpener opener;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    pane->openMediaPath();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(opener.opened, QList<QUrl>{QUrl::fromLocalFile(rig.mediaFolder())});

    pane->changeMediaPath();
    QFileDialog* dialog = shownFolderDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Change media path"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir(rig.mediaFolder()).absolutePath());
    EXPECT_EQ(dialog->parentWidget(), nullptr);

    // A second call shows the same dialog.
    pane->changeMediaPath();
    EXPECT_EQ(shownFolderDialog(), dialog);

    const QString chosen = rig.folder.filePath(QStringLiteral("Elsewhere"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    dialog->selectFile(chosen);
    static_cast<QDialog*>(dialog)->accept();
    EXPECT_EQ(pane->mediaPath(), chosen);
    EXPECT_EQ(QString::fromStdString(rig.configure->getCameraMediaPath()), chosen);

    // A cancelled dialog changes nothing; an open one goes with the pane.
    pane->changeMediaPath();
    QPointer<QFileDialog> second = shownFolderDialog();
    ASSERT_TRUE(second);
    second->reject();
    EXPECT_EQ(pane->mediaPath(), chosen);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(second);

    pane->changeMediaPath();
    QPointer<QFileDialog> third = shownFolderDialog();
    ASSERT_TRUE(third);
    pane.reset();
    EXPECT_FALSE(third);
}


TEST(CameraPaneFirmwareFile, AChosenFileKeepsTheCameraStoppedWhenTheWindowIsActivatedAgain)
{
#ifdef PERIVOX_THREAD_SANITIZER
    // The dialog reads the file system on a thread of uninstrumented Qt; nothing of ours runs there.
    GTEST_SKIP() << "the file dialog is tested in the AddressSanitizer tree";
#endif
    CameraPaneRig rig;
    auto pane = rig.makePane();
    rig.connectCamera(*pane);
    ASSERT_TRUE(rig.camera->isActive());

    // The dialog leaves the window: the camera stops as it always does.
    pane->selectFileButtonClicked(QStringLiteral("CAM-1"));
    QFileDialog* dialog = shownFolderDialog();
    ASSERT_NE(dialog, nullptr);
    pane->onMainWindowInactived();
    const QString firmware = rig.folder.filePath(QStringLiteral("camera-firmware.bin"));
    QFile file(firmware);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QSignalSpy checked(pane.get(), &AccContentController::firmwareFileChecked);
    dialog->selectFile(firmware);
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(checked.wait());
    ASSERT_EQ(rig.settings->calls.back().operation, "selectLocalFile");

    // The focus comes back from the dialog: the camera stays stopped while the file is loaded.
    pane->onMainWindowActived();
    EXPECT_FALSE(rig.camera->isActive());
    pane->onDeviceInfoChanged(CameraPaneRig::cameraInfo(kModel, false));
    EXPECT_FALSE(rig.camera->isActive());

    pane->removeFileButtonClicked(QStringLiteral("CAM-1"));
    EXPECT_EQ(rig.settings->calls.back().operation, "cancelUpgrade");
    pane->onMainWindowActived();
    EXPECT_TRUE(rig.camera->isActive());
}

// Picks a new empty file of that name through the pane's firmware dialog; false when no dialog showed.
bool pickFirmwareThroughTheDialog(CameraPaneRig& rig, AccContentController& pane, const QString& name)
{
    pane.selectFileButtonClicked(QStringLiteral("CAM-1"));
    QFileDialog* dialog = shownFolderDialog();
    if (dialog == nullptr) {
        return false;
    }
    const QString firmware = rig.folder.filePath(name);
    QFile file(firmware);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.close();
    dialog->selectFile(firmware);
    static_cast<QDialog*>(dialog)->accept();
    return true;
}

// The picked file is read and copied off the GUI thread: while its check still runs (as long as a
// FIFO or a huge file could make it), the window handles events; the answer comes back to it.
TEST(CameraPaneFirmwareFile, TheWindowKeepsAnsweringWhileAPickedFileIsChecked)
{
#ifdef PERIVOX_THREAD_SANITIZER
    // The dialog reads the file system on a thread of uninstrumented Qt; nothing of ours runs there.
    GTEST_SKIP() << "the file dialog is tested in the AddressSanitizer tree";
#endif
    CameraPaneRig rig;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    std::future<void> checking = started.get_future();
    rig.settings->localFileCheck = [released, &started](const std::string&, const std::string&) {
        started.set_value();
        released.wait();
        return 3; // FileUnreadable
    };
    auto pane = rig.makePane();
    QSignalSpy checked(pane.get(), &AccContentController::firmwareFileChecked);
    ASSERT_TRUE(pickFirmwareThroughTheDialog(rig, *pane, QStringLiteral("camera-firmware.bin")));

    // Back on the GUI thread while the check is held: an event posted now is handled.
    checking.wait();
    bool answered = false;
    QMetaObject::invokeMethod(qApp, [&answered] { answered = true; }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(checked.isEmpty());

    release.set_value();
    ASSERT_TRUE(checked.wait());
    EXPECT_EQ(checked.at(0).at(0).toString(), QStringLiteral("CAM-1"));
    EXPECT_EQ(checked.at(0).at(1).toInt(), 3);
}

// Only a file the core accepts can be flashed: after any refusal the preview runs again by itself.
TEST(CameraPaneFirmwareFile, ThePreviewRunsAgainWhenThePickedFileIsRefused)
{
#ifdef PERIVOX_THREAD_SANITIZER
    GTEST_SKIP() << "the file dialog is tested in the AddressSanitizer tree";
#endif
    struct Case {
        int result;
        bool runsAgain;
    };
    // 1 accepted, 2 the installed version, 3 unreadable, 6 not a file of this model.
    for (const Case& check : {Case{1, false}, Case{2, true}, Case{3, true}, Case{6, true}}) {
        SCOPED_TRACE(check.result);
        CameraPaneRig rig;
        rig.settings->localFileCheck = [result = check.result](const std::string&, const std::string&) {
            return result;
        };
        auto pane = rig.makePane();
        rig.connectCamera(*pane);
        ASSERT_TRUE(rig.camera->isActive());
        QSignalSpy checked(pane.get(), &AccContentController::firmwareFileChecked);
        ASSERT_TRUE(pickFirmwareThroughTheDialog(rig, *pane, QStringLiteral("camera-firmware.bin")));
        ASSERT_TRUE(checked.wait());
        EXPECT_EQ(rig.camera->isActive(), check.runsAgain);
        pane.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A refusal that comes while a file picked after it is still being checked leaves the camera
// stopped: the later file may be the one flashed.
TEST(CameraPaneFirmwareFile, ARefusalBeforeALaterPicksAnswerKeepsTheCameraStopped)
{
#ifdef PERIVOX_THREAD_SANITIZER
    GTEST_SKIP() << "the file dialog is tested in the AddressSanitizer tree";
#endif
    CameraPaneRig rig;
    std::promise<void> firstStarted;
    std::future<void> firstChecking = firstStarted.get_future();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    rig.settings->localFileCheck = [&firstStarted, released](const std::string&, const std::string& path) {
        if (path.ends_with("first.bin")) {
            firstStarted.set_value();
            released.wait();
            return 3;
        }
        return 1;
    };
    auto pane = rig.makePane();
    rig.connectCamera(*pane);
    ASSERT_TRUE(rig.camera->isActive());
    QSignalSpy checked(pane.get(), &AccContentController::firmwareFileChecked);
    ASSERT_TRUE(pickFirmwareThroughTheDialog(rig, *pane, QStringLiteral("first.bin")));
    firstChecking.wait();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const bool pickedAgain = pickFirmwareThroughTheDialog(rig, *pane, QStringLiteral("second.bin"));
    // Released before any assertion can end the test: the pane waits for the check it runs.
    release.set_value();
    ASSERT_TRUE(pickedAgain);
    ASSERT_TRUE(testing_support::eventually([&] {
        QCoreApplication::processEvents();
        return checked.count() == 2;
    }));
    EXPECT_EQ(checked.at(0).at(1).toInt(), 3);
    EXPECT_EQ(checked.at(1).at(1).toInt(), 1);
    EXPECT_FALSE(rig.camera->isActive());
}

// A check still running when the page goes is waited for; its answer reaches nobody.
TEST(CameraPaneFirmwareFile, APageClosedDuringTheCheckWaitsForIt)
{
#ifdef PERIVOX_THREAD_SANITIZER
    GTEST_SKIP() << "the file dialog is tested in the AddressSanitizer tree";
#endif
    CameraPaneRig rig;
    std::promise<void> started;
    std::future<void> checking = started.get_future();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> ended{false};
    rig.settings->localFileCheck = [&](const std::string&, const std::string&) {
        started.set_value();
        released.wait();
        ended = true;
        return 1;
    };
    auto pane = rig.makePane();
    ASSERT_TRUE(pickFirmwareThroughTheDialog(rig, *pane, QStringLiteral("fw.bin")));
    checking.wait();
    std::thread releaser([&release] { release.set_value(); });
    pane.reset();
    EXPECT_TRUE(ended);
    releaser.join();
    QCoreApplication::processEvents();
}

} // namespace

#include "acc_camera_pane_test.moc"
