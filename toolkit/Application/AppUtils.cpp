/*
 * Looks the running application up again on each call and casts it to WApplication, so without one
 * the paths come back empty and the direction counts as left to right.
 */
#include "AppUtils.h"

#include "WApplication.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>

namespace {
const WApplication* application()
{
    return qobject_cast<const WApplication*>(QCoreApplication::instance());
}
} // namespace

namespace AppUtils {

QString getAppPngIconPath()
{
    const WApplication* app = application();
    return app ? app->getLogoPngPath() : QString();
}

QString getAppSvgIconPath()
{
    const WApplication* app = application();
    return app ? app->getLogoSvgPath() : QString();
}

QIcon getDialogIcon(bool transparent)
{
    if (transparent) {
        QPixmap blank(32, 32);
        // A new QPixmap holds uninitialised pixels, so it must be filled before use.
        blank.fill(Qt::transparent);
        return QIcon(blank);
    }
    return QIcon(getAppPngIconPath());
}

bool isRTLLayoutDirection()
{
    return application() != nullptr && QGuiApplication::layoutDirection() == Qt::RightToLeft;
}

} // namespace AppUtils
