/*
 * Puts an icon with a small menu in the system tray and passes clicks on as signals. The setters
 * ignore unchanged values; visibility and icon changes both end in apply(), which decides whether
 * the icon shows.
 */
#include "TrayIcon.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent), mMenu(std::make_unique<QMenu>()), mTray(new QSystemTrayIcon(this))
{
    mAbout = new QAction(tr("About"), this);
    mAbout->setObjectName(QStringLiteral("trayAboutItem"));
    mExit = new QAction(tr("Exit"), this);
    mExit->setObjectName(QStringLiteral("trayExitItem"));
    mMenu->addAction(mAbout);
    mMenu->addSeparator();
    mMenu->addAction(mExit);
    // The tray icon does not take ownership of the menu, so mMenu must keep it alive.
    mTray->setContextMenu(mMenu.get());
    connect(mAbout, &QAction::triggered, this, &TrayIcon::aboutTriggered);
    connect(mExit, &QAction::triggered, this, &TrayIcon::exitTriggered);
    connect(mTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as a double click, emit nothing here.
        if (reason == QSystemTrayIcon::Trigger) {
            emit activated();
        }
    });
}

TrayIcon::~TrayIcon()
{
    // The menu outlives the icon that shows it.
    delete mTray;
}

void TrayIcon::setVisible(bool visible)
{
    if (mVisible == visible) {
        return;
    }
    mVisible = visible;
    apply();
    emit visibleChanged();
}

void TrayIcon::setTooltip(const QString& tooltip)
{
    if (mTooltip == tooltip) {
        return;
    }
    mTooltip = tooltip;
    mTray->setToolTip(tooltip);
    emit tooltipChanged();
}

void TrayIcon::setIconSource(const QString& source)
{
    if (mIconSource == source) {
        return;
    }
    mIconSource = source;
    // QIcon reads resources by ":/" paths; QML writes them as "qrc:/" addresses.
    QString path = source;
    // Dropping three characters turns "qrc:/a.ico" into ":/a.ico"; other sources pass unchanged.
    if (path.startsWith(QLatin1String("qrc:/"))) {
        path.remove(0, 3);
    }
    mTray->setIcon(QIcon(path));
    apply();
    emit iconSourceChanged();
}

void TrayIcon::apply()
{
    // mVisible is only the wish: set before there is an icon, it takes effect when setIconSource()
    // calls this again.
    mTray->setVisible(mVisible && !mTray->icon().isNull());
}
