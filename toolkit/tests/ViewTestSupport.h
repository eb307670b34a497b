#pragma once

#include "ToolkitTestSupport.h"

#include "testing/Eventually.h"
#include "testing/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStringList>
#include <QTemporaryDir>

#include <initializer_list>

namespace {

// The software scene graph draws without a GPU, so views can be shown headless. Set before the
// application is made.
struct SoftwareScene {
    SoftwareScene() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }
};

// Screens for the offscreen platform, wholly available (there is no task bar), the first one
// primary. Made before the application, which reads the platform's configuration when it starts.
// A desktop with several monitors gives the same screen list through its own platform.
class ScreensOf {
public:
    ScreensOf(std::initializer_list<QRect> geometries)
    {
        QStringList screens;
        int n = 0;
        for (const QRect& g : geometries) {
            screens << QStringLiteral(R"({"name": "screen%1", "x": %2, "y": %3, "width": %4, "height": %5,
                                         "logicalDpi": 96, "dpr": 1})")
                           .arg(n++)
                           .arg(g.x())
                           .arg(g.y())
                           .arg(g.width())
                           .arg(g.height());
        }
        const QString path = mDir.filePath(QStringLiteral("screens.json"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QStringLiteral(R"({"screens": [%1]})").arg(screens.join(QLatin1Char(','))).toUtf8());
        }
        mEnvironment.set("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toStdString());
    }

private:
    QTemporaryDir mDir;
    testing_support::ScopedEnvironment mEnvironment;
};

// Runs the event loop's pending work (window-system events, queued calls, compilation results)
// until `predicate` holds.
template <typename Predicate>
bool processUntil(Predicate predicate)
{
    return testing_support::eventually([&] {
        QCoreApplication::processEvents();
        return predicate();
    });
}

// Carries out every deleteLater posted so far; what is still alive afterwards was not scheduled.
inline void drainDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Everything queued so far has run once this returns.
inline void drainPostedEvents()
{
    QCoreApplication::sendPostedEvents();
}

// Dialogs and windows have no parent: the test deletes what is still alive before the application
// goes, while a view may also have deleted itself.
template <typename Object>
class Owned {
public:
    explicit Owned(Object* object = nullptr) : mObject(object) {}
    Owned(QPointer<Object> object) : mObject(std::move(object)) {}
    ~Owned() { delete mObject.data(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    Object* get() const { return mObject.data(); }
    Object* operator->() const { return mObject.data(); }
    explicit operator bool() const { return !mObject.isNull(); }

private:
    QPointer<Object> mObject;
};

} // namespace
