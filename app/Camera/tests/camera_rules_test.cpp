/*
 * Checks the camera's pure rules with plain values and no device: which formats are kept, which
 * width a saved resolution leads to, when a description fits a model, and how file names,
 * recording times and icon names are formed. The tables of rows stream the failing input into the
 * message, so a new case is just one more row.
 */
#include "CameraRules.h"

#include <QDate>
#include <QTime>

#include <gtest/gtest.h>

namespace {

using camera_rules::FormatTable;

CameraFormatInfo format(int width, int height, QVideoFrameFormat::PixelFormat pixels, float rate)
{
    return {QSize(width, height), pixels, rate};
}

TEST(CameraFormatTable, KeepsOnlyNv12FormatsByWidthInTheDevicesOrder)
{
    const auto nv12 = QVideoFrameFormat::Format_NV12;
    const auto yuyv = QVideoFrameFormat::Format_YUYV;
    const QList<CameraFormatInfo> formats = {format(1920, 1080, nv12, 30), format(1280, 720, nv12, 60),
                                             format(1920, 1080, yuyv, 60), format(1920, 1080, nv12, 15),
                                             format(3840, 2160, QVideoFrameFormat::Format_Jpeg, 30),
                                             format(1280, 720, nv12, 30)};
    const FormatTable table = camera_rules::nv12FormatTable(formats);
    // The values are positions in the device's own list: 1280 maps to entries 1 and 5, 1920 to 0
    // and 3. The YUYV entry 2 and the JPEG entry 4 drop out without renumbering the others.
    EXPECT_EQ(table, (FormatTable{{1280, {1, 5}}, {1920, {0, 3}}}));
    EXPECT_TRUE(camera_rules::nv12FormatTable({format(1920, 1080, yuyv, 30)}).empty());
}

TEST(CameraSavedResolution, SelectsTheSavedWidthOrElseTheLargest)
{
    const FormatTable table{{640, {0}}, {1280, {1}}, {1920, {2}}};
    struct Row {
        QString saved;
        int width;
    } rows[] = {{QStringLiteral("1280*720"), 1280},
                {camera_rules::kDefaultResolution, 1920}, // nothing stored: no 4096 here
                {QStringLiteral("800*600"), 1920},
                {QStringLiteral("garbage"), 1920},
                {QStringLiteral("640*480*extra"), 640}};
    for (const Row& row : rows) {
        // Only the width takes part in the choice. 800 is not in the table, so the largest width
        // wins, not a neighbour such as 640 or 1280.
        EXPECT_EQ(camera_rules::selectWidth(table, camera_rules::parseResolution(row.saved).width()), row.width)
            << row.saved.toStdString();
    }
    EXPECT_EQ(camera_rules::selectWidth({{4096, {0}}, {1920, {1}}}, 4096), 4096);
    // An empty table gives 0, which cannot be mistaken for a real width.
    EXPECT_EQ(camera_rules::selectWidth({}, 4096), 0);
    EXPECT_EQ(camera_rules::parseResolution(QStringLiteral("4096*2160")), QSize(4096, 2160));
    // The width is the first part and the height the last, so the 480 in the middle is dropped.
    EXPECT_EQ(camera_rules::parseResolution(QStringLiteral("640*480*360")), QSize(640, 360));
    EXPECT_EQ(camera_rules::resolutionText(QSize(1280, 720)), QStringLiteral("1280*720"));
}

TEST(CameraModelMatch, FindsTheModelInTheDescriptionAndTheFourKAlias)
{
    // The alias belongs to the 4K model alone: the same description does not match the HD one. An
    // empty model matches nothing, though a plain substring search would find it in any text.
    struct Row {
        const char* description;
        const char* model;
        bool matches;
    } rows[] = {{"Varen Vistora 4K (usb-0000:00:14.0-1)", "Varen Vistora 4K", true},
                {"Varen Halvo Vistora", "Varen Vistora 4K", true},
                {"Varen Halvo Vistora: USB Audio", "Varen Vistora 4K", true},
                {"Varen Halvo Vistora", "Varen Vistora HD", false},
                {"varen vistora 4k", "Varen Vistora 4K", false}, // case counts
                {"Integrated Webcam", "Varen Vistora 4K", false},
                {"Integrated Webcam", "", false}};
    for (const Row& row : rows) {
        EXPECT_EQ(camera_rules::matchesCameraModel(QString::fromLatin1(row.description), QString::fromLatin1(row.model)),
                  row.matches)
            << row.description << " / " << row.model;
    }
}

TEST(CameraMediaFiles, NameFilesByLocalTimeInsideTheFolder)
{
    // The milliseconds are padded to three digits, so 05:06:07 and 89 ms become 050607089. A slash
    // at the end of the folder must not be doubled.
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    EXPECT_EQ(camera_rules::mediaFilePath(QStringLiteral("/home/u/Media"), when, QStringLiteral(".jpg")),
              QStringLiteral("/home/u/Media/2026-03-04-050607089.jpg"));
    EXPECT_EQ(camera_rules::mediaFilePath(QStringLiteral("/home/u/Media/"), when, QStringLiteral(".mp4")),
              QStringLiteral("/home/u/Media/2026-03-04-050607089.mp4"));
}

TEST(CameraRecordingTime, ShowsMinutesWithinTheHourAndSeconds)
{
    // Whole hours are dropped: 3'723'000 ms is 1 h 2 min 3 s and shows 02:03. Negative times show
    // zero.
    struct Row {
        qint64 ms;
        const char* text;
    } rows[] = {{0, "00:00"},        {999, "00:00"},        {61'000, "01:01"},  {3'599'999, "59:59"},
                {3'600'000, "00:00"}, {3'723'000, "02:03"}, {-5, "00:00"}};
    for (const Row& row : rows) {
        EXPECT_EQ(camera_rules::durationText(row.ms), QString::fromLatin1(row.text)) << row.ms;
    }
}

TEST(CameraMicLevelIcon, ShowsTheFrameOfTheTruncatedClampedLevel)
{
    // Levels below 1 share frame 07. From there the fraction is cut, so 4.9 gives 04, and 12 is
    // held at 10.
    struct Row {
        double level;
        const char* frame;
    } rows[] = {{0, "07"}, {0.99, "07"}, {-3, "07"}, {1, "01"}, {4.9, "04"}, {5.0, "05"}, {10, "10"}, {12, "10"}};
    for (const Row& row : rows) {
        EXPECT_EQ(camera_rules::micLevelIcon(row.level),
                  QStringLiteral("qrc:/Resources/animation_microphone_on_f%1.svg").arg(QLatin1String(row.frame)))
            << row.level;
    }
}

} // namespace
