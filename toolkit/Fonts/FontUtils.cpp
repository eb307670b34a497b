/*
 * Maps each supported family value to a list of font names and builds the other helpers on these
 * lists: making a font of a given size, recognising a monospace font and wrapping text in HTML. A
 * separate helper converts pixel sizes to points.
 */
#include "FontUtils.h"

namespace FontUtils {

const QStringList& families(SupportedFontFamily family)
{
    // Built once on the first call and kept until the program ends, so the returned references
    // stay valid.
    static const QStringList brandSans = {QStringLiteral("VarenSansTT")};
    static const QStringList monospace = {QStringLiteral("Consolas"), QStringLiteral("Courier New"),
                                          QStringLiteral("monospace")};
    static const QStringList segoeWithEmoji = {QStringLiteral("Segoe UI"), QStringLiteral("Segoe UI Emoji")};
    static const QStringList segoeEmoji = {QStringLiteral("Segoe UI Emoji")};
    static const QStringList segoe = {QStringLiteral("Segoe UI")};
    static const QStringList ebrima = {QStringLiteral("Ebrima")};
    switch (family) {
    case SupportedFontFamily::BrandSans:
        return brandSans;
    case SupportedFontFamily::Monospace:
        return monospace;
    case SupportedFontFamily::SegoeUIWithEmoji:
        return segoeWithEmoji;
    case SupportedFontFamily::SegoeUIEmoji:
        return segoeEmoji;
    case SupportedFontFamily::SegoeUI:
        return segoe;
    case SupportedFontFamily::Ebrima:
        return ebrima;
    }
    // Reached only by a number cast to the enumeration that matches no enumerator.
    return segoe;
}

QFontMetrics fontMetrics(WFont::Token token)
{
    return QFontMetrics(WFont(token, false));
}

WFont getFontByPixelSize(int pixelSize, SupportedFontFamily family)
{
    WFont font;
    font.setFamilies(families(family));
    font.setPixelSize(pixelSize);
    return font;
}

bool isMonospaceFont(const WFont& font)
{
    const QStringList& monospace = families(SupportedFontFamily::Monospace);
    // Either the first family is one of the listed names, in exact case ("Consolas" but not
    // "consolas"), or the whole list is the same.
    return monospace.contains(font.family(), Qt::CaseSensitive) || font.families() == monospace;
}

double pixelSizeToPointSize(int pixels)
{
    // 96 pixels make 72 points: 16 gives 12.0 and 15 gives 11.25, with the fraction kept.
    return pixels * 0.75;
}

QString toHtml(const QString& text, SupportedFontFamily family, bool wrap)
{
    if (text.isEmpty()) {
        return QString();
    }
    const QString format =
        wrap ? QStringLiteral("<html><head/><body><p style=\"font-family: %1;\">%2</p></body></html>")
             : QStringLiteral("<html><head/><body><p style=\"font-family: %1;white-space: pre\">%2</p></body></html>");
    // Escaping makes markup in the text show literally, "<b>" as "&lt;b&gt;". Filling both places
    // in one call keeps a "%1" in the text untouched.
    return format.arg(families(family).join(QLatin1Char(',')), text.toHtmlEscaped());
}

} // namespace FontUtils
