#pragma once

// Reaching into a running QML scene from GoogleTest: waiting on the event loop, finding items by
// object name through the visual tree, evaluating expressions in an item's context, and driving
// shown items as a user would.

#include "testing/Eventually.h"

#include <QCoreApplication>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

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

// Shorter names the window tests use.
template <typename Predicate>
bool processUntil(Predicate predicate)
{
    return processEventsUntil(predicate);
}

inline QQuickItem* item(QQuickItem* root, const char* name) { return findQuickItem(root, name); }

// A shown item that the scene has laid out.
QQuickItem* placedItem(QQuickItem* root, const char* name)
{
    QQuickItem* found = nullptr;
    processUntil([&] {
        found = item(root, name);
        return found && found->isVisible() && found->width() > 0 && found->window() && found->window()->isExposed();
    });
    return found;
}

void click(QQuickItem* target)
{
    ASSERT_NE(target, nullptr);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(target->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

} // namespace
