/*
 * Fits a rectangle to an aspect ratio and uses that to paint an icon, either with a caller's
 * painter or into a new pixmap. renderPixmap goes through drawSVG, which gets its renderer from
 * the icon.
 */
#include "DrawUtils.h"

#include "SvgIcon.h"

#include <QPaintDevice>
#include <QPainter>
#include <QSvgRenderer>

namespace DrawUtils {

void fitRectangle(QRectF& rect, double aspectRatio)
{
    // Without this the insets below divide by zero and the rectangle turns into NaNs.
    if (!(rect.width() > 0) || !(rect.height() > 0) || !(aspectRatio > 0)) {
        // The negated comparisons also catch NaN, which fails every comparison.
        return;
    }
    const double ratio = (rect.height() / rect.width()) * aspectRatio;
    if (ratio <= 1) {
        // Too wide: 200 x 100 at aspect 1 gives ratio 0.5 and inset 50, leaving 100 x 100.
        const double inset = (rect.width() - rect.width() * ratio) * 0.5;
        rect.adjust(inset, 0, -inset, 0);
    } else {
        // Too tall: 100 x 200 at aspect 1 gives ratio 2 and an inset of 50 at top and bottom.
        const double inset = (rect.height() - rect.height() / ratio) * 0.5;
        rect.adjust(0, inset, 0, -inset);
    }
}

void drawSVG(QPainter* painter, const SvgIcon* icon, const QRectF& rect, const QColor& color, double opacity)
{
    if (painter == nullptr || icon == nullptr || icon->isHidden()) {
        return;
    }
    QSvgRenderer* renderer = icon->rendererFor(color);
    if (renderer == nullptr) {
        return;
    }
    const QRectF source = renderer->viewBoxF();
    QRectF target = rect;
    if (source.height() > 0) {
        fitRectangle(target, source.width() / source.height());
    }
    // Null means both sides are zero; such a rectangle stands for the whole device, or the view
    // box size if the device has none.
    if (target.isNull()) {
        const QPaintDevice* device = painter->device();
        target = device ? QRectF(0, 0, device->width(), device->height()) : QRectF();
        if (target.isNull()) {
            target = QRectF(QPointF(0, 0), source.size());
        }
    }
    painter->save();
    painter->setOpacity(opacity);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    renderer->render(painter, target);
    painter->restore();
}

QPixmap renderPixmap(const SvgIcon* icon, const QRectF& rect, const QSize& size, double devicePixelRatio,
                     const QColor& color, const QColor& background)
{
    if (icon == nullptr) {
        // A null icon gives a null pixmap, a hidden one a pixmap with just the background.
        return QPixmap();
    }
    QPixmap pixmap(size);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(background);
    QPainter painter(&pixmap);
    drawSVG(&painter, icon, rect, color, 1.0);
    painter.end();
    return pixmap;
}

} // namespace DrawUtils
