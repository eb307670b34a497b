/*
 * Keeps one QFont for each text style and exposes it as a Qt property, so bindings can read or
 * replace it. A style is spelled out as a property declaration, a getter and setter pair and a
 * field, in the same order in all three places. Setters hand their field to store, while
 * setScalingFactor changes styles in bulk. The properties share one change signal, so a receiver
 * reads again whatever it depends on. getFont answers by token instead of by property.
 */
#pragma once

#include "FaceloomExport.h"
#include "FontManagerEnum.h"
#include "WFont.h"

#include <QFont>
#include <QObject>

// One ready font per named text style of a view type, switchable between four scaling factors.
class FACELOOM_EXPORT WScaledFonts : public QObject {
    Q_OBJECT
    Q_PROPERTY(QFont Display READ getDisplay WRITE setDisplay NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont H1 READ getH1 WRITE setH1 NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont BannerTertiary READ getBannerTertiary WRITE setBannerTertiary NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont BannerPrimary READ getBannerPrimary WRITE setBannerPrimary NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont BannerSecondary READ getBannerSecondary WRITE setBannerSecondary NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont H2 READ getH2 WRITE setH2 NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont Title READ getTitle WRITE setTitle NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont HeaderPrimary READ getHeaderPrimary WRITE setHeaderPrimary NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont HighlightPrimary READ getHighlightPrimary WRITE setHighlightPrimary NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont H3 READ getH3 WRITE setH3 NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont SubheaderPrimary READ getSubheaderPrimary WRITE setSubheaderPrimary NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont BodyPrimary READ getBodyPrimary WRITE setBodyPrimary NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont HyperlinkPrimary READ getHyperlinkPrimary WRITE setHyperlinkPrimary NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont SubheaderSecondary READ getSubheaderSecondary WRITE setSubheaderSecondary NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont HighlightSecondary READ getHighlightSecondary WRITE setHighlightSecondary NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont HeaderSecondary READ getHeaderSecondary WRITE setHeaderSecondary NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont BodySecondary READ getBodySecondary WRITE setBodySecondary NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont HyperlinkSecondary READ getHyperlinkSecondary WRITE setHyperlinkSecondary NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont HighlightCompact READ getHighlightCompact WRITE setHighlightCompact NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont BodyCompact READ getBodyCompact WRITE setBodyCompact NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont LabelCompact READ getLabelCompact WRITE setLabelCompact NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont CodeBlocks READ getCodeBlocks WRITE setCodeBlocks NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont Default READ getDefault WRITE setDefault NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont H4 READ getH4 WRITE setH4 NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont H5 READ getH5 WRITE setH5 NOTIFY fontTokenChanged)
    Q_PROPERTY(QFont H6 READ getH6 WRITE setH6 NOTIFY fontTokenChanged)

public:
    // Explicit, so a QObject pointer never turns into a font set by implicit conversion. With a
    // parent, the parent deletes this object; with the default null, the caller has to.
    explicit WScaledFonts(QObject* parent = nullptr);

    // Looks a style up by token and returns a WFont by value, where the property getters return a
    // QFont. Changing the result leaves the styles held here as they are.
    WFont getFont(WFont::Token token) const;
    // Small, Medium and Large set absolute pixel sizes on the scalable styles; Regular builds every
    // style again from its token at the application's current font-scale factor.
    void setScalingFactor(FontManagerEnum::FontScalingFactor factor);

    // Getters return copies, which are cheap because QFont shares its data until one side is
    // modified. A change to the result therefore stays with the caller:
    // getDisplay().setPixelSize(20) alters a temporary only, and the new size reaches this object
    // when the modified font is passed to setDisplay.
    QFont getDisplay() const { return mDisplay; }
    // Each setter differs only in the field it gives to store. All fields have the same type, so
    // the compiler cannot notice a setter paired with the wrong one; check the name on both sides
    // when adding a style.
    void setDisplay(const QFont& font) { store(mDisplay, font); }
    QFont getH1() const { return mH1; }
    void setH1(const QFont& font) { store(mH1, font); }
    QFont getBannerTertiary() const { return mBannerTertiary; }
    void setBannerTertiary(const QFont& font) { store(mBannerTertiary, font); }
    QFont getBannerPrimary() const { return mBannerPrimary; }
    void setBannerPrimary(const QFont& font) { store(mBannerPrimary, font); }
    QFont getBannerSecondary() const { return mBannerSecondary; }
    void setBannerSecondary(const QFont& font) { store(mBannerSecondary, font); }
    // Styles are independent values even when they look alike. After setH2(getH1()) both hold
    // equal fonts, but a later setH1 leaves H2 as it was.
    QFont getH2() const { return mH2; }
    void setH2(const QFont& font) { store(mH2, font); }
    QFont getTitle() const { return mTitle; }
    void setTitle(const QFont& font) { store(mTitle, font); }
    QFont getHeaderPrimary() const { return mHeaderPrimary; }
    void setHeaderPrimary(const QFont& font) { store(mHeaderPrimary, font); }
    QFont getHighlightPrimary() const { return mHighlightPrimary; }
    void setHighlightPrimary(const QFont& font) { store(mHighlightPrimary, font); }
    QFont getH3() const { return mH3; }
    void setH3(const QFont& font) { store(mH3, font); }
    QFont getSubheaderPrimary() const { return mSubheaderPrimary; }
    void setSubheaderPrimary(const QFont& font) { store(mSubheaderPrimary, font); }
    QFont getBodyPrimary() const { return mBodyPrimary; }
    void setBodyPrimary(const QFont& font) { store(mBodyPrimary, font); }
    QFont getHyperlinkPrimary() const { return mHyperlinkPrimary; }
    void setHyperlinkPrimary(const QFont& font) { store(mHyperlinkPrimary, font); }
    QFont getSubheaderSecondary() const { return mSubheaderSecondary; }
    void setSubheaderSecondary(const QFont& font) { store(mSubheaderSecondary, font); }
    QFont getHighlightSecondary() const { return mHighlightSecondary; }
    void setHighlightSecondary(const QFont& font) { store(mHighlightSecondary, font); }
    QFont getHeaderSecondary() const { return mHeaderSecondary; }
    void setHeaderSecondary(const QFont& font) { store(mHeaderSecondary, font); }
    QFont getBodySecondary() const { return mBodySecondary; }
    void setBodySecondary(const QFont& font) { store(mBodySecondary, font); }
    QFont getHyperlinkSecondary() const { return mHyperlinkSecondary; }
    void setHyperlinkSecondary(const QFont& font) { store(mHyperlinkSecondary, font); }
    QFont getHighlightCompact() const { return mHighlightCompact; }
    void setHighlightCompact(const QFont& font) { store(mHighlightCompact, font); }
    QFont getBodyCompact() const { return mBodyCompact; }
    void setBodyCompact(const QFont& font) { store(mBodyCompact, font); }
    QFont getLabelCompact() const { return mLabelCompact; }
    void setLabelCompact(const QFont& font) { store(mLabelCompact, font); }
    QFont getCodeBlocks() const { return mCodeBlocks; }
    void setCodeBlocks(const QFont& font) { store(mCodeBlocks, font); }
    // Default is a style like the others, with its own field; these getters do not fall back to it
    // when another style was never set.
    QFont getDefault() const { return mDefault; }
    void setDefault(const QFont& font) { store(mDefault, font); }
    QFont getH4() const { return mH4; }
    void setH4(const QFont& font) { store(mH4, font); }
    QFont getH5() const { return mH5; }
    void setH5(const QFont& font) { store(mH5, font); }
    QFont getH6() const { return mH6; }
    void setH6(const QFont& font) { store(mH6, font); }

signals:
    // Carries no argument, so a receiver cannot tell which style changed and has to read the ones
    // it uses. Since it is the NOTIFY signal of every property above, one emission makes QML
    // evaluate again the bindings on all styles, not just those on the changed one.
    void fontTokenChanged();

private:
    void initializeTokens();
    // Takes the field by reference, so one function can write any of the styles on behalf of its
    // setter. The reference must be to a field of this object, as it is in every setter above.
    void store(QFont& member, const QFont& font);

    // A field starts as a default-constructed QFont, which is the application's default font,
    // until a style is assigned to it. The getters return it without a check, so an unassigned
    // style reads as that font rather than as an error.
    QFont mDisplay;
    QFont mH1;
    QFont mBannerTertiary;
    QFont mBannerPrimary;
    QFont mBannerSecondary;
    QFont mH2;
    QFont mTitle;
    QFont mHeaderPrimary;
    QFont mHighlightPrimary;
    QFont mH3;
    QFont mSubheaderPrimary;
    QFont mBodyPrimary;
    QFont mHyperlinkPrimary;
    QFont mSubheaderSecondary;
    QFont mHighlightSecondary;
    QFont mHeaderSecondary;
    QFont mBodySecondary;
    QFont mHyperlinkSecondary;
    QFont mHighlightCompact;
    QFont mBodyCompact;
    QFont mLabelCompact;
    QFont mCodeBlocks;
    QFont mDefault;
    QFont mH4;
    QFont mH5;
    QFont mH6;
};
