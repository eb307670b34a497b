/*
 * Feeds encoded audio buffers to AccCameraMicIO as an audio source would and watches levelChanged.
 * A parameterised test checks the level and its icon for one buffer in each sample format, another
 * test follows the count of quiet buffers over many writes, and the last uses formats with no
 * usable frame size. In each test the sink is opened first, because QIODevice refuses writes to a
 * closed device.
 */
#include "AccCameraMicIO.h"
#include "CameraRules.h"

#include <QByteArray>
#include <QSignalSpy>

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Two channels by default, so the encoded samples are taken in pairs, one pair to a frame.
QAudioFormat audioFormat(QAudioFormat::SampleFormat sampleFormat, int channels = 2)
{
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(channels);
    format.setSampleFormat(sampleFormat);
    return format;
}

// Samples given as -1..1 (below 1), encoded the way the source delivers them.
QByteArray encode(QAudioFormat::SampleFormat sampleFormat, const std::vector<double>& values)
{
    QByteArray bytes;
    for (const double value : values) {
        switch (sampleFormat) {
        case QAudioFormat::UInt8: {
            // Silence lies at 127 here: 0.5 gives 190.5, which rounds to 191.
            const auto sample = static_cast<quint8>(std::lround(127 + value * 127));
            bytes.append(reinterpret_cast<const char*>(&sample), sizeof sample);
            break;
        }
        case QAudioFormat::Int16: {
            // 0.5 becomes 16384. A value of 1 would give 32768, one more than qint16 can hold,
            // hence the limit below 1.
            const auto sample = static_cast<qint16>(value * 32768);
            bytes.append(reinterpret_cast<const char*>(&sample), sizeof sample);
            break;
        }
        case QAudioFormat::Int32: {
            const auto sample = static_cast<qint32>(value * 2147483648.0);
            bytes.append(reinterpret_cast<const char*>(&sample), sizeof sample);
            break;
        }
        // Unknown lands here as well as Float, so the unknownFormat row still sends real bytes.
        default: {
            const auto sample = static_cast<float>(value);
            bytes.append(reinterpret_cast<const char*>(&sample), sizeof sample);
            break;
        }
        }
    }
    return bytes;
}

struct LevelCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    QAudioFormat::SampleFormat sampleFormat;
    std::vector<double> samples;
    // -1 when no level is to be reported.
    double level;
    // Left empty in rows with level -1, where the test returns before comparing it.
    const char* icon;
};

class MicLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(MicLevel, ReportsThePeakOfEachBufferTimesTen)
{
    const LevelCase& row = GetParam();
    AccCameraMicIO sink(audioFormat(row.sampleFormat));
    ASSERT_TRUE(sink.open(QIODevice::WriteOnly));
    QSignalSpy levels(&sink, &AccCameraMicIO::levelChanged);

    const QByteArray buffer = encode(row.sampleFormat, row.samples);
    // The whole buffer counts as written even when a partial frame or an unknown format leaves
    // bytes unused.
    EXPECT_EQ(sink.write(buffer), buffer.size());

    if (row.level < 0) {
        EXPECT_EQ(levels.count(), 0);
        return;
    }
    ASSERT_EQ(levels.count(), 1);
    const double level = levels.at(0).at(0).toDouble();
    // Eight bits cannot say 0.5 exactly.
    EXPECT_NEAR(level, row.level, 0.05);
    // Stricter than the tolerance above: a level of 4.96 would pass there but be cut to frame 04
    // here.
    EXPECT_EQ(camera_rules::micLevelIcon(level), QString::fromLatin1(row.icon));
}

const char* const kFrame05 = "qrc:/Resources/animation_microphone_on_f05.svg";
const char* const kFrame02 = "qrc:/Resources/animation_microphone_on_f02.svg";

// In s16PartialFrameIgnored three samples make one and a half frames; if the lone 0.9 were read,
// the level would be 9 and not 2.5. In s16Quiet the peak of 0.005 is above zero, yet too low to be
// reported at once.
INSTANTIATE_TEST_SUITE_P(
    Formats, MicLevel,
    testing::Values(LevelCase{"u8", QAudioFormat::UInt8, {0.1, 0.5, -0.2, 0.0}, 5.0, kFrame05},
                    LevelCase{"s16", QAudioFormat::Int16, {0.1, 0.5, -0.2, 0.0}, 5.0, kFrame05},
                    LevelCase{"s32", QAudioFormat::Int32, {0.1, 0.5, -0.2, 0.0}, 5.0, kFrame05},
                    LevelCase{"float", QAudioFormat::Float, {0.1, 0.5, -0.2, 0.0}, 5.0, kFrame05},
                    // A loud negative swing is not a peak: only values above zero count.
                    LevelCase{"s16NegativeNeverRaises", QAudioFormat::Int16, {-1.0, 0.25, -0.9, 0.0}, 2.5, kFrame02},
                    LevelCase{"floatNegativeNeverRaises", QAudioFormat::Float, {-1.0, 0.25, -0.9, 0.0}, 2.5,
                              kFrame02},
                    // One sample short of a whole frame: the partial frame is not looked at.
                    LevelCase{"s16PartialFrameIgnored", QAudioFormat::Int16, {0.25, 0.25, 0.9}, 2.5, kFrame02},
                    // A first quiet buffer reports nothing.
                    LevelCase{"s16Quiet", QAudioFormat::Int16, {0.001, -0.5, 0.0, 0.005}, -1, ""},
                    LevelCase{"unknownFormat", QAudioFormat::Unknown, {0.5, 0.5, 0.5, 0.5}, -1, ""}),
    [](const testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

TEST(MicLevelQuiet, ReportsOnlyTheBufferAfterTenThousandQuietOnesAndCountsAgain)
{
    AccCameraMicIO sink(audioFormat(QAudioFormat::Int16));
    ASSERT_TRUE(sink.open(QIODevice::WriteOnly));
    QSignalSpy levels(&sink, &AccCameraMicIO::levelChanged);
    // 0.005 is stored as 163 of 32768, which gives a level of about 0.0497.
    const QByteArray quiet = encode(QAudioFormat::Int16, {0.005, 0.0});
    const QByteArray loud = encode(QAudioFormat::Int16, {0.5, 0.0});

    for (int i = 0; i < 10000; ++i) {
        sink.write(quiet);
    }
    EXPECT_EQ(levels.count(), 0);
    sink.write(quiet);
    ASSERT_EQ(levels.count(), 1);
    EXPECT_NEAR(levels.at(0).at(0).toDouble(), 0.05, 0.001);

    // The count starts again after the report, and a loud buffer resets it too.
    for (int i = 0; i < 5000; ++i) {
        sink.write(quiet);
    }
    // This is the second report. Without a reset here the 5000 quiet buffers before it would still
    // count, and the third report would come during the next loop instead of after it.
    sink.write(loud);
    for (int i = 0; i < 10000; ++i) {
        sink.write(quiet);
    }
    EXPECT_EQ(levels.count(), 2);
    sink.write(quiet);
    EXPECT_EQ(levels.count(), 3);
}

TEST(MicLevelFormats, ConsumesEverythingWithoutLevelWhenNoSampleSizeOrChannelIsKnown)
{
    // The default format knows neither sample size nor channels; the other knows the sample size
    // but has no channels. Both give a frame of zero bytes.
    for (const QAudioFormat& format : {QAudioFormat(), audioFormat(QAudioFormat::Int16, 0)}) {
        AccCameraMicIO sink(format);
        ASSERT_TRUE(sink.open(QIODevice::WriteOnly));
        QSignalSpy levels(&sink, &AccCameraMicIO::levelChanged);
        // Read as Int16 these bytes would be about 0.5, so the missing level is not due to quiet
        // input.
        const QByteArray buffer(64, '\x40');
        EXPECT_EQ(sink.write(buffer), buffer.size());
        EXPECT_EQ(levels.count(), 0);
        EXPECT_EQ(sink.lastLevel(), 0.0);
    }
}

} // namespace
