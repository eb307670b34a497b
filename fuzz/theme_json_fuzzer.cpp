// Theme files: any bytes as a palette and as a colour-set file (with and without a palette).
// Every colour set that comes out must be valid, and every palette colour too.
#include "WThemeUtils.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    (void)quiet;
    const QJsonObject object =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))).object();
    const WPalette palette = WThemeUtils::parseWColorsFromJson(object);
    for (const auto& entry : palette) {
        if (!entry.second.isValid()) {
            std::abort();
        }
    }
    for (const WPalette& used : {WPalette(), palette}) {
        for (const auto& entry : WThemeUtils::parseWColorSetsFromJson(object, used)) {
            if (!entry.second.isValid() || entry.second.name.toStdString() != entry.first) {
                std::abort();
            }
        }
    }
    return 0;
}
