#pragma once

#include "FaceloomExport.h"

#include <QByteArray>
#include <QColor>
#include <QString>

#include <memory>

class QSvgRenderer;

// An SVG file read once and scanned once: how many drawable elements its root has and whether the
// only one is hidden. A one-element icon is recoloured by drawing it with the colour as the root's
// fill and fill-opacity, which every shape without a fill of its own inherits; a new colour builds
// a new renderer from the text kept here, never from the file.
class FACELOOM_EXPORT SvgIcon {
public:
    // Null when the bytes are not well-formed XML with an <svg> root.
    static std::unique_ptr<SvgIcon> parse(const QByteArray& bytes);
    ~SvgIcon();

    int drawableCount() const { return mDrawableCount; }
    // The one drawable element says display:none.
    bool isHidden() const { return mHidden; }
    const QByteArray& bytes() const { return mBytes; }

    // The document with `color` as the fill (and its alpha as fill-opacity) of every shape that sets
    // none; an invalid colour fills them with nothing. The renderer of the last colour is kept.
    // Null when the recoloured document is not valid.
    QSvgRenderer* rendererFor(const QColor& color) const;
    // The document with the colour's fill attributes on its root.
    QByteArray recoloured(const QColor& color) const;

private:
    SvgIcon() = default;

    QByteArray mBytes;
    // The document as written back by the scan, cut where the root's attributes end; the root's own
    // fill attributes are left out.
    QString mBefore;
    QString mAfter;
    int mDrawableCount = 0;
    bool mHidden = false;

    mutable QColor mRendererColor;
    mutable bool mHasRenderer = false;
    mutable std::unique_ptr<QSvgRenderer> mRenderer;
};
