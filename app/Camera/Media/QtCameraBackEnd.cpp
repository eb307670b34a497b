/*
 * Drives one camera through Qt Multimedia and turns the signals of its parts into those of
 * ICameraBackEnd. The order of calls matters: openCamera() makes the camera, setupCaptureSession()
 * needs that camera, and photos and recording need the session. Calls made too early do nothing.
 * The image capture and the recorder are made on first use, and all parts are children of this
 * object, kept until it goes.
 */
#include "QtCameraBackEnd.h"

#include <QAudioInput>
#include <QCamera>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QVideoSink>

QtCameraBackEnd::QtCameraBackEnd(QObject* parent) : ICameraBackEnd(parent) {}

QtCameraBackEnd::~QtCameraBackEnd()
{
    // The recorder finishes its file before the session and the camera go.
    if (mRecorder != nullptr && mRecorder->recorderState() != QMediaRecorder::StoppedState) {
        mRecorder->stop();
    }
    if (mCamera != nullptr) {
        mCamera->stop();
    }
}

QList<CameraDeviceInfo> QtCameraBackEnd::videoInputs()
{
    QList<CameraDeviceInfo> inputs;
    for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
        CameraDeviceInfo info{device.id(), device.description(), {}};
        for (const QCameraFormat& format : device.videoFormats()) {
            // Every format is kept, in the device's order, so that a position in this list is the
            // index setFormat() expects.
            info.formats.append({format.resolution(), format.pixelFormat(), format.maxFrameRate()});
        }
        inputs.append(info);
    }
    return inputs;
}

bool QtCameraBackEnd::openCamera(const QByteArray& id)
{
    // The id is not compared: once a camera is open, asking for another input also answers true
    // and keeps the first.
    if (mCamera != nullptr) {
        return true;
    }
    // The system is asked again rather than relying on an earlier videoInputs() list, so an input
    // unplugged since then gives false.
    for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
        if (device.id() == id) {
            // Kept because setFormat() looks up its index in this device's formats.
            mDevice = device;
            mCamera = new QCamera(device, this);
            return true;
        }
    }
    return false;
}

bool QtCameraBackEnd::hasCamera() const
{
    return mCamera != nullptr;
}

bool QtCameraBackEnd::isActive() const
{
    return mCamera != nullptr && mCamera->isActive();
}

void QtCameraBackEnd::setActive(bool active)
{
    if (mCamera != nullptr) {
        mCamera->setActive(active);
    }
}

void QtCameraBackEnd::setFormat(int formatIndex)
{
    const QList<QCameraFormat> formats = mDevice.videoFormats();
    // The upper bound is exclusive: with 5 formats, 0 to 4 are accepted. A negative index, as from
    // a failed search, leaves the format as it was.
    if (mCamera == nullptr || formatIndex < 0 || formatIndex >= formats.size()) {
        return;
    }
    mCamera->setCameraFormat(formats.at(formatIndex));
}

void QtCameraBackEnd::setupCaptureSession(QVideoSink* frames, QAudioInput* microphone)
{
    if (mCamera == nullptr) {
        return;
    }
    // The session is made once, but a repeated call still sets its camera, sink and microphone
    // anew; a null microphone takes the sound out.
    if (mSession == nullptr) {
        mSession = new QMediaCaptureSession(this);
    }
    mSession->setCamera(mCamera);
    mSession->setVideoSink(frames);
    mSession->setAudioInput(microphone);
}

bool QtCameraBackEnd::hasCaptureSession() const
{
    return mSession != nullptr;
}

void QtCameraBackEnd::capturePhoto(const QString& fileName)
{
    if (mSession == nullptr) {
        return;
    }
    // Made and connected together, once; connecting on every photo would repeat each signal.
    if (mImageCapture == nullptr) {
        mImageCapture = new QImageCapture(this);
        mSession->setImageCapture(mImageCapture);
        connect(mImageCapture, &QImageCapture::imageSaved, this, &ICameraBackEnd::imageSaved);
        // The request id and error code are dropped, so receivers get only the text and cannot
        // tell which photo failed.
        connect(mImageCapture, &QImageCapture::errorOccurred, this,
                [this](int, QImageCapture::Error, const QString& text) { emit imageError(text); });
    }
    mImageCapture->captureToFile(fileName);
}

void QtCameraBackEnd::startRecording(const QUrl& location)
{
    if (mSession == nullptr) {
        return;
    }
    // Later recordings reuse this recorder with its format and connections; only the location
    // below changes.
    if (mRecorder == nullptr) {
        mRecorder = new QMediaRecorder(this);
        // Without a file format the recorder picks its own container, whatever the name says.
        mRecorder->setMediaFormat(QMediaFormat(QMediaFormat::MPEG4));
        connect(mRecorder, &QMediaRecorder::recorderStateChanged, this,
                [this](QMediaRecorder::RecorderState state) { emit recorderStateChanged(state); });
        connect(mRecorder, &QMediaRecorder::durationChanged, this, &ICameraBackEnd::recorderDurationChanged);
        connect(mRecorder, &QMediaRecorder::errorOccurred, this,
                [this](QMediaRecorder::Error error, const QString& text) { emit recorderError(error, text); });
        mSession->setRecorder(mRecorder);
    }
    // Set before record(), which opens the output; otherwise the recording would go to the
    // previous location.
    mRecorder->setOutputLocation(location);
    mRecorder->record();
}

bool QtCameraBackEnd::hasRecorder() const
{
    return mRecorder != nullptr;
}

void QtCameraBackEnd::stopRecording()
{
    if (mRecorder != nullptr) {
        // Stopping is not finished when this returns: the end is told by recorderStateChanged, and
        // the file should be used only after that.
        mRecorder->stop();
    }
}

void QtCameraBackEnd::pauseRecording()
{
    if (mRecorder != nullptr) {
        mRecorder->pause();
    }
}

void QtCameraBackEnd::resumeRecording()
{
    if (mRecorder != nullptr) {
        // Qt has no separate resume: record() continues a paused recording. On a stopped recorder
        // it would begin a new one at the location last set, so call this only while paused.
        mRecorder->record();
    }
}
