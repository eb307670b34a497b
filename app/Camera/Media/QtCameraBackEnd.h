/*
 * Declares the Qt Multimedia form of ICameraBackEnd. One object holds at most one camera, capture
 * session, image capture and recorder, and these pointers start null. An input is opened by its id
 * first; while none is open, the session, photo and recording calls leave hasCaptureSession and
 * hasRecorder false.
 */
#pragma once

#include "ICameraBackEnd.h"

#include <QCameraDevice>
#include <QPointer>

class QCamera;
class QImageCapture;
class QMediaCaptureSession;
class QMediaRecorder;

// The camera over Qt Multimedia (GStreamer on Linux: V4L2 inputs, PulseAudio microphones).
// Recordings are written as MPEG-4 files.
class QtCameraBackEnd : public ICameraBackEnd {
    Q_OBJECT

public:
    explicit QtCameraBackEnd(QObject* parent = nullptr);
    ~QtCameraBackEnd() override;

    QList<CameraDeviceInfo> videoInputs() override;
    bool openCamera(const QByteArray& id) override;
    bool hasCamera() const override;
    bool isActive() const override;
    void setActive(bool active) override;
    void setFormat(int formatIndex) override;
    void setupCaptureSession(QVideoSink* frames, QAudioInput* microphone) override;
    bool hasCaptureSession() const override;
    void capturePhoto(const QString& fileName) override;
    void startRecording(const QUrl& location) override;
    bool hasRecorder() const override;
    void stopRecording() override;
    void pauseRecording() override;
    void resumeRecording() override;

private:
    // Held by value, so its full header is included above; the pointers below need only forward
    // declarations.
    QCameraDevice mDevice;
    QCamera* mCamera = nullptr;
    QMediaCaptureSession* mSession = nullptr;
    QImageCapture* mImageCapture = nullptr;
    QMediaRecorder* mRecorder = nullptr;
};
