// Theme files: any bytes as a palette and as a colour-set file (with and without a palette).
// Every colour set that comes out must be valid, and every palette colour too; read as the
// application reads a design-system file (set by set), every name answers what the full parse
// gives.
#include "WThemeColorSets.h"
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
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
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
    const WColorSetMap full = WThemeUtils::parseWColorSetsFromJson(object, WPalette());
    const WThemeColorSets lazy = WThemeColorSets::fromDesignText(bytes, WColorSetMap());
    for (const auto& entry : full) {
        if (lazy.lookUp(QString::fromStdString(entry.first)) != entry.second) {
            std::abort();
        }
    }
    // Besides the two transparent sets, nothing the full parse lacks.
    if (lazy.all().size() != full.size() + 2 - full.count("transparent") - full.count("#00000000")) {
        std::abort();
    }
    return 0;
}
