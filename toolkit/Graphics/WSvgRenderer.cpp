/*
 * Loads an SVG file and paints it to a painter, pixmap or icon. After a successful load exactly
 * one of mIcon and mQtRenderer is set, and the drawing methods choose their path by testing
 * mQtRenderer. The pixmap overloads all end in the one that takes a rectangle, and renderIcon
 * loads and renders twice in a row. Loading replaces the previous file, so drawing shows whatever
 * was loaded last.
 */
#include "WSvgRenderer.h"

#include "DrawUtils.h"
#include "SvgIcon.h"

#include <QDebug>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

WSvgRenderer::WSvgRenderer(QObject* parent) : QObject(parent) {}

WSvgRenderer::WSvgRenderer(const QString& path, QObject* parent) : QObject(parent)
{
    load(path);
}

WSvgRenderer::~WSvgRenderer()
{
    clear();
}

void WSvgRenderer::clear()
{
    mIcon.reset();
    // Deleting the renderer also nulls the QPointer, so clear can run again without a double
    // delete. mLoadedPath is left to load, which sets or empties it on each way out after this
    // call.
    delete mQtRenderer.data();
}

bool WSvgRenderer::load(const QString& path)
{
    // The comparison uses the path as given, so a file that changed on disk is not read again,
    // while "qrc:/a.svg" after ":/a.svg" is.
    if (path == mLoadedPath) {
        return true;
    }
    clear();
    // Dropping three characters turns "qrc:/a.svg" into ":/a.svg", the form QFile opens.
    const QString fileName = path.startsWith(QLatin1String("qrc:/")) ? path.mid(3) : path;
    QFile file(fileName);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
        ++mFileReads;
        mIcon = SvgIcon::parse(bytes);
    }
    if (!mIcon) {
        qWarning().noquote() << "Unable to load SVG file: " + path;
        // With the path emptied, isLoaded reports false and the next attempt at this path reads
        // the file again.
        mLoadedPath.clear();
        return false;
    }
    // Zero drawables take this branch as well as two or more. The icon must go, since it serves
    // only the recoloured path.
    if (mIcon->drawableCount() != 1) {
        mIcon.reset();
        auto* renderer = new QSvgRenderer(bytes);
        mQtRenderer = renderer;
        if (!renderer->isValid()) {
            // This nulls mQtRenderer too, so nothing stays loaded after the failure.
            delete renderer;
            qWarning().noquote() << "Invalid svg file: " + path;
            mLoadedPath.clear();
            return false;
        }
        if (renderer->animated()) {
            // The connection ends with the renderer, so clear has nothing to disconnect.
            connect(renderer, &QSvgRenderer::repaintNeeded, this, &WSvgRenderer::repaintNeeded);
        }
    }
    mLoadedPath = path;
    return true;
}

bool WSvgRenderer::isLoaded() const
{
    return !mLoadedPath.isEmpty();
}

QString WSvgRenderer::getLoadedPath() const
{
    return mLoadedPath;
}

bool WSvgRenderer::isAnimated() const
{
    return mQtRenderer && mQtRenderer->animated();
}

const SvgIcon* WSvgRenderer::getSvgNode() const
{
    if (!mIcon) {
        qWarning("SVG node does not exist!");
        return nullptr;
    }
    return mIcon.get();
}

void WSvgRenderer::draw(QPainter* painter, const QRectF& rect, const QColor& color, double opacity) const
{
    if (painter == nullptr) {
        return;
    }
    if (!mQtRenderer) {
        // With nothing loaded, getSvgNode warns and returns null, and drawSVG then paints nothing.
        DrawUtils::drawSVG(painter, getSvgNode(), rect, color, opacity);
        return;
    }
    const QRectF viewBox = mQtRenderer->viewBoxF();
    QRectF target = rect;
    if (viewBox.height() > 0) {
        DrawUtils::fitRectangle(target, viewBox.width() / viewBox.height());
    }
    mQtRenderer->render(painter, target);
}

void WSvgRenderer::drawScalingHeight(QPainter* painter, const QRectF& rect) const
{
    if (painter == nullptr || !mQtRenderer) {
        return;
    }
    const QRectF viewBox = mQtRenderer->viewBoxF();
    if (!(viewBox.height() > 0)) {
        return;
    }
    const double factor = rect.height() / viewBox.height();
    mQtRenderer->render(painter, QRectF(0, 0, viewBox.width() * factor, viewBox.height()));
}

QPixmap WSvgRenderer::renderPixmap(const QRectF& rect, const QSize& size, double devicePixelRatio,
                                   const QColor& color, const QColor& background)
{
    if (rect.width() > size.width() || rect.height() > size.height()) {
        // Only a warning: drawing goes on, and what falls outside the pixmap is cut off.
        qWarning("Icon size should be less or equal than the pixmap size");
    }
    if (!mQtRenderer) {
        return DrawUtils::renderPixmap(getSvgNode(), rect, size, devicePixelRatio, color, background);
    }
    QPixmap pixmap(size);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(background);
    QPainter painter(&pixmap);
    // The colour has no effect here, because draw ignores it once mQtRenderer is set.
    draw(&painter, rect, Qt::black, 1.0);
    painter.end();
    return pixmap;
}

QPixmap WSvgRenderer::renderPixmap(const QSize& iconSize, const QSize& pixmapSize, double devicePixelRatio,
                                   const QColor& color, const QColor& background)
{
    QRectF rect(QPointF(0, 0), QSizeF(iconSize));
    // At pixel ratio 1, a 16 x 16 icon in a 32 x 32 pixmap gets centre (16, 16) and so starts at
    // (8, 8).
    rect.moveCenter(QRectF(QPointF(0, 0), QSizeF(pixmapSize)).center());
    return renderPixmap(rect, pixmapSize, devicePixelRatio, color, background);
}

QPixmap WSvgRenderer::renderPixmap(const QSize& size, double devicePixelRatio, const QColor& color)
{
    return renderPixmap(QRectF(0, 0, size.width(), size.height()), size, devicePixelRatio, color, Qt::transparent);
}

QIcon WSvgRenderer::renderIcon(const QString& offIcon, const QString& onIcon, const QSize& size,
                               double devicePixelRatio, const QColor& color, QIcon::Mode mode)
{
    QIcon icon;
    updateIconResource(offIcon);
    icon.addPixmap(renderPixmap(size, devicePixelRatio, color), mode, QIcon::Off);
    // An empty onIcon keeps offIcon loaded, so both states get the same picture. Otherwise the
    // renderer still holds onIcon after the call.
    updateIconResource(onIcon);
    icon.addPixmap(renderPixmap(size, devicePixelRatio, color), mode, QIcon::On);
    return icon;
}

QString WSvgRenderer::resourcePath(const QString& iconName)
{
    return QStringLiteral(":/Resources/") + iconName + QStringLiteral(".svg");
}

bool WSvgRenderer::updateIconResource(const QString& iconName)
{
    if (iconName.isEmpty()) {
        // The icon loaded before stays in place, unlike after a failed load, which drops it.
        return false;
    }
    return load(resourcePath(iconName));
}

WSvgRenderer* WSvgRenderer::loadIconResource(const QString& iconName, QObject* parent)
{
    if (parent == nullptr) {
        qWarning("WSvgRenderer::loadIconResource - the parent object should not be null");
    }
    if (iconName.isEmpty()) {
        // An empty name gives a renderer with nothing loaded, ready for a later
        // updateIconResource.
        return new WSvgRenderer(parent);
    }
    return new WSvgRenderer(resourcePath(iconName), parent);
}
