#pragma once

// Qt Multimedia's types appear here only as forward declarations and enumerations: the program
// links no Qt Multimedia library (the camera module brings it), so this interface, which both use,
// must not make it.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVideoFrameFormat>

class QAudioInput;
class QVideoSink;

// One capture format a camera offers.
struct CameraFormatInfo {
    QSize resolution;
    QVideoFrameFormat::PixelFormat pixelFormat = QVideoFrameFormat::Format_Invalid;
    float maxFrameRate = 0;
};

// One video input of the system, with its formats in the device's own order.
struct CameraDeviceInfo {
    QByteArray id;
    QString description;
    QList<CameraFormatInfo> formats;
};

// The camera as the content pane drives it: the system's video inputs, one opened camera, the
// capture session that feeds a video sink (and records the microphone), photos and one recorder.
// Qt Multimedia's camera formats cannot be made by hand, so tests drive a fake of this interface.
// Every part is made at most once and lives as long as the back end. GUI thread only; the signals
// arrive on the GUI thread.
class ICameraBackEnd : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ICameraBackEnd() override = default;

    virtual QList<CameraDeviceInfo> videoInputs() = 0;
    // Opens the camera on the input with that id; false when there is no such input. Once: later
    // calls change nothing and answer whether a camera is open.
    virtual bool openCamera(const QByteArray& id) = 0;
    virtual bool hasCamera() const = 0;
    virtual bool isActive() const = 0;
    // Without a camera, nothing.
    virtual void setActive(bool active) = 0;
    // `formatIndex` indexes the opened input's formats; an index out of range changes nothing.
    virtual void setFormat(int formatIndex) = 0;
    // Joins the camera, `frames` and `microphone` (may be null) in one session; made once, and
    // only while a camera is open.
    virtual void setupCaptureSession(QVideoSink* frames, QAudioInput* microphone) = 0;
    virtual bool hasCaptureSession() const = 0;
    // Each needs the capture session. The photo's and the recorder's parts are made on first use.
    virtual void capturePhoto(const QString& fileName) = 0;
    virtual void startRecording(const QUrl& location) = 0;
    virtual bool hasRecorder() const = 0;
    virtual void stopRecording() = 0;
    virtual void pauseRecording() = 0;
    virtual void resumeRecording() = 0;

signals:
    void imageSaved(int id, const QString& fileName);
    void imageError(const QString& text);
    // A QMediaRecorder::RecorderState.
    void recorderStateChanged(int state);
    void recorderDurationChanged(qint64 milliseconds);
    // A QMediaRecorder::Error.
    void recorderError(int error, const QString& text);
};
