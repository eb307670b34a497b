/*
 * Answers each request for a view with a null pointer and needs no QML engine, so a test can take
 * its callers through the branch where no window could be made.
 */
#pragma once

#include "IWQmlViewFactory.h"
#include "WPopupQuickView.h"
#include "WQuickView.h"

#include <QPointer>

namespace accessory_testing {

// Makes nothing, as a factory whose QML fails to load; tests override what they need to see.
class NullViewFactory : public IWQmlViewFactory {
public:
    // A default-constructed QPointer is null, so callers must test the result before using it.
    QPointer<WQuickWidget> createQmlWidget(const QString&, QWidget*, QObject*) const override { return {}; }
    QPointer<WCustomAccessibleQuickWidget> createCustomAccessibleQmlWidget(const QString&, QWidget*,
                                                                           QObject*) const override
    {
        return {};
    }
    QPointer<WQuickView> createQmlWindow(const QString&, QWindow*, QObject*) const override { return {}; }
    QPointer<WQuickView> createQmlDialog(const QString&, QWindow*, QObject*, bool) const override { return {}; }
    QPointer<WPopupQuickView> createQmlPopup(const QString&, QWindow*, QObject*, bool) const override { return {}; }
    // The callback is dropped uncalled; a caller does not even receive a null object.
    void createQmlComponent(const QString&, QObject*, QObject*, std::function<void(QObject*)>) const override {}
};

} // namespace accessory_testing
