#pragma once

#include "FaceloomExport.h"
#include "WFont.h"

#include <QFontMetrics>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace FontUtils {

enum class SupportedFontFamily : uint8_t {
    BrandSans = 0,
    Monospace = 1,
    SegoeUIWithEmoji = 2,
    SegoeUIEmoji = 3,
    SegoeUI = 4,
    Ebrima = 5,
};

// The family list of a value; an unknown value gives the list of SegoeUI.
FACELOOM_EXPORT const QStringList& families(SupportedFontFamily family);

FACELOOM_EXPORT QFontMetrics fontMetrics(WFont::Token token);
FACELOOM_EXPORT WFont getFontByPixelSize(int pixelSize, SupportedFontFamily family);
FACELOOM_EXPORT bool isMonospaceFont(const WFont& font);
FACELOOM_EXPORT double pixelSizeToPointSize(int pixels);
// Plain text as an HTML paragraph in the family list; `wrap` false keeps white space as written.
FACELOOM_EXPORT QString toHtml(const QString& text, SupportedFontFamily family, bool wrap);

} // namespace FontUtils
