/*
 * Positions widgets and windows, keeps a window's geometry in the settings and searches parent
 * chains. Callers may pass null widgets and windows; the functions then return without acting,
 * some with a warning. restoreWindowState() ties several together: it loads the geometry, corrects
 * it through ensureWidgetFitsScreen() and saves the result. Saving, restoring and clearing share
 * one settings key, so the last save wins. Functions that work through native handles need the
 * top-level window to have been created.
 */
#include "WidgetUtils.h"

#include "WindowPlacement.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QWidget>
#include <QWindow>

namespace WidgetUtils {

namespace {

const QString kGeometryKey = QStringLiteral("geometry");

// Null until the top-level window has its native handle.
QScreen* screenOfTopLevel(const QWidget* widget)
{
    QWindow* handle = widget->window()->windowHandle();
    return handle != nullptr ? handle->screen() : nullptr;
}

} // namespace

void centerWidget(QWidget* widget, const QRect& area, const QSize& size)
{
    if (widget == nullptr) {
        return;
    }
    // An invalid size keeps the current one. QSize(0, 0) counts as valid and would be applied.
    widget->setGeometry(WindowPlacement::centredRect(area, size.isValid() ? size : widget->size()));
}

void centerWindow(QWindow* window, const QRect& area, const QSize& size)
{
    if (window == nullptr) {
        return;
    }
    window->setGeometry(WindowPlacement::centredRect(area, size.isValid() ? size : window->size()));
}

void centerWindowOnWindowOf(QWindow* window, const QWidget* widget)
{
    if (window == nullptr || widget == nullptr) {
        return;
    }
    // Centres on the whole top-level window, not on the widget's own rectangle inside it.
    if (QWindow* handle = widget->window()->windowHandle()) {
        centerWindow(window, handle->geometry());
    }
}

void centerWindowOnScreenOf(QWindow* window, const QWidget* widget)
{
    if (window == nullptr || widget == nullptr) {
        return;
    }
    if (QScreen* screen = screenOfTopLevel(widget)) {
        centerWindow(window, screen->geometry());
    }
}

void bringToFront(QWidget* widget)
{
    if (widget == nullptr) {
        return;
    }
    if (widget->isMinimized()) {
        // Clears only the minimized bit, so a window that was maximized before comes back
        // maximized.
        widget->setWindowState((widget->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        return;
    }
    if (!widget->window()->isActiveWindow()) {
        widget->window()->activateWindow();
    }
}

// Tries the mildest change first: leave as is, centre at the current size, centre at the preferred
// size, fill the available area. A 1000x700 window on a 900x700 area is too wide even when
// centred; a preferred 800x600 then fits, provided its frame does. The checks use the frame, while
// the geometry set is that of the content.
void ensureWidgetFitsScreen(QWidget* widget, const QSize& preferredSize)
{
    if (widget == nullptr) {
        qWarning("WidgetUtils::ensureWidgetFitsScreen() - widget should not be null!");
        return;
    }
    QScreen* screen = widget->screen();
    if (screen == nullptr) {
        qWarning("WidgetUtils::ensureWidgetFitsScreen() - unable to find screen, this should never happen!");
        return;
    }
    const QRect available = screen->availableGeometry();
    if (available.contains(widget->frameGeometry())) {
        return;
    }
    centerWidget(widget, available);
    if (available.contains(widget->frameGeometry())) {
        return;
    }
    if (preferredSize.isValid()) {
        centerWidget(widget, available, preferredSize);
        if (available.contains(widget->frameGeometry())) {
            return;
        }
    }
    widget->setGeometry(available);
}

void restoreWindowState(QWidget* widget, const QSize& preferredSize)
{
    if (widget == nullptr) {
        qWarning("WidgetUtils::restoreWindowState() - window should not be null!");
        return;
    }
    const QByteArray saved = QSettings().value(kGeometryKey).toByteArray();
    // Fails for an empty array, as on a first run, and for data Qt cannot read. The entry is then
    // removed and the window keeps its present geometry, without the fitting step.
    if (!widget->restoreGeometry(saved)) {
        clearWindowState();
        return;
    }
    ensureWidgetFitsScreen(widget, preferredSize);
    // Stores the corrected geometry, so the next start does not begin from one that no longer
    // fits.
    saveWindowState(widget);
}

void saveWindowState(const QWidget* widget)
{
    if (widget == nullptr) {
        return;
    }
    QSettings().setValue(kGeometryKey, widget->saveGeometry());
}

void clearWindowState()
{
    QSettings().remove(kGeometryKey);
}

QPointer<QScreen> screenWithLargestOverlap(const QRect& rect)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<QRect> geometries;
    geometries.reserve(screens.size());
    for (const QScreen* screen : screens) {
        geometries.append(screen->geometry());
    }
    // The index refers to both lists, so the geometries must stay in the order of the screens.
    // Full geometries are compared, not the available areas.
    const int index = WindowPlacement::largestOverlap(geometries, rect);
    return index < 0 ? nullptr : screens.at(index);
}

QRect availableGeometryFor(const QRect& rect)
{
    const QPointer<QScreen> screen = screenWithLargestOverlap(rect);
    // Callers must expect a null rectangle when no screen was chosen.
    return screen ? screen->availableGeometry() : QRect();
}

void moveToScreenOf(QWidget* widget, const QWidget* other)
{
    if (widget == nullptr) {
        return;
    }
    // Comes first, even without another widget: showing creates the native window whose handle is
    // needed below, and leaving the maximized state lets the new geometry apply.
    widget->showNormal();
    widget->activateWindow();
    if (other == nullptr) {
        return;
    }
    QWindow* handle = widget->window()->windowHandle();
    QWindow* otherHandle = other->window()->windowHandle();
    if (handle == nullptr || otherHandle == nullptr) {
        return;
    }
    QScreen* from = handle->screen();
    QScreen* to = otherHandle->screen();
    // On the same screen the window keeps its position.
    if (from == nullptr || to == nullptr || from == to) {
        return;
    }
    handle->setScreen(to);
    widget->setGeometry(WindowPlacement::onScreen(to->geometry(), widget->size()));
}

QPointer<QScrollArea> findParentScrollArea(const QWidget* widget, const QWidget* stopWidget)
{
    // The search starts at the parent, so the widget itself is never returned, and it ends before
    // stopWidget, even if that is a scroll area.
    for (QWidget* parent = widget != nullptr ? widget->parentWidget() : nullptr;
         parent != nullptr && parent != stopWidget; parent = parent->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(parent)) {
            return area;
        }
    }
    return nullptr;
}

QWidget* topLevelParentWidget(const QObject* object)
{
    QWidget* outermost = nullptr;
    for (QObject* parent = object != nullptr ? object->parent() : nullptr; parent != nullptr;
         parent = parent->parent()) {
        // Plain objects in the chain are skipped and the climb goes on, so the last widget met is
        // the outermost. The object itself does not count: a widget without a parent gives null.
        if (parent->isWidgetType()) {
            outermost = static_cast<QWidget*>(parent);
        }
    }
    return outermost;
}

QPointer<QWindow> topLevelWindowHandle(const QObject* object)
{
    QWidget* widget = topLevelParentWidget(object);
    return widget != nullptr ? widget->window()->windowHandle() : nullptr;
}

void replaceCurrentWidget(QStackedWidget* stackedWidget, QWidget* widget)
{
    if (stackedWidget == nullptr) {
        return;
    }
    QWidget* previous = stackedWidget->currentWidget();
    // Without this check the widget would be shown and then removed and deleted as the previous
    // page.
    if (widget != nullptr && widget == previous) {
        return;
    }
    if (widget != nullptr) {
        if (stackedWidget->indexOf(widget) < 0) {
            stackedWidget->addWidget(widget);
        }
        // Switching before the old page is removed keeps the stack from showing some other page in
        // between. A null widget skips this and only drops the current page.
        stackedWidget->setCurrentWidget(widget);
    }
    if (previous != nullptr) {
        stackedWidget->removeWidget(previous);
        // removeWidget() does not delete the page. Deferring the deletion lets a slot of the old
        // page that asked for the change finish.
        previous->deleteLater();
    }
}

bool isApplicationActive()
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

qreal screenPhysicalDpi(const QScreen* screen)
{
    // Zero stands for no screen, so check it before dividing by the result.
    return screen != nullptr ? screen->physicalDotsPerInch() : 0.0;
}

} // namespace WidgetUtils
