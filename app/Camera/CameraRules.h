#pragma once

#include "ICameraBackEnd.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <map>

// The camera page's rules that need no device: which formats are offered, which resolution a saved
// value selects, how media files and the recording time are named, and which level picture shows.
namespace camera_rules {

// Width to the indexes (into the device's formats) of the NV12 formats of that width, in the
// device's order, so a saved index within one width picks the same entry again.
using FormatTable = std::map<int, QList<int>>;
FormatTable nv12FormatTable(const QList<CameraFormatInfo>& formats);

// The resolution saved while nothing is stored: wider than any camera offers, so the largest wins.
inline const QString kDefaultResolution = QStringLiteral("4096*2160");

// "W*H" split at "*": the first part is the width, the last the height; unreadable parts are 0.
QSize parseResolution(const QString& text);
QString resolutionText(const QSize& size);

// `savedWidth` when the table has it, else the table's largest width; 0 for an empty table.
int selectWidth(const FormatTable& table, int savedWidth);

// The connected accessory's model appears in the input's description; the 4K desk camera may also
// announce itself by its product family.
bool matchesCameraModel(const QString& description, const QString& model);

// "yyyy-MM-dd-hhmmsszzz" of the local time, then `extension` (".jpg", ".mp4"), inside `folder`.
QString mediaFilePath(const QString& folder, const QDateTime& localTime, const QString& extension);

// "mm:ss" with the minutes counted within the hour.
QString durationText(qint64 milliseconds);

// The microphone picture of a level 0..10 (truncated and clamped); level 0 shows frame 07.
QString micLevelIcon(double level);

} // namespace camera_rules
