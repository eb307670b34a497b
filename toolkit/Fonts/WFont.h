#pragma once

#include "FaceloomExport.h"

#include <QFont>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// A font named by its text style; sizes follow the application's font-scale factor.
class FACELOOM_EXPORT WFont : public QFont {
    Q_GADGET

public:
    // A fixed underlying type: QML and callers may hand in any number, which must read as unknown.
    enum Token : int {
        Default = 0,
        Title,
        Header,
        SubheaderPrimary,
        SubheaderSecondary,
        BodyPrimary,
        BodySecondary,
        BodyTertiary,
        BannerPrimary,
        BannerSecondary,
        BannerTertiary,
        HighlightPrimary,
        HighlightSecondary,
        HighlightTertiary,
        HyperlinkPrimary,
        HyperlinkSecondary,
        TagLabelPrimary,
        TagLabelSecondary,
        CodeBlocks,
        RadioButtonLabelSecondary,
        Display,
    };
    Q_ENUM(Token)

    WFont() = default;
    WFont(const WFont&) = default;
    WFont(const QFont& font) : QFont(font) {}
    WFont& operator=(const WFont&) = default;
    // The point size is set only above 0, the weight only from 0 up.
    WFont(const QList<QString>& families, int pointSize, int weight);
    WFont(const QString& family, int pointSize, int weight);
    // `withFallbackFamilies` also names the family chain that covers the scripts the UI shows.
    WFont(Token token, bool withFallbackFamilies);

    // The pixel size, weight and underline of a token's row; an unknown token warns and takes the
    // row of Default.
    struct Style {
        int pixelSize;
        int weight;
        bool underline;
    };
    static Style styleOf(Token token);

    // The application's font-scale factor. A WApplication sets it for its lifetime and clears it
    // (an empty function) when it goes; without one, token fonts keep their plain pixel size and
    // family chain. GUI thread only.
    static void setScaleSource(std::function<float()> source);
};
