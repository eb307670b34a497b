/*
 * Gives the offscreen window behind a Qt Quick widget an empty title, whichever constructor is
 * used.
 */
#include "WQuickWidget.h"

#include "WQmlEngine.h"

#include <QQuickWindow>

WQuickWidget::WQuickWidget(QWidget* parent) : QQuickWidget(parent)
{
    quickWindow()->setTitle(QString());
}

WQuickWidget::WQuickWidget(WQmlEngine* engine, QWidget* parent) : QQuickWidget(engine, parent)
{
    quickWindow()->setTitle(QString());
}

WQuickWidget::~WQuickWidget() = default;
