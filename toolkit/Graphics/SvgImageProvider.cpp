#include "SvgImageProvider.h"

#include "WSvgRenderer.h"

#include <QDebug>

SvgImageProvider::SvgImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Pixmap), mRenderer(new WSvgRenderer(nullptr))
{
}

SvgImageProvider::~SvgImageProvider()
{
    // The engine may go down outside any event loop (at exit), where a deferred delete never runs.
    delete mRenderer.data();
}

QPixmap SvgImageProvider::requestPixmap(const QString& id, QSize* size, const QSize& requestedSize)
{
    const QStringList parts = id.split(QLatin1Char('/'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    // An empty icon name would draw whatever icon the renderer held from the last request.
    if (parts.size() != 2 || parts.at(1).isEmpty()) {
        qWarning("Invalid parameter for svg. Expected 'color/svgName'");
        return QPixmap();
    }
    if (requestedSize.width() < 1 || requestedSize.height() < 1) {
        qWarning().noquote() << QStringLiteral("Request for SVG %1 with invalid size %2x%3.")
                                    .arg(id, QString::number(requestedSize.width()),
                                         QString::number(requestedSize.height()));
        return QPixmap();
    }
    std::lock_guard lock(mMutex);
    if (size != nullptr) {
        *size = requestedSize;
    }
    if (!mRenderer) {
        return QPixmap();
    }
    mRenderer->updateIconResource(parts.at(1));
    return mRenderer->renderPixmap(requestedSize, 1.0, QColor(parts.at(0)));
}
