#pragma once

#include "FaceloomExport.h"

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QSize>

class QPainter;
class SvgIcon;

namespace DrawUtils {

// Draws a one-element icon into `rect` in its own aspect ratio, centred, with `color` for every
// shape that sets no fill of its own. A hidden icon draws nothing and leaves the painter untouched.
FACELOOM_EXPORT void drawSVG(QPainter* painter, const SvgIcon* icon, const QRectF& rect, const QColor& color,
                             double opacity);
// Shrinks `rect` to the largest centred rectangle of `aspectRatio` (width / height). An empty
// rectangle or a ratio that is not positive leaves it as it is.
FACELOOM_EXPORT void fitRectangle(QRectF& rect, double aspectRatio);
// A pixmap of `size` device pixels filled with `background`, the icon drawn into `rect` (logical).
FACELOOM_EXPORT QPixmap renderPixmap(const SvgIcon* icon, const QRectF& rect, const QSize& size,
                                     double devicePixelRatio, const QColor& color, const QColor& background);

} // namespace DrawUtils
