#pragma once

#include <QObject>

class QWindow;

// Tells the pages that the main window was brought up (mainWindowActived) or hidden to the tray
// (mainWindowInactived). Owned by the shell; GUI thread only.
class ShellEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void mainWindowActived();
    void mainWindowInactived();
};

// What the pages may ask of the application shell without linking it: the shell links the pages,
// never the other way round. The program's application object implements it; current() is null
// while the running application is another one (a page test's own).
class IShell {
public:
    virtual ~IShell() = default;

    // The main window, or null before it exists and after it went.
    virtual QWindow* shellMainWindow() const = 0;
    virtual ShellEvents* shellEvents() = 0;

    static IShell* current();
};
