/*
 * Holds one ready-made font per text style and changes their sizes when a scaling factor is
 * chosen. The Regular factor rebuilds the fonts from the WFont tokens, while the other known
 * factors write fixed pixel sizes into some of them. getFont translates a token to the matching
 * member, and a single signal, fontTokenChanged, announces changes to any of them.
 */
#include "WScaledFonts.h"

namespace {

// The size is set after construction and so replaces the token's scaled size: these fonts ignore
// the application's scale factor.
WFont sizedDefault(int pixelSize)
{
    WFont font(WFont::Default, false);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Pixel sizes of the five size classes under one scaling factor.
struct SizeClasses {
    int body;
    int secondary;
    int h1;
    int h2;
    int h5;
};

} // namespace

WScaledFonts::WScaledFonts(QObject* parent) : QObject(parent)
{
    initializeTokens();
}

void WScaledFonts::initializeTokens()
{
    // Some members start out equal, such as mH1 and mBannerTertiary, but they are kept apart
    // because setScalingFactor resizes only mH1.
    mDisplay = WFont(WFont::Display, false);
    mH1 = WFont(WFont::BannerTertiary, false);
    mBannerTertiary = WFont(WFont::BannerTertiary, false);
    mBannerPrimary = WFont(WFont::BannerPrimary, false);
    mBannerSecondary = WFont(WFont::BannerSecondary, false);
    mH2 = WFont(WFont::Title, false);
    mTitle = WFont(WFont::Title, false);
    mHeaderPrimary = WFont(WFont::Header, false);
    mHighlightPrimary = WFont(WFont::HighlightPrimary, false);
    mH3 = WFont(WFont::SubheaderPrimary, false);
    mSubheaderPrimary = WFont(WFont::SubheaderPrimary, false);
    mBodyPrimary = WFont(WFont::BodyPrimary, false);
    mHyperlinkPrimary = WFont(WFont::HyperlinkPrimary, false);
    mSubheaderSecondary = WFont(WFont::SubheaderSecondary, false);
    mHighlightSecondary = WFont(WFont::HighlightSecondary, false);
    mHeaderSecondary = WFont(WFont::HighlightSecondary, false);
    mBodySecondary = WFont(WFont::BodySecondary, false);
    mHyperlinkSecondary = WFont(WFont::HyperlinkSecondary, false);
    mHighlightCompact = WFont(WFont::HighlightTertiary, false);
    mBodyCompact = WFont(WFont::BodyTertiary, false);
    mLabelCompact = WFont(WFont::TagLabelSecondary, false);
    mCodeBlocks = WFont(WFont::CodeBlocks, false);
    mDefault = WFont(WFont::Default, false);
    mH4 = WFont(WFont::SubheaderSecondary, false);
    mH5 = sizedDefault(12);
    mH6 = sizedDefault(10);
}

void WScaledFonts::setScalingFactor(FontManagerEnum::FontScalingFactor factor)
{
    SizeClasses sizes{};
    switch (factor) {
    case FontManagerEnum::Regular:
        // Rebuilding also discards fonts put in through store, and reads the application's scale
        // factor afresh.
        initializeTokens();
        emit fontTokenChanged();
        return;
    case FontManagerEnum::Small:
        // In the order body, secondary, h1, h2, h5. The values are absolute, so repeated calls do
        // not add up: Medium followed by Large leaves body text at 26, just as Large alone does.
        sizes = {14, 12, 20, 16, 10};
        break;
    case FontManagerEnum::Medium:
        sizes = {20, 16, 32, 26, 14};
        break;
    case FontManagerEnum::Large:
        sizes = {26, 20, 40, 32, 16};
        break;
    default:
        // An unknown factor changes no font, yet listeners are still notified.
        emit fontTokenChanged();
        return;
    }
    // Only the size changes; weight, underline and family stay. Members in neither list nor set
    // below keep the size they had: with Medium, mH2 goes to 26 while mTitle stays as it was.
    for (QFont* font : {&mBodyPrimary, &mHighlightPrimary, &mHyperlinkPrimary, &mH3, &mCodeBlocks}) {
        font->setPixelSize(sizes.body);
    }
    for (QFont* font : {&mBodySecondary, &mHighlightSecondary, &mHyperlinkSecondary, &mH4}) {
        font->setPixelSize(sizes.secondary);
    }
    mH1.setPixelSize(sizes.h1);
    mH2.setPixelSize(sizes.h2);
    mH5.setPixelSize(sizes.h5);
    emit fontTokenChanged();
}

// Returns a copy, so callers must ask again after fontTokenChanged. The mH1 to mH6 members cannot
// be reached by token.
WFont WScaledFonts::getFont(WFont::Token token) const
{
    switch (token) {
    case WFont::Title:
        return mTitle;
    case WFont::Header:
        return mHeaderPrimary;
    case WFont::SubheaderPrimary:
        return mSubheaderPrimary;
    case WFont::SubheaderSecondary:
    // Shares a member with SubheaderSecondary; both table rows are 14 pixels at weight 600.
    case WFont::TagLabelPrimary:
        return mSubheaderSecondary;
    case WFont::BodyPrimary:
        return mBodyPrimary;
    case WFont::BodySecondary:
        return mBodySecondary;
    case WFont::BodyTertiary:
        return mBodyCompact;
    case WFont::BannerPrimary:
        return mBannerPrimary;
    case WFont::BannerSecondary:
        return mBannerSecondary;
    case WFont::BannerTertiary:
        return mBannerTertiary;
    case WFont::HighlightPrimary:
        return mHighlightPrimary;
    case WFont::HighlightSecondary:
        return mHighlightSecondary;
    case WFont::HighlightTertiary:
        return mHighlightCompact;
    case WFont::HyperlinkPrimary:
        return mHyperlinkPrimary;
    case WFont::HyperlinkSecondary:
        return mHyperlinkSecondary;
    case WFont::TagLabelSecondary:
        return mLabelCompact;
    case WFont::CodeBlocks:
        return mCodeBlocks;
    case WFont::Display:
        return mDisplay;
    default:
        return mDefault;
    }
}

void WScaledFonts::store(QFont& member, const QFont& font)
{
    // Storing an equal font does nothing, so the signal is sent only for a real change.
    if (member == font) {
        return;
    }
    member = font;
    emit fontTokenChanged();
}
