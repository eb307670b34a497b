/*
 * Collects links opened through QDesktopServices into a list instead of launching anything: the
 * constructor claims every scheme in schemes(), open() appends each URL as text, and the
 * destructor gives the same schemes back.
 */
#include "OpenedLinks.h"

#include <QDesktopServices>

namespace testing_support {

const QStringList& OpenedLinks::schemes()
{
    static const QStringList kSchemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                                      QStringLiteral("javascript"), QStringLiteral("mailto"), QStringLiteral("ftp")};
    return kSchemes;
}

OpenedLinks::OpenedLinks(QObject* parent) : QObject(parent)
{
    for (const QString& scheme : schemes()) {
        // Qt looks the slot up by this string at run time, so it must match open().
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
}

OpenedLinks::~OpenedLinks()
{
    for (const QString& scheme : schemes()) {
        QDesktopServices::unsetUrlHandler(scheme);
    }
}

void OpenedLinks::clear()
{
    mUrls.clear();
    emit urlsChanged();
}

void OpenedLinks::open(const QUrl& url)
{
    mUrls.append(url.toString());
    emit urlsChanged();
}

} // namespace testing_support
