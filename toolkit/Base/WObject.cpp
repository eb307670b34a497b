/*
 * Hands the parent to QObject, which deletes the object with it.
 */
#include "WObject.h"

WObject::WObject(QObject* parent) : QObject(parent) {}
