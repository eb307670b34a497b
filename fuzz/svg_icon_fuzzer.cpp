// Icon files come from the resource bundle, but the scan that recolours them splices text into
// the file: for any bytes it accepts, the recoloured text must still be well-formed XML with the
// same root, and the scan must never accept what the XML reader rejects.
#include "SvgIcon.h"

#include <QByteArray>
#include <QColor>
#include <QXmlStreamReader>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool wellFormedSvg(const QByteArray& bytes)
{
    QXmlStreamReader reader(bytes);
    bool sawRoot = false;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && !sawRoot) {
            if (reader.name() != QLatin1String("svg")) {
                return false;
            }
            sawRoot = true;
        }
    }
    return sawRoot && !reader.hasError();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto icon = SvgIcon::parse(bytes);
    if (!icon) {
        return 0;
    }
    for (const QColor& colour : {QColor(255, 0, 0), QColor(0, 0, 255, 128), QColor()}) {
        if (!wellFormedSvg(icon->recoloured(colour))) {
            std::abort();
        }
    }
    return 0;
}
