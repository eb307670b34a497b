#pragma once

// A camera back end for tests: the inputs and formats a test lists, a camera that records what it
// was told (activity, formats, photos, recordings) and frames made on demand as NV12 pictures, the
// pixel format the desk cameras deliver. The real recorder moves through its states on its own
// pipeline's time; here they change at once, and duration and errors come when a test says.

#include "ICameraBackEnd.h"

#include <QAudioInput>
#include <QList>
#include <QMediaRecorder>
#include <QPointer>
#include <QStringList>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cstring>

namespace testing_support {

class FakeCameraBackEnd : public ICameraBackEnd {
public:
    explicit FakeCameraBackEnd(QList<CameraDeviceInfo> inputs = {}, QObject* parent = nullptr)
        : ICameraBackEnd(parent), mInputs(std::move(inputs))
    {
    }

    QList<CameraDeviceInfo> videoInputs() override { return mInputs; }
    bool openCamera(const QByteArray& id) override
    {
        if (!mOpened.isEmpty()) {
            return true;
        }
        for (const CameraDeviceInfo& input : mInputs) {
            if (input.id == id) {
                mOpened = id;
                mOpenCalls++;
                return true;
            }
        }
        return false;
    }
    bool hasCamera() const override { return !mOpened.isEmpty(); }
    bool isActive() const override { return mActive; }
    void setActive(bool active) override
    {
        if (!hasCamera()) {
            return;
        }
        activity.append(active);
        mActive = active;
    }
    void setFormat(int formatIndex) override
    {
        const CameraDeviceInfo* input = opened();
        if (input == nullptr || formatIndex < 0 || formatIndex >= input->formats.size()) {
            return;
        }
        // Whether the camera ran while its format changed.
        formatsSet.append({formatIndex, mActive});
        mFormatIndex = formatIndex;
    }
    void setupCaptureSession(QVideoSink* frames, QAudioInput* microphone) override
    {
        if (!hasCamera()) {
            return;
        }
        mSession = true;
        mSink = frames;
        mMicrophone = microphone;
    }
    bool hasCaptureSession() const override { return mSession; }
    void capturePhoto(const QString& fileName) override
    {
        if (!mSession) {
            return;
        }
        photos.append(fileName);
        emit imageSaved(photos.size(), fileName);
    }
    void startRecording(const QUrl& location) override
    {
        if (!mSession) {
            return;
        }
        mRecorder = true;
        recordings.append(location);
        setState(QMediaRecorder::RecordingState);
    }
    bool hasRecorder() const override { return mRecorder; }
    void stopRecording() override
    {
        if (mRecorder) {
            setState(QMediaRecorder::StoppedState);
        }
    }
    void pauseRecording() override
    {
        if (mRecorder && mState == QMediaRecorder::RecordingState) {
            setState(QMediaRecorder::PausedState);
        }
    }
    void resumeRecording() override
    {
        if (mRecorder && mState == QMediaRecorder::PausedState) {
            setState(QMediaRecorder::RecordingState);
        }
    }

    // What the recorder reports while it runs.
    void reportDuration(qint64 milliseconds) { emit recorderDurationChanged(milliseconds); }
    void failRecording(QMediaRecorder::Error error, const QString& text)
    {
        emit recorderError(error, text);
        setState(QMediaRecorder::StoppedState);
    }

    // An NV12 picture of colour bars at the chosen format's size (64 by 36 before one is chosen),
    // handed to the session's sink while the camera runs. Returns the frame made.
    QVideoFrame deliverFrame()
    {
        QSize size(64, 36);
        if (const CameraDeviceInfo* input = opened(); input != nullptr && mFormatIndex >= 0) {
            size = input->formats.at(mFormatIndex).resolution;
        }
        QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_NV12));
        if (frame.map(QVideoFrame::WriteOnly)) {
            for (int y = 0; y < size.height(); ++y) {
                uchar* line = frame.bits(0) + y * frame.bytesPerLine(0);
                for (int x = 0; x < size.width(); ++x) {
                    line[x] = static_cast<uchar>(60 + 160 * x / std::max(1, size.width()));
                }
            }
            for (int y = 0; y < size.height() / 2; ++y) {
                uchar* line = frame.bits(1) + y * frame.bytesPerLine(1);
                for (int x = 0; x < size.width() / 2; ++x) {
                    const int bar = 8 * x / std::max(1, size.width() / 2);
                    line[2 * x] = static_cast<uchar>(bar * 32);          // U
                    line[2 * x + 1] = static_cast<uchar>(255 - bar * 32); // V
                }
            }
            frame.unmap();
        }
        if (mSink && mActive) {
            mSink->setVideoFrame(frame);
        }
        return frame;
    }

    QByteArray openedId() const { return mOpened; }
    int openCalls() const { return mOpenCalls; }
    int formatIndex() const { return mFormatIndex; }
    QVideoSink* sink() const { return mSink; }
    QAudioInput* microphone() const { return mMicrophone; }
    QMediaRecorder::RecorderState state() const { return mState; }

    struct FormatChange {
        int index;
        bool whileActive;
        bool operator==(const FormatChange&) const = default;
    };
    QList<bool> activity;
    QList<FormatChange> formatsSet;
    QStringList photos;
    QList<QUrl> recordings;

private:
    const CameraDeviceInfo* opened() const
    {
        for (const CameraDeviceInfo& input : mInputs) {
            if (!mOpened.isEmpty() && input.id == mOpened) {
                return &input;
            }
        }
        return nullptr;
    }
    void setState(QMediaRecorder::RecorderState state)
    {
        if (state == mState) {
            return;
        }
        mState = state;
        emit recorderStateChanged(state);
    }

    QList<CameraDeviceInfo> mInputs;
    QByteArray mOpened;
    int mOpenCalls = 0;
    bool mActive = false;
    int mFormatIndex = -1;
    bool mSession = false;
    QPointer<QVideoSink> mSink;
    QAudioInput* mMicrophone = nullptr;
    bool mRecorder = false;
    QMediaRecorder::RecorderState mState = QMediaRecorder::StoppedState;
};

} // namespace testing_support
