#pragma once

#include "FaceloomExport.h"
#include "WObject.h"

#include <QVariantMap>

// Base of every controller of a QML view. The view receives it as its root property "controller";
// the toolkit never owns it and never calls init: the view's QML may, with or without a map.
class FACELOOM_EXPORT WQmlController : public WObject {
    Q_OBJECT

public:
    explicit WQmlController(QObject* parent);
    ~WQmlController() override;

    Q_INVOKABLE virtual void init(const QVariantMap& initialProperties = QVariantMap());
};
