#pragma once

#include <QAudioFormat>
#include <QIODevice>

// The write side of the camera microphone's audio source: takes every buffer and reports its peak
// as a level 0..10. While the microphone is quiet it reports only once in 10001 buffers, so a silent
// microphone does not flood the GUI thread. Written on whichever thread the source delivers on.
class AccCameraMicIO : public QIODevice {
    Q_OBJECT

public:
    explicit AccCameraMicIO(const QAudioFormat& format, QObject* parent = nullptr);

    double lastLevel() const { return mLastPeak; }

signals:
    void levelChanged(double level);

protected:
    qint64 readData(char* data, qint64 maxLength) override;
    // Consumes every byte. A sample format without a known size is consumed without a level.
    qint64 writeData(const char* data, qint64 length) override;

private:
    const QAudioFormat mFormat;
    double mLastPeak = 0;
    int mQuietBuffers = 0;
};
