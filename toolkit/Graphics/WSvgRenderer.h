#pragma once

#include "FaceloomExport.h"

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QString>

#include <memory>

class QPainter;
class QSvgRenderer;
class SvgIcon;

// Holds one SVG file at a time. A file whose root has exactly one drawable element is drawn
// recoloured; any other file is drawn in its own colours by QSvgRenderer.
class FACELOOM_EXPORT WSvgRenderer : public QObject {
    Q_OBJECT

public:
    explicit WSvgRenderer(QObject* parent = nullptr);
    WSvgRenderer(const QString& path, QObject* parent = nullptr);
    ~WSvgRenderer() override;

    // A path equal to the loaded one returns true at once. "qrc:/..." is read as ":/...".
    bool load(const QString& path);
    bool isLoaded() const;
    QString getLoadedPath() const;
    bool isAnimated() const;

    void draw(QPainter* painter, const QRectF& rect, const QColor& color, double opacity) const;
    void drawScalingHeight(QPainter* painter, const QRectF& rect) const;

    QPixmap renderPixmap(const QRectF& rect, const QSize& size, double devicePixelRatio, const QColor& color,
                         const QColor& background);
    QPixmap renderPixmap(const QSize& iconSize, const QSize& pixmapSize, double devicePixelRatio,
                         const QColor& color, const QColor& background);
    QPixmap renderPixmap(const QSize& size, double devicePixelRatio, const QColor& color);
    QIcon renderIcon(const QString& offIcon, const QString& onIcon, const QSize& size, double devicePixelRatio,
                     const QColor& color, QIcon::Mode mode);

    static QString resourcePath(const QString& iconName);
    bool updateIconResource(const QString& iconName);
    static WSvgRenderer* loadIconResource(const QString& iconName, QObject* parent);

    // How many times a file was read since construction; a recolouring never reads it.
    int fileReads() const { return mFileReads; }

signals:
    void repaintNeeded();

private:
    void clear();
    const SvgIcon* getSvgNode() const;

    std::unique_ptr<SvgIcon> mIcon;
    QPointer<QSvgRenderer> mQtRenderer; // owned, no QObject parent
    QString mLoadedPath;
    int mFileReads = 0;
};
