/*
 * Measures the peak of each audio buffer written to it and signals it as a level, storing none of
 * the audio. Quiet buffers are counted and mostly held back, while a louder one is reported at
 * once and restarts the count.
 */
#include "AccCameraMicIO.h"

#include <algorithm>

namespace {

constexpr double kQuietPeak = 0.01;
// A quiet buffer after this many quiet ones reports the level anyway.
constexpr int kQuietBuffersBeforeReport = 10000;

int sampleSize(QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        return 1;
    case QAudioFormat::Int16:
        return 2;
    case QAudioFormat::Int32:
    case QAudioFormat::Float:
        return 4;
    default:
        return 0;
    }
}

} // namespace

AccCameraMicIO::AccCameraMicIO(const QAudioFormat& format, QObject* parent) : QIODevice(parent), mFormat(format) {}

qint64 AccCameraMicIO::readData(char*, qint64)
{
    return 0;
}

qint64 AccCameraMicIO::writeData(const char* data, qint64 length)
{
    const int bytesPerSample = sampleSize(mFormat.sampleFormat());
    const int channels = mFormat.channelCount();
    if (bytesPerSample == 0 || channels <= 0 || length <= 0) {
        // Claims the whole length even without measuring, so the writer does not see a short
        // write.
        return std::max<qint64>(length, 0);
    }
    // Whole frames only: 10 bytes of 16-bit stereo hold 2 frames, so 4 samples are read and the
    // last 2 bytes are left out.
    const qint64 samples = length / (bytesPerSample * channels) * channels;
    double peak = 0;
    for (qint64 i = 0; i < samples; ++i) {
        peak = std::max(peak, static_cast<double>(mFormat.normalizedSampleValue(data + i * bytesPerSample)));
    }
    mLastPeak = peak;
    // The count rises only for quiet buffers, since a loud one ends the test early. Counts 0 to
    // 9999 return here; the next quiet buffer is reported.
    if (peak < kQuietPeak && mQuietBuffers++ != kQuietBuffersBeforeReport) {
        return length;
    }
    mQuietBuffers = 0;
    emit levelChanged(peak * 10);
    return length;
}
