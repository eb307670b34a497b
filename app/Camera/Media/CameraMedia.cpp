/*
 * Connects the microphone, its level meter and the preview to Qt Multimedia. One device is opened
 * twice: mAudioInput goes into the capture session, while mAudioSource writes into mLevelSink,
 * whose levels are passed on as microphoneLevelChanged. Session frames arrive at
 * mInternalVideoSink and go through forwardFrame() to the view's sink, mirrored if asked.
 * openMicrophone() has to come before setupCaptureSession() for the session to get the microphone,
 * as opening it later does not update the session.
 */
#include "CameraMedia.h"

#include "AccCameraMicIO.h"
#include "CameraRules.h"
#include "QtCameraBackEnd.h"
#include "Utilities/RootLogger.h"

#include <QAudioInput>
#include <QAudioSource>
#include <QMediaDevices>
#include <QMediaRecorder>
#include <QMetaEnum>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cstring>

namespace {

// A frame of its own: QVideoFrame copies share one record, so marking a shallow copy mirrored would
// mirror the camera's frame for every other user too.
QVideoFrame mirroredCopy(const QVideoFrame& frame)
{
    // A second handle, because mapping needs a non-const frame; the pixels are still shared.
    QVideoFrame source(frame);
    if (!source.map(QVideoFrame::ReadOnly)) {
        // An unreadable frame gives an invalid one, which forwardFrame() hands to the view in its
        // place.
        return {};
    }
    QVideoFrame copy(source.surfaceFormat());
    if (copy.map(QVideoFrame::WriteOnly)) {
        for (int plane = 0; plane < std::min(source.planeCount(), copy.planeCount()); ++plane) {
            const int sourceLine = source.bytesPerLine(plane);
            const int copyLine = copy.bytesPerLine(plane);
            // The two frames may pad their rows differently, so rows are copied one by one. With
            // 1920 bytes per row in the source and 2048 in the copy, 1920 are copied and the copy
            // still advances by 2048.
            const int lineBytes = std::min(sourceLine, copyLine);
            // A row size of 0 gives no lines, which also avoids dividing by zero.
            const int lines = sourceLine > 0 && copyLine > 0
                                  ? std::min(source.mappedBytes(plane) / sourceLine, copy.mappedBytes(plane) / copyLine)
                                  : 0;
            for (int line = 0; line < lines; ++line) {
                std::memcpy(copy.bits(plane) + line * copyLine, source.bits(plane) + line * sourceLine, lineBytes);
            }
        }
        copy.unmap();
    }
    source.unmap();
    // A frame built from a format alone has no times, so they are carried over.
    copy.setStartTime(frame.startTime());
    copy.setEndTime(frame.endTime());
    // Only marks the frame; the copied pixels keep their order and the flip is left to whoever
    // draws it.
    copy.setMirrored(true);
    return copy;
}

QList<QAudioDevice> microphonesFor(const QString& model)
{
    QList<QAudioDevice> found;
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        if (camera_rules::matchesCameraModel(device.description(), model)) {
            found.append(device);
        }
    }
    return found;
}

} // namespace

CameraMedia::CameraMedia(QObject* parent) : ICameraMedia(parent) {}

CameraMedia::~CameraMedia()
{
    // The source is a child, deleted only in the QObject destructor, after the mLevelSink member
    // is gone. Stopping here keeps it from writing to a destroyed sink.
    stop();
}

std::unique_ptr<ICameraBackEnd> CameraMedia::makeBackEnd()
{
    return std::make_unique<QtCameraBackEnd>();
}

bool CameraMedia::hasMicrophoneFor(const QString& model) const
{
    return !microphonesFor(model).isEmpty();
}

bool CameraMedia::openMicrophone(const QString& model, int volume, bool muted)
{
    // An open microphone is kept whatever model, volume or mute state is passed now.
    if (mAudioInput != nullptr) {
        return true;
    }
    const QList<QAudioDevice> found = microphonesFor(model);
    if (found.isEmpty()) {
        return false;
    }
    const QAudioDevice& device = found.first();
    DOVRA_LOG_DEBUG("set audioInputDevice [" + device.id().toStdString() + "]");
    mAudioInput = new QAudioInput(device, this);
    mAudioSource = new QAudioSource(device, device.preferredFormat(), this);
    // Percent to a factor: 50 becomes 0.5. Both objects get it, so the level shown follows the
    // volume that is recorded.
    mAudioInput->setVolume(static_cast<float>(volume) / 100.0F);
    mAudioSource->setVolume(volume / 100.0);
    mAudioInput->setMuted(muted);
    mMuted = muted;
    updateLevelMonitor();
    return true;
}

void CameraMedia::setMicrophoneVolume(int volume)
{
    if (mAudioInput != nullptr) {
        mAudioInput->setVolume(static_cast<float>(volume) / 100.0F);
    }
    if (mAudioSource != nullptr) {
        mAudioSource->setVolume(volume / 100.0);
    }
}

void CameraMedia::setMicrophoneMuted(bool muted)
{
    // Remembered even without a microphone, but openMicrophone() replaces it with its own
    // argument.
    mMuted = muted;
    if (mAudioInput != nullptr) {
        mAudioInput->setMuted(muted);
    }
    updateLevelMonitor();
}

// Brings the level meter in line with mMuted, so callers set that first. Unmuted, it starts with a
// fresh sink even if one was running; muted, it tears the sink down.
void CameraMedia::updateLevelMonitor()
{
    if (mAudioSource == nullptr) {
        return;
    }
    if (!mMuted) {
        if (mLevelSink) {
            // The source holds a plain pointer to the sink, so it must stop before the assignment
            // below releases the old one.
            mAudioSource->stop();
            mLevelSink->close();
        }
        mLevelSink = std::make_shared<AccCameraMicIO>(mAudioSource->format());
        // The level is measured on the audio thread and reported on this object's.
        connect(mLevelSink.get(), &AccCameraMicIO::levelChanged, this, &ICameraMedia::microphoneLevelChanged);
        mLevelSink->open(QIODevice::WriteOnly);
        mAudioSource->start(mLevelSink.get());
        return;
    }
    // Only a running meter is reset, so muting twice sends a single 0.
    if (mLevelSink) {
        mAudioSource->stop();
        mLevelSink->close();
        mLevelSink.reset();
        emit microphoneLevelChanged(0);
    }
}

void CameraMedia::setupCaptureSession(ICameraBackEnd& backEnd)
{
    if (mInternalVideoSink == nullptr) {
        mInternalVideoSink = new QVideoSink(this);
        // Qt Multimedia delivers frames on its own threads; they are forwarded on the GUI thread.
        connect(mInternalVideoSink, &QVideoSink::videoFrameChanged, this, &CameraMedia::forwardFrame);
    }
    // mAudioInput is null until a microphone is opened; the session then runs without sound.
    backEnd.setupCaptureSession(mInternalVideoSink, mAudioInput);
}

void CameraMedia::forwardFrame(const QVideoFrame& frame)
{
    if (!mOutputVideoSink) {
        return;
    }
    // Only the preview is mirrored: photos and videos come from the session, not from these frames.
    mOutputVideoSink->setVideoFrame(mMirrored ? mirroredCopy(frame) : frame);
}

void CameraMedia::setOutputVideoSink(QObject* sink)
{
    // Another type casts to null, and the QPointer also turns null when the view deletes its sink;
    // forwardFrame() then drops frames.
    mOutputVideoSink = qobject_cast<QVideoSink*>(sink);
}

QString CameraMedia::recorderErrorName(int error) const
{
    // An unknown code has no key, which leaves just the prefix.
    return QStringLiteral("QMediaRecorder::") +
           QLatin1String(QMetaEnum::fromType<QMediaRecorder::Error>().valueToKey(error));
}

void CameraMedia::stop()
{
    // Source before sink, as the source writes into it. The sink object is kept and no 0 level is
    // sent, unlike when muting.
    if (mAudioSource != nullptr) {
        mAudioSource->stop();
    }
    if (mLevelSink) {
        mLevelSink->close();
    }
}
