#pragma once

#include "FaceloomExport.h"

#include <QQuickWidget>

class WQmlEngine;

// A QML scene embedded in a widget window.
class FACELOOM_EXPORT WQuickWidget : public QQuickWidget {
    Q_OBJECT

public:
    explicit WQuickWidget(QWidget* parent = nullptr);
    WQuickWidget(WQmlEngine* engine, QWidget* parent);
    ~WQuickWidget() override;
};
