#pragma once

#include "FaceloomExport.h"

#include <QPointer>
#include <QQuickImageProvider>

#include <mutex>

class WSvgRenderer;

// "image://svg/<colour>/<icon>": the icon from ":/Resources/<icon>.svg" at exactly the requested
// size, centred in its own aspect ratio, in that colour, on a transparent background.
class FACELOOM_EXPORT SvgImageProvider : public QQuickImageProvider {
public:
    SvgImageProvider();
    ~SvgImageProvider() override;

    QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    std::mutex mMutex; // every request shares mRenderer
    QPointer<WSvgRenderer> mRenderer;
};
