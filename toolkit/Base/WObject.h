#pragma once

#include "FaceloomExport.h"

#include <QObject>

// Common base of the toolkit's objects that QML sees (controllers and data objects). It adds no
// meta-object of its own: its objects report their subclass's or QObject's.
class FACELOOM_EXPORT WObject : public QObject {
public:
    explicit WObject(QObject* parent);
};
