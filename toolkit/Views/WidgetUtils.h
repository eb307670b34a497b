#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>

class QObject;
class QScreen;
class QScrollArea;
class QStackedWidget;
class QWidget;
class QWindow;

// Placing widget and Qt windows on screens, keeping a window inside the visible area and
// remembering its geometry in the application's settings under "geometry". Internal to the toolkit.
namespace WidgetUtils {

// An invalid size means the widget's or window's own.
void centerWidget(QWidget* widget, const QRect& area, const QSize& size = QSize());
void centerWindow(QWindow* window, const QRect& area, const QSize& size = QSize());
void centerWindowOnWindowOf(QWindow* window, const QWidget* widget);
void centerWindowOnScreenOf(QWindow* window, const QWidget* widget);

void bringToFront(QWidget* widget);

// Keeps the widget's frame inside its screen's available area: centred with its own size, else
// with `preferredSize`, else the whole available area.
void ensureWidgetFitsScreen(QWidget* widget, const QSize& preferredSize = QSize());
// Restores, corrects and stores again the saved geometry; a missing or unreadable one is removed.
void restoreWindowState(QWidget* widget, const QSize& preferredSize = QSize());
void saveWindowState(const QWidget* widget);
void clearWindowState();

QPointer<QScreen> screenWithLargestOverlap(const QRect& rect);
QRect availableGeometryFor(const QRect& rect);

// Shows `widget` normally, then moves it onto the screen of `other` when that is another screen.
void moveToScreenOf(QWidget* widget, const QWidget* other);

QPointer<QScrollArea> findParentScrollArea(const QWidget* widget, const QWidget* stopWidget);
QWidget* topLevelParentWidget(const QObject* object);
QPointer<QWindow> topLevelWindowHandle(const QObject* object);

// Makes `widget` (may be null) current and removes and deletes the page that was current.
void replaceCurrentWidget(QStackedWidget* stackedWidget, QWidget* widget);

bool isApplicationActive();
qreal screenPhysicalDpi(const QScreen* screen);

} // namespace WidgetUtils
