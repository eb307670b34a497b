#pragma once

#include "ICameraMedia.h"

#include <QPointer>

#include <memory>

class AccCameraMicIO;
class QAudioInput;
class QAudioSource;
class QVideoFrame;
class QVideoSink;

// ICameraMedia over Qt Multimedia: the microphone is a QAudioInput for the capture session beside a
// QAudioSource whose buffers AccCameraMicIO reads for the level; the session's frames reach a sink
// of its own and are handed on to the view's.
class CameraMedia : public ICameraMedia {
    Q_OBJECT

public:
    explicit CameraMedia(QObject* parent = nullptr);
    ~CameraMedia() override;

    std::unique_ptr<ICameraBackEnd> makeBackEnd() override;
    bool hasMicrophoneFor(const QString& model) const override;
    bool openMicrophone(const QString& model, int volume, bool muted) override;
    bool hasMicrophone() const override { return mAudioInput != nullptr; }
    void setMicrophoneVolume(int volume) override;
    void setMicrophoneMuted(bool muted) override;
    void setupCaptureSession(ICameraBackEnd& backEnd) override;
    void setOutputVideoSink(QObject* sink) override;
    void setMirrored(bool mirrored) override { mMirrored = mirrored; }
    QString recorderErrorName(int error) const override;
    void stop() override;

private:
    void updateLevelMonitor();
    void forwardFrame(const QVideoFrame& frame);

    // Children of this object.
    QAudioInput* mAudioInput = nullptr;
    QAudioSource* mAudioSource = nullptr;
    QVideoSink* mInternalVideoSink = nullptr;
    std::shared_ptr<AccCameraMicIO> mLevelSink;
    QPointer<QVideoSink> mOutputVideoSink;
    bool mMuted = false;
    bool mMirrored = false;
};
