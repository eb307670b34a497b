// The content pane's camera part: the desk camera's preview, photos and videos, its microphone's
// volume, mute state and level, and the media folder.

#include "AccCameraServices.h"
#include "AccContentController.h"
#include "AssignIfChanged.h"
#include "CameraRules.h"
#include "ICameraBackEnd.h"
#include "ICameraMedia.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "IShell.h"
#include "Utilities/FileUtils.h"
#include "Utilities/RootLogger.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"
#include "platform/crash_handler.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMediaRecorder>
#include <QThread>
#include <QUrl>

#include <exception>

using holmar::viewModels::IApplicationConfigureViewModel;

namespace {

// A width in pixels, held until selectCamera reads the stored resolution.
constexpr int kInitialResolution = 1920;

std::string text(const QString& value)
{
    return value.toStdString();
}

// The stored camera preferences are read and written through the view model, which throws once
// the core is gone (the page is then being torn down): such a call changes nothing.
template <typename T, typename Call>
T readConfig(const std::shared_ptr<IApplicationConfigureViewModel>& config, T fallback, Call call)
{
    // The pointer is null when initCamera could not get the view model; reads then give the
    // fallback and writes do nothing.
    if (!config) {
        return fallback;
    }
    try {
        return call(*config);
    } catch (const std::exception& error) {
        DOVRA_LOG_ERROR(std::string("The camera preferences cannot be read: ") + error.what());
        return fallback;
    }
}

template <typename Call>
void writeConfig(const std::shared_ptr<IApplicationConfigureViewModel>& config, Call call)
{
    // Goes through readConfig for its null check and its catch; the 0 is only there to give it a
    // result. If one setter inside the call throws, the setters after it are skipped.
    readConfig(config, 0, [&call](IApplicationConfigureViewModel& viewModel) {
        call(viewModel);
        return 0;
    });
}

} // namespace

// Prepares only the preferences, the clock and the window events. The camera module is loaded
// later, by onCameraDeviceInfo, when a camera page needs it.
void AccContentController::initCamera()
{
    mCameraState.currentResolution = kInitialResolution;
    const AccCameraServices& services = accCameraServices();
    mCameraClock = services.now;
    try {
        // A failure here is not fatal: the camera still works, with the fallback values that each
        // read passes to readConfig.
        mCameraConfig = services.configureViewModel();
    } catch (const std::exception& error) {
        DOVRA_LOG_ERROR(std::string("No camera preferences: ") + error.what());
    }
    if (IShell* shell = IShell::current()) {
        connect(shell->shellEvents(), &ShellEvents::mainWindowActived, this, &AccContentController::onMainWindowActived);
        connect(shell->shellEvents(), &ShellEvents::mainWindowInactived, this,
                &AccContentController::onMainWindowInactived);
    }
}

// Tells whether the page has a media part. Once that is loaded, further calls return at once;
// after a failed load the pointer stays null, so the next device info tries again.
bool AccContentController::loadCameraMedia()
{
    if (mCameraMedia != nullptr) {
        return true;
    }
    const AccCameraServices& services = accCameraServices();
    mCameraMedia = services.loadMedia(this);
    if (mCameraMedia == nullptr) {
        return false;
    }
    // The mirror state and the video sink may have been set before the media part existed, when
    // their setters could only remember them, so they are handed over now.
    mCameraMedia->setMirrored(mCameraMirrored);
    mCameraMedia->setOutputVideoSink(mOutputVideoSink);
    connect(mCameraMedia, &ICameraMedia::microphoneLevelChanged, this, &AccContentController::setCameraMicLevel);
    std::unique_ptr<ICameraBackEnd> backEnd = services.makeBackEnd ? services.makeBackEnd() : mCameraMedia->makeBackEnd();
    // Still a success: the microphone needs only the media part, and the camera methods check for
    // a missing back end themselves.
    if (!backEnd) {
        return true;
    }
    // The parent takes over ownership before the unique_ptr lets go, so mCameraBackEnd only refers
    // to the object.
    backEnd->setParent(this);
    mCameraBackEnd = backEnd.release();
    connect(mCameraBackEnd, &ICameraBackEnd::imageSaved, this, &AccContentController::imageCaptureSaved);
    connect(mCameraBackEnd, &ICameraBackEnd::imageError, this,
            [](const QString& error) { DOVRA_LOG_ERROR("ImageCapture error: " + text(error)); });
    connect(mCameraBackEnd, &ICameraBackEnd::recorderStateChanged, this, &AccContentController::setRecorderState);
    connect(mCameraBackEnd, &ICameraBackEnd::recorderDurationChanged, this,
            [this](qint64 milliseconds) { setRecordDuration(camera_rules::durationText(milliseconds)); });
    connect(mCameraBackEnd, &ICameraBackEnd::recorderError, this, [this](int error, const QString& message) {
        qDebug().noquote() << mCameraMedia->recorderErrorName(error) + QStringLiteral(": ") + message;
    });
    return true;
}

void AccContentController::shutDownCamera()
{
    // The dialog is made without a parent, so one that is still open has to be deleted here.
    delete mMediaPathDialog;
    // Qt aborts when a running thread is destroyed: it must have finished before the children go.
    if (mCameraThread != nullptr) {
        mCameraThread->quit();
        mCameraThread->wait();
    }
    if (mCameraBackEnd) {
        // Nothing reaches the views while the page goes.
        mCameraBackEnd->disconnect(this);
        mCameraBackEnd->setActive(false);
        // The state is the last one reported before the disconnect above. A paused recording is
        // not in the stopped state either, so it is ended as well.
        if (mCameraBackEnd->hasRecorder() && mRecorderState != QMediaRecorder::StoppedState) {
            mCameraBackEnd->stopRecording();
        }
    }
    // Outside the back end's block because a media part can exist without a back end.
    if (mCameraMedia != nullptr) {
        mCameraMedia->stop();
    }
    if (IShell* shell = IShell::current()) {
        disconnect(shell->shellEvents(), &ShellEvents::mainWindowActived, this,
                   &AccContentController::onMainWindowActived);
        disconnect(shell->shellEvents(), &ShellEvents::mainWindowInactived, this,
                   &AccContentController::onMainWindowInactived);
    }
}

void AccContentController::onCameraDeviceInfo(bool privacyChanged)
{
    // Serves a camera that is already open, which may start again when its shutter opens. Before
    // the first selection there is no camera and the call just returns.
    if (privacyChanged) {
        updateVideoPreview();
    }
    // The camera module is loaded with the first camera page; without it the page has no camera.
    setShowVideoPreview(isCamera() && loadCameraMedia());
    // The thread is made once per controller; its start leads to selectCameraDevices, so later
    // device infos do not search again from here.
    if (mShowVideoPreview && mCameraThread == nullptr) {
        startCameraThread();
    }
}

void AccContentController::startCameraThread()
{
    mCameraThread = new QThread(this);
    // Qt passes the object name on to the system as the thread's name where that is supported, so
    // it has to be set before start.
    mCameraThread->setObjectName(QStringLiteral("CameraThread"));
    // The thread only announces its start; the devices are looked for on the GUI thread.
    connect(mCameraThread, &QThread::started, this, &AccContentController::selectCameraDevices);
    // Connected after the queued call, so it runs once Qt has posted it. The queued call's event is
    // made on the camera thread and freed on the GUI thread under Qt's own (futex-based) lock; the
    // GUI thread also waits for this count before it goes on, a hand-over that every tool, the race
    // detector included, can follow.
    const auto start = std::make_shared<std::latch>(1);
    // The member and the handler below share ownership of the latch, so it lives until both sides
    // are done with it, whichever finishes first.
    mCameraThreadStart = start;
    // On the camera thread itself: its own stack for the crash handler, as every thread we start.
    connect(
        mCameraThread, &QThread::started, mCameraThread,
        [start] {
            // The connection has to be direct. The QThread object lives on the GUI thread, so an
            // automatic connection would queue this handler there: it would prepare the wrong
            // thread, and selectCameraDevices would block the GUI thread while waiting for a count
            // that only the GUI thread could deliver.
            platform::CrashHandler::prepareThread();
            // Counting down last means that the crash handler is prepared for the camera thread by
            // the time the wait in selectCameraDevices returns.
            start->count_down();
        },
        Qt::DirectConnection);
    mCameraThread->start(QThread::InheritPriority);
}

// Runs on the GUI thread, queued by the camera thread's start. Both selections return early when
// their device is already open, so neither opens one twice.
void AccContentController::selectCameraDevices()
{
    if (mCameraThreadStart) {
        // The camera thread counts down right after Qt posted this call, with no wait of its own.
        mCameraThreadStart->wait();
    }
    DOVRA_LOG_DEBUG("Looking for the camera and microphone of " + text(mDevice.model));
    selectMicrophone();
    selectCamera();
}

void AccContentController::selectMicrophone()
{
    if (mCameraMedia == nullptr || mCameraMedia->hasMicrophone() || !mCameraMedia->hasMicrophoneFor(mDevice.model)) {
        return;
    }
    // The current volume is the fallback, so a failed read changes nothing.
    const int volume = readConfig(mCameraConfig, mCameraMicVolume,
                                  [](IApplicationConfigureViewModel& c) { return c.getCameraMicrophoneVolume(); });
    // A stored volume outside the range is ignored, not clamped: 140 leaves the current volume in
    // place.
    if (volume >= 0 && volume <= 100) {
        // Set directly and not through setCameraMicVolume, as no microphone is open yet;
        // openMicrophone receives the volume and the mute state together.
        assignIfChanged(this, mCameraMicVolume, volume, &AccContentController::cameraMicVolumeChanged);
    }
    const bool muted = readConfig(mCameraConfig, mCameraMicMuted,
                                  [](IApplicationConfigureViewModel& c) { return c.getCameraMicrophoneMuted(); });
    assignIfChanged(this, mCameraMicMuted, muted, &AccContentController::cameraMicMutedChanged);
    mCameraMedia->openMicrophone(mDevice.model, mCameraMicVolume, mCameraMicMuted);
}

// Opens the first video input whose description matches the device's model and restores its stored
// settings. The order matters: the camera is opened, then given its format, then joined to the
// capture session, and only then started. Without a match nothing changes.
void AccContentController::selectCamera()
{
    if (!mCameraBackEnd || mCameraBackEnd->hasCamera()) {
        return;
    }
    for (const CameraDeviceInfo& input : mCameraBackEnd->videoInputs()) {
        DOVRA_LOG_DEBUG("mConnectedDeviceInfo.model: " + text(mDevice.model) +
                        ", cameraDevice.description(): " + text(input.description));
        if (!camera_rules::matchesCameraModel(input.description, mDevice.model)) {
            continue;
        }
        const QString folder = QString::fromStdString(
            readConfig(mCameraConfig, std::string(), [](IApplicationConfigureViewModel& c) { return c.getCameraMediaPath(); }));
        if (mCore.isValid()) {
            // A folder that cannot be created is only logged; the path is still taken over and the
            // camera still opened.
            if (const auto files = mCore.lock()->getFileUtils(); files && !files->createDirectories(folder.toStdString())) {
                DOVRA_LOG_WARN("The media folder cannot be created");
            }
        }
        // The path was just read from the preferences, so it is not written back; the same goes
        // for the mirror state below.
        setMediaPath(folder, false);
        setCameraMirrored(readConfig(mCameraConfig, mCameraMirrored,
                                     [](IApplicationConfigureViewModel& c) { return c.getCameraVideoMirrored(); }),
                          false);

        // Maps each width to positions in input.formats. The format table built from it keeps the
        // same widths and the same order, so one index serves both: if 1920 maps to {3, 7}, entry
        // 1 of formatTable[1920] describes input format 7.
        mCameraFormatIndexes = camera_rules::nv12FormatTable(input.formats);
        mCameraState.formatTable.clear();
        for (const auto& [width, indexes] : mCameraFormatIndexes) {
            QList<ContentCameraFormat>& formats = mCameraState.formatTable[width];
            for (const int index : indexes) {
                const CameraFormatInfo& format = input.formats.at(index);
                formats.append({format.resolution.width(), format.resolution.height(), format.maxFrameRate});
            }
        }

        DOVRA_LOG_DEBUG("set cameraDevice id [" + input.id.toStdString() + "]");
        mCameraBackEnd->openCamera(input.id);

        // Resolution and frame rate are stored per serial number, so each device keeps its own
        // choice.
        const std::string serial = text(mDevice.serial);
        const QSize saved = camera_rules::parseResolution(QString::fromStdString(readConfig(
            mCameraConfig, text(camera_rules::kDefaultResolution), [&serial](IApplicationConfigureViewModel& c) {
                return c.getCameraResolution(serial, text(camera_rules::kDefaultResolution));
            })));
        DOVRA_LOG_DEBUG("Current selected resolution: " + std::to_string(saved.width()) + "*" +
                        std::to_string(saved.height()));
        mCameraState.currentResolution = saved.width();
        // The stored frame rate is not a rate but a position in the width's format list, as
        // applyCameraFormat writes it: 1 means the second entry.
        mCameraState.currentFormatIndex =
            readConfig(mCameraConfig, 0, [&serial](IApplicationConfigureViewModel& c) { return c.getCameraFrameRate(serial); });
        // Without NV12 formats the camera keeps the format it opens with.
        if (!mCameraFormatIndexes.empty()) {
            // The stored width may not be offered by this camera, so selectWidth picks one from
            // the table; the lookup with at() below relies on the result being one of its keys.
            mCameraState.currentResolution = camera_rules::selectWidth(mCameraFormatIndexes, saved.width());
            const QList<int>& indexes = mCameraFormatIndexes.at(mCameraState.currentResolution);
            // The check is needed because the stored position may belong to another width, with a
            // longer list than the one selected now.
            if (mCameraState.currentFormatIndex >= 0 && mCameraState.currentFormatIndex < indexes.size()) {
                mCameraBackEnd->setFormat(indexes.at(mCameraState.currentFormatIndex));
            }
        }
        setupCaptureSession();
        refreshList(false);
        // Comes last because it may start the camera, which by now has its format and its session.
        updateVideoPreview();
        return;
    }
}

void AccContentController::setupCaptureSession()
{
    DOVRA_LOG_DEBUG("enter");
    if (!mCameraBackEnd || !mCameraBackEnd->hasCamera() || mCameraMedia == nullptr) {
        return;
    }
    mCameraMedia->setupCaptureSession(*mCameraBackEnd);
}

void AccContentController::setOutputVideoSink(QObject* videoSink)
{
    // Remembered even without a media part, so a view may set its sink first; loadCameraMedia
    // passes it on.
    mOutputVideoSink = videoSink;
    if (mCameraMedia != nullptr) {
        mCameraMedia->setOutputVideoSink(videoSink);
    }
}

// Only ever switches the camera on, and only when the preview is shown, the shutter is open and
// nobody holds the camera. Switching off is left to the window events, setCameraHeld, format
// changes, restarts and shutdown.
void AccContentController::updateVideoPreview()
{
    if (!mCameraBackEnd || !mCameraBackEnd->hasCamera()) {
        DOVRA_LOG_WARN("mCamera is empty, return");
        return;
    }
    DOVRA_LOG_INFO("mShowVideoPreview: " + std::to_string(int(mShowVideoPreview)) +
                   ", mPrivacyEnabled: " + std::to_string(int(mPrivacyEnabled)) +
                   ", mCurCustomizedNav: " + std::to_string(static_cast<int>(mCurContentType)));
    // With the shutter closed the camera keeps running; the view shows the notice instead.
    if (mShowVideoPreview && !mPrivacyEnabled && !mCameraHeld && !mCameraBackEnd->isActive()) {
        mCameraBackEnd->setActive(true);
    }
}

void AccContentController::onMainWindowActived()
{
    if (mCameraBackEnd && mCameraBackEnd->hasCamera() && !mCameraHeld && !mCameraBackEnd->isActive()) {
        mCameraBackEnd->setActive(true);
    }
}

// Leaves mCameraHeld alone, so a hold set earlier keeps the camera off when the window becomes
// active again.
void AccContentController::onMainWindowInactived()
{
    if (mCameraBackEnd && mCameraBackEnd->isActive()) {
        mCameraBackEnd->setActive(false);
    }
}

void AccContentController::setCameraHeld(bool held)
{
    // Worked out before the member is overwritten, so that passing false twice counts as a release
    // only the first time.
    const bool released = mCameraHeld && !held;
    mCameraHeld = held;
    if (held && mCameraBackEnd && mCameraBackEnd->isActive()) {
        mCameraBackEnd->setActive(false);
    }
    if (released && mCameraBackEnd && mCameraBackEnd->hasCamera()) {
        // Goes through updateVideoPreview, which reads the new mCameraHeld, so a closed shutter or
        // a hidden preview still keeps the camera from starting.
        updateVideoPreview();
    }
}

// Switches the camera off and on again; while it is held it ends up off, and the release starts
// it.
void AccContentController::restartCamera()
{
    if (!mCameraBackEnd || !mCameraBackEnd->hasCamera()) {
        return;
    }
    mCameraBackEnd->setActive(false);
    if (!mCameraHeld) {
        mCameraBackEnd->setActive(true);
    }
}

// Applies the width and format position that the caller has put into mCameraState, then stores
// them for this device. A width missing from the table changes nothing.
void AccContentController::applyCameraFormat()
{
    if (!mCameraBackEnd || !mCameraBackEnd->hasCamera()) {
        DOVRA_LOG_WARN("mCamera is empty.");
        return;
    }
    const int width = mCameraState.currentResolution;
    const auto indexes = mCameraFormatIndexes.find(width);
    if (indexes == mCameraFormatIndexes.end()) {
        DOVRA_LOG_WARN("incorrect resolution: " + std::to_string(width));
        return;
    }
    // A reference, so a corrected position also lands in the state and in the preferences: with
    // two formats, position 5 becomes 0.
    int& formatIndex = mCameraState.currentFormatIndex;
    if (formatIndex < 0 || formatIndex >= indexes->second.size()) {
        DOVRA_LOG_WARN("formatList.size = " + std::to_string(indexes->second.size()) +
                       ", mCurFormatIdx = " + std::to_string(formatIndex));
        formatIndex = 0;
    }
    const ContentCameraFormat format = mCameraState.formatTable.at(width).at(formatIndex);
    // A running camera is stopped for the change and started again. One that is off, because it is
    // held or the window is inactive, gets the format but stays off.
    if (mCameraBackEnd->isActive()) {
        mCameraBackEnd->setActive(false);
        mCameraBackEnd->setFormat(indexes->second.at(formatIndex));
        mCameraBackEnd->setActive(true);
    } else {
        mCameraBackEnd->setFormat(indexes->second.at(formatIndex));
    }
    refreshList(false);
    const std::string serial = text(mDevice.serial);
    const std::string resolution = text(camera_rules::resolutionText(QSize(format.width, format.height)));
    // Stores the resolution as text and the position in the format list, the pair that
    // selectCamera reads back for the same serial.
    writeConfig(mCameraConfig, [&](IApplicationConfigureViewModel& c) {
        c.setCameraResolution(serial, resolution);
        c.setCameraFrameRate(serial, formatIndex);
    });
    DOVRA_LOG_DEBUG("set new resolution: " + resolution + ", frame rate: " + std::to_string(format.maxFrameRate));
}

void AccContentController::resetCameraFormat()
{
    // The table is empty until a matching camera is found, and stays so for a camera without NV12
    // formats; there is nothing to reset then.
    if (mCameraState.formatTable.empty()) {
        return;
    }
    // Takes the last width in the table's order with its first format. applyCameraFormat also
    // stores the choice, so the reset outlasts the session.
    mCameraState.currentResolution = mCameraState.formatTable.rbegin()->first;
    mCameraState.currentFormatIndex = 0;
    applyCameraFormat();
}

void AccContentController::unmirrorCamera()
{
    // The check avoids a needless write, since setCameraMirrored stores the value even when it is
    // unchanged.
    if (mCameraMirrored) {
        setCameraMirrored(false, true);
    }
}

void AccContentController::setShowVideoPreview(bool value)
{
    assignIfChanged(this, mShowVideoPreview, value, &AccContentController::showVideoPreviewChanged);
}

void AccContentController::setCameraMicLevelIcon(const QString& value)
{
    assignIfChanged(this, mCameraMicLevelIcon, value, &AccContentController::cameraMicLevelIconChanged);
}

void AccContentController::setRecordDuration(const QString& value)
{
    assignIfChanged(this, mRecordDuration, value, &AccContentController::recordDurationChanged);
}

// shutDownCamera reads this value to decide whether a recording still has to be stopped.
void AccContentController::setRecorderState(int value)
{
    assignIfChanged(this, mRecorderState, value, &AccContentController::recorderStateChanged);
}

// Unlike the microphone setters below, this one does not return early: the media part, and with
// updateDB the preferences, get the value even when it is unchanged.
void AccContentController::setCameraMirrored(bool mirrored, bool updateDB)
{
    assignIfChanged(this, mCameraMirrored, mirrored, &AccContentController::cameraMirroredChanged);
    if (mCameraMedia != nullptr) {
        mCameraMedia->setMirrored(mirrored);
    }
    if (updateDB) {
        writeConfig(mCameraConfig, [mirrored](IApplicationConfigureViewModel& c) { c.setCameraVideoMirrored(mirrored); });
    }
}

void AccContentController::setCameraMicMuted(bool muted, bool updateDB)
{
    // An unchanged state reaches neither the media part nor the preferences.
    if (muted == mCameraMicMuted) {
        return;
    }
    mCameraMicMuted = muted;
    emit cameraMicMutedChanged();
    if (mCameraMedia != nullptr) {
        mCameraMedia->setMicrophoneMuted(muted);
    }
    if (updateDB) {
        writeConfig(mCameraConfig, [muted](IApplicationConfigureViewModel& c) { c.setCameraMicrophoneMuted(muted); });
    }
}

void AccContentController::setCameraMicVolume(int volume, bool updateDB)
{
    // Values out of range are dropped, not clamped: 101 or -1 leaves the volume as it was.
    if (volume < 0 || volume > 100 || volume == mCameraMicVolume) {
        return;
    }
    mCameraMicVolume = volume;
    emit cameraMicVolumeChanged();
    if (mCameraMedia != nullptr) {
        mCameraMedia->setMicrophoneVolume(volume);
    }
    if (updateDB) {
        writeConfig(mCameraConfig, [volume](IApplicationConfigureViewModel& c) {
            // The range check above rules out negative values, so the cast keeps the number.
            c.setCameraMicrophoneVolume(static_cast<unsigned int>(volume));
        });
    }
}

void AccContentController::setMediaPath(const QString& path, bool updateDB)
{
    assignIfChanged(this, mMediaPath, path, &AccContentController::mediaPathChanged);
    if (updateDB) {
        // Capturing by reference works because writeConfig runs the call before it returns.
        writeConfig(mCameraConfig, [&path](IApplicationConfigureViewModel& c) { c.setCameraMediaPath(path.toStdString()); });
    }
}

void AccContentController::setCameraMicLevel(double level)
{
    assignIfChanged(this, mCameraMicLevel, level, &AccContentController::cameraMicLevelChanged);
    // The icon has its own change check, so levels that map to the same icon send no further icon
    // signal.
    setCameraMicLevelIcon(camera_rules::micLevelIcon(level));
}

QString AccContentController::makeMediaFilePath(const QString& extension) const
{
    // The clock is asked on each call, so a file is named after the moment its photo or recording
    // was requested.
    return camera_rules::mediaFilePath(mMediaPath, mCameraClock ? mCameraClock() : QDateTime::currentDateTime(),
                                       extension);
}

void AccContentController::captureImage()
{
    // An open camera is not enough: setupCaptureSession must have run, which selectCamera does
    // after opening it.
    if (!mCameraBackEnd || !mCameraBackEnd->hasCaptureSession()) {
        DOVRA_LOG_ERROR("mMediaCaptureSession not ready");
        return;
    }
    mCameraBackEnd->capturePhoto(makeMediaFilePath(QStringLiteral(".jpg")));
}

void AccContentController::startRecordingMedia()
{
    if (!mCameraBackEnd || !mCameraBackEnd->hasCaptureSession()) {
        DOVRA_LOG_ERROR("mMediaCaptureSession not ready");
        return;
    }
    mCameraBackEnd->startRecording(QUrl::fromLocalFile(makeMediaFilePath(QStringLiteral(".mp4"))));
}

void AccContentController::stopRecordingMedia()
{
    // Without a recorder, stopping does nothing and logs nothing; pausing and continuing below
    // behave the same way.
    if (mCameraBackEnd && mCameraBackEnd->hasRecorder()) {
        mCameraBackEnd->stopRecording();
    }
}

void AccContentController::pauseRecordingMedia()
{
    if (mCameraBackEnd && mCameraBackEnd->hasRecorder()) {
        mCameraBackEnd->pauseRecording();
    }
}

void AccContentController::continueRecordingMedia()
{
    if (mCameraBackEnd && mCameraBackEnd->hasRecorder()) {
        mCameraBackEnd->resumeRecording();
    }
}

void AccContentController::openMediaPath()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(mMediaPath));
}

void AccContentController::changeMediaPath()
{
    // There is one dialog at a time; a second request brings the open one to the front.
    if (mMediaPathDialog) {
        mMediaPathDialog->raise();
        mMediaPathDialog->activateWindow();
        return;
    }
    auto* dialog = new QFileDialog(nullptr, tr("Change media path"), mMediaPath);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    // With this object as the context, Qt drops the handler when the controller is destroyed, so
    // the captured pointer is not used afterwards.
    connect(dialog, &QFileDialog::accepted, this, [this, dialog] {
        const QStringList chosen = dialog->selectedFiles();
        if (!chosen.isEmpty()) {
            setMediaPath(chosen.first(), true);
        }
    });
    // Sent after a choice and after a cancel alike, so the dialog is cleaned up either way.
    connect(dialog, &QFileDialog::finished, this, [this, dialog] {
        // Clears the pointer only if it still refers to this dialog.
        if (mMediaPathDialog == dialog) {
            mMediaPathDialog.clear();
        }
        // Deletion waits for the event loop because the dialog is still sending its signals, and
        // the accepted handler needs it to read the selection.
        dialog->deleteLater();
    });
    mMediaPathDialog = dialog;
    // Returns at once, so the page goes on running and the choice arrives through the handlers
    // above.
    dialog->open();
}
