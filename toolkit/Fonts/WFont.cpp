/*
 * Builds fonts from text-style tokens by looking up a fixed table and applying the application's
 * scale factor. The factor comes from a function shared by the whole process, which is called once
 * as each token font is constructed. A font that already exists therefore does not follow a later
 * change and has to be built again.
 */
#include "WFont.h"

#include <QDebug>

#include <array>
#include <cmath>
#include <utility>

namespace {

std::function<float()>& scaleSource()
{
    // A function-local static is ready on first use, even when that comes from another static's
    // initialiser.
    static std::function<float()> source;
    return source;
}

// Indexed by the token's number, so the rows must stay in the order of WFont::Token: 21 rows for
// values 0 to 20. A new token needs its row at the same position and a larger array size.
constexpr std::array<WFont::Style, 21> kStyles = {{
    {16, 400, false}, // Default
    {20, 600, false}, // Title
    {16, 700, false}, // Header
    {16, 600, false}, // SubheaderPrimary
    {14, 600, false}, // SubheaderSecondary
    {16, 400, false}, // BodyPrimary
    {14, 400, false}, // BodySecondary
    {12, 600, false}, // BodyTertiary
    {26, 600, false}, // BannerPrimary
    {26, 400, false}, // BannerSecondary
    {26, 700, false}, // BannerTertiary
    {16, 700, false}, // HighlightPrimary
    {14, 700, false}, // HighlightSecondary
    {12, 700, false}, // HighlightTertiary
    {16, 400, true},  // HyperlinkPrimary
    {14, 400, true},  // HyperlinkSecondary
    {14, 600, false}, // TagLabelPrimary
    {12, 600, false}, // TagLabelSecondary
    {16, 400, false}, // CodeBlocks
    {12, 400, false}, // RadioButtonLabelSecondary
    {40, 600, false}, // Display
}};

const QList<QString> kFallbackChain = {QStringLiteral("Segoe UI"), QStringLiteral("Segoe UI Emoji"),
                                       QStringLiteral("Ebrima"), QStringLiteral("Myanmar Text"),
                                       QStringLiteral("Nirmala UI")};
// Inside a toolkit application the emoji family is left out of the chain.
const QList<QString> kApplicationChain = {QStringLiteral("Segoe UI"), QStringLiteral("Ebrima"),
                                          QStringLiteral("Myanmar Text"), QStringLiteral("Nirmala UI")};
const QList<QString> kPlainChain = {QStringLiteral("Segoe UI"), QStringLiteral("Segoe UI Emoji")};

} // namespace

WFont::WFont(const QList<QString>& families, int pointSize, int weight)
{
    if (pointSize > 0) {
        setPointSize(pointSize);
    }
    if (weight >= 0) {
        setWeight(static_cast<QFont::Weight>(weight));
    }
    setFamilies(families);
}

WFont::WFont(const QString& family, int pointSize, int weight)
    : QFont(family, pointSize, weight, false)
{
}

WFont::Style WFont::styleOf(Token token)
{
    // Compared as a signed int, so that negative numbers are caught as well as those past the end.
    const auto index = static_cast<int>(token);
    if (index < 0 || index >= static_cast<int>(kStyles.size())) {
        qWarning("Invalid font token! This should never happen!");
        return kStyles[Default];
    }
    return kStyles[static_cast<size_t>(index)];
}

void WFont::setScaleSource(std::function<float()> source)
{
    scaleSource() = std::move(source);
}

WFont::WFont(Token token, bool withFallbackFamilies)
{
    const Style style = styleOf(token);
    setWeight(static_cast<QFont::Weight>(style.weight));
    setUnderline(style.underline);
    if (token == CodeBlocks) {
        setFamily(QStringLiteral("Consolas"));
    }
    // With a factor of 1.5 a 16 pixel style becomes 24. If no fallback chain is asked for, the
    // families are left alone here, so CodeBlocks keeps Consolas.
    if (const auto& scale = scaleSource()) {
        // Halves round away from zero: 14 at 1.25 is 18.
        setPixelSize(static_cast<int>(std::lround(style.pixelSize * scale())));
        if (withFallbackFamilies) {
            setFamilies(kApplicationChain);
        }
        return;
    }
    setPixelSize(style.pixelSize);
    // Without a scale source a family list is set in both cases; the flag only chooses the longer
    // or shorter one.
    setFamilies(withFallbackFamilies ? kFallbackChain : kPlainChain);
}
