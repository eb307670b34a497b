/*
 * Turns camera formats, saved settings and accessory names into the values the camera page works
 * with. The functions keep no state: nv12FormatTable() groups format indexes by width, and
 * selectWidth() picks a key of that table, usually for a width read by parseResolution().
 */
#include "CameraRules.h"

#include <QDir>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace camera_rules {

FormatTable nv12FormatTable(const QList<CameraFormatInfo>& formats)
{
    FormatTable table;
    for (int i = 0; i < formats.size(); ++i) {
        if (formats.at(i).pixelFormat == QVideoFrameFormat::Format_NV12) {
            table[formats.at(i).resolution.width()].append(i);
        }
    }
    return table;
}

QSize parseResolution(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('*'));
    // Without a "*" there is one part, which serves as both width and height: "1080" gives 1080 by
    // 1080.
    return {parts.first().toInt(), parts.last().toInt()};
}

QString resolutionText(const QSize& size)
{
    return QString::number(size.width()) + QLatin1Char('*') + QString::number(size.height());
}

int selectWidth(const FormatTable& table, int savedWidth)
{
    if (table.empty()) {
        return 0;
    }
    if (table.count(savedWidth) != 0) {
        return savedWidth;
    }
    // The map is sorted by width, so the last key is the largest: a saved 4096 against 1280 and
    // 1920 gives 1920.
    return table.rbegin()->first;
}

bool matchesCameraModel(const QString& description, const QString& model)
{
    if (!model.isEmpty() && description.contains(model)) {
        return true;
    }
    return description.contains(QLatin1String("Varen Halvo Vistora")) && model == QLatin1String("Varen Vistora 4K");
}

QString mediaFilePath(const QString& folder, const QDateTime& localTime, const QString& extension)
{
    return QDir(folder).filePath(localTime.toString(QStringLiteral("yyyy-MM-dd-hhmmsszzz")) + extension);
}

QString durationText(qint64 milliseconds)
{
    // Negative durations count as 0. 3725000 ms is 3725 s, or 62 min 5 s, shown as "02:05".
    const qint64 seconds = std::max<qint64>(milliseconds, 0) / 1000;
    return QStringLiteral("%1:%2")
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString micLevelIcon(double level)
{
    // NaN is caught first, as clamp would let it through and converting it to int is undefined.
    const int index = std::isnan(level) ? 0 : static_cast<int>(std::clamp(level, 0.0, 10.0));
    const int frame = index == 0 ? 7 : index;
    return QStringLiteral("qrc:/Resources/animation_microphone_on_f%1.svg").arg(frame, 2, 10, QLatin1Char('0'));
}

} // namespace camera_rules
