#pragma once

// Finding and clicking items of the program's QML windows from GoogleTest, and running the event
// loop until something holds (bounded by testing/Eventually.h, never a fixed sleep).

#include "testing/Eventually.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace quick_testing {

inline void drain()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

template <typename Predicate>
bool processUntil(Predicate predicate)
{
    return testing_support::eventually([&] {
        QCoreApplication::processEvents();
        return predicate();
    });
}

// Through the visual tree: list delegates and loaded pages have no QObject parent to find them by.
inline QQuickItem* item(QQuickItem* root, const char* name)
{
    if (!root) {
        return nullptr;
    }
    if (root->objectName() == QLatin1String(name)) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = item(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// A shown item that the scene has laid out.
inline QQuickItem* placedItem(QQuickItem* root, const char* name)
{
    QQuickItem* found = nullptr;
    processUntil([&] {
        found = item(root, name);
        return found && found->isVisible() && found->width() > 0 && found->window() && found->window()->isExposed();
    });
    return found;
}

inline void click(QQuickItem* target)
{
    ASSERT_NE(target, nullptr);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(target->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

} // namespace quick_testing
