/*
 * Declares the concrete factory behind IWQmlViewFactory. It has no data members, so an instance
 * carries no state from one call to the next. It is a QObject as well, which lets it serve as the
 * context of the connection that logs a component object's destruction.
 */
#pragma once

#include "FaceloomExport.h"
#include "IWQmlViewFactory.h"

#include <QObject>

class WQmlEngine;

// Creates the views on the application's one QML engine and logs how each one loads, fails and
// goes. Without an application engine every operation warns and makes nothing.
class FACELOOM_EXPORT WQmlViewFactory : public QObject, public IWQmlViewFactory {
public:
    WQmlViewFactory();
    ~WQmlViewFactory() override;

    QPointer<WQuickWidget> createQmlWidget(const QString& qmlFile, QWidget* parent,
                                           QObject* controller) const override;
    QPointer<WCustomAccessibleQuickWidget> createCustomAccessibleQmlWidget(const QString& qmlFile, QWidget* parent,
                                                                           QObject* controller) const override;
    QPointer<WQuickView> createQmlWindow(const QString& qmlFile, QWindow* parent,
                                         QObject* controller) const override;
    QPointer<WQuickView> createQmlDialog(const QString& qmlFile, QWindow* parent, QObject* controller,
                                         bool sizeToRoot) const override;
    QPointer<WPopupQuickView> createQmlPopup(const QString& qmlFile, QWindow* parent, QObject* controller,
                                             bool dialog) const override;
    void createQmlComponent(const QString& qmlFile, QObject* parent, QObject* controller,
                            std::function<void(QObject*)> created) const override;

private:
    // Shared by the operations that return a view. The template is defined in the .cpp file, so it
    // can only be instantiated there; a new view type needs its own public operation. A null
    // engine or an empty name gives a null pointer, and `fixedFrame` matters only for windows.
    template <typename View, typename Parent>
    QPointer<View> createQmlView(const QString& qmlFile, Parent* parent, QObject* controller, WQmlEngine* engine,
                                 bool fixedFrame) const;
};
