#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

// The main window's tray icon as QML declares it ("TrayIcon" of "Perivox" 1.0), with its menu of
// "About" and "Exit". The icon is shown only once it has its picture: a tray icon shown without
// one warns and draws empty, and QML sets properties in no fixed order. GUI thread only.
class TrayIcon : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool visible READ visible WRITE setVisible NOTIFY visibleChanged)
    Q_PROPERTY(QString tooltip READ tooltip WRITE setTooltip NOTIFY tooltipChanged)
    // "qrc:/..." or ":/..." of the icon file.
    Q_PROPERTY(QString iconSource READ iconSource WRITE setIconSource NOTIFY iconSourceChanged)

public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether the icon is asked for; it is on screen only once it also has its picture.
    bool visible() const { return mVisible; }
    void setVisible(bool visible);
    QString tooltip() const { return mTooltip; }
    void setTooltip(const QString& tooltip);
    QString iconSource() const { return mIconSource; }
    void setIconSource(const QString& source);

signals:
    void visibleChanged();
    void tooltipChanged();
    void iconSourceChanged();
    // The icon itself was clicked.
    void activated();
    void aboutTriggered();
    void exitTriggered();

private:
    void apply();

    bool mVisible = false;
    QString mTooltip;
    QString mIconSource;
    std::unique_ptr<QMenu> mMenu;
    QAction* mAbout = nullptr;
    QAction* mExit = nullptr;
    QSystemTrayIcon* mTray = nullptr;
};
