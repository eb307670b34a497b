#pragma once

// Reaching into a running QML scene from GoogleTest: waiting on the event loop, finding items by
// object name through the visual tree, and evaluating expressions in an item's context.

#include "testing/Eventually.h"

#include <QCoreApplication>
#include <QQmlExpression>
#include <QQuickItem>

#include <gtest/gtest.h>

namespace {

template <typename Predicate>
bool processEventsUntil(Predicate predicate)
{
    return testing_support::eventually([&] {
        QCoreApplication::processEvents();
        return predicate();
    });
}

// Through the visual tree: list delegates and stack pages have no QObject parent to find them by.
inline QQuickItem* findQuickItem(QQuickItem* root, const char* name)
{
    if (!root) {
        return nullptr;
    }
    if (root->objectName() == QLatin1String(name)) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findQuickItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

inline QVariant evaluateIn(QQuickItem* root, const QString& expression)
{
    QQmlExpression qml(qmlContext(root), root, expression);
    const QVariant result = qml.evaluate();
    EXPECT_FALSE(qml.hasError()) << qml.error().toString().toStdString();
    return result;
}

} // namespace
