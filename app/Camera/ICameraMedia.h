#pragma once

#include <QObject>
#include <QString>

#include <memory>

class ICameraBackEnd;

// The part of the camera page that needs Qt Multimedia: the system's camera back end, the camera's
// microphone (volume, mute and its level) and the preview's frames on their way to the view, which
// it mirrors on request. It lives in the camera module (CameraModule.h), so the program maps Qt
// Multimedia only once a camera page is opened. GUI thread only; the signals arrive on the GUI
// thread.
class ICameraMedia : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ICameraMedia() override = default;

    // Qt Multimedia's back end (the system's cameras).
    virtual std::unique_ptr<ICameraBackEnd> makeBackEnd() = 0;

    // Whether the system has a microphone whose description names `model` (as camera inputs are
    // matched).
    virtual bool hasMicrophoneFor(const QString& model) const = 0;
    // Opens the first such microphone with that volume (0..100) and mute state, and reports its
    // level while it is not muted. Once: later calls change nothing. False without one.
    virtual bool openMicrophone(const QString& model, int volume, bool muted) = 0;
    virtual bool hasMicrophone() const = 0;
    virtual void setMicrophoneVolume(int volume) = 0;
    // A muted microphone's level is no longer read, and reported once as 0.
    virtual void setMicrophoneMuted(bool muted) = 0;

    // Joins `backEnd`'s camera, the preview's frames and the microphone in one capture session.
    virtual void setupCaptureSession(ICameraBackEnd& backEnd) = 0;
    // The view's video sink (a QVideoSink; anything else is ignored), not owned; frames go there
    // mirrored or as they come.
    virtual void setOutputVideoSink(QObject* sink) = 0;
    virtual void setMirrored(bool mirrored) = 0;

    // "QMediaRecorder::<name of error>".
    virtual QString recorderErrorName(int error) const = 0;

    // Stops reading the microphone.
    virtual void stop() = 0;

signals:
    // 0..10.
    void microphoneLevelChanged(double level);
};
