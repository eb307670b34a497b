#pragma once

#include "FaceloomExport.h"

#include <QPointer>
#include <QString>

#include <functional>

class QObject;
class QWidget;
class QWindow;
class WCustomAccessibleQuickWidget;
class WPopupQuickView;
class WQuickView;
class WQuickWidget;

// Makes every QML surface of the program from a file name under "qrc:/Qml/" ("MainWindowView.qml"),
// handing the view its controller as the root property "controller". Nothing returned owns the
// controller. An empty name gives a null pointer (or no object).
class FACELOOM_EXPORT IWQmlViewFactory {
public:
    virtual ~IWQmlViewFactory();

    virtual QPointer<WQuickWidget> createQmlWidget(const QString& qmlFile, QWidget* parent,
                                                   QObject* controller) const = 0;
    virtual QPointer<WCustomAccessibleQuickWidget> createCustomAccessibleQmlWidget(const QString& qmlFile,
                                                                                   QWidget* parent,
                                                                                   QObject* controller) const = 0;
    // A null parent makes a top-level window.
    virtual QPointer<WQuickView> createQmlWindow(const QString& qmlFile, QWindow* parent,
                                                 QObject* controller) const = 0;
    // Transient for `parent`; with `sizeToRoot` the window follows its root item's size.
    virtual QPointer<WQuickView> createQmlDialog(const QString& qmlFile, QWindow* parent, QObject* controller,
                                                 bool sizeToRoot) const = 0;
    // A frameless popup on `parent`'s screen that hides and goes away when it loses focus (or
    // `parent` moves); `dialog` adds the Dialog window type.
    virtual QPointer<WPopupQuickView> createQmlPopup(const QString& qmlFile, QWindow* parent, QObject* controller,
                                                     bool dialog) const = 0;
    // Compiles asynchronously; `created` (may be empty) gets the object once it exists.
    virtual void createQmlComponent(const QString& qmlFile, QObject* parent, QObject* controller,
                                    std::function<void(QObject*)> created) const = 0;
};
