/*
 * Gives controllers an init() that does nothing unless a subclass overrides it.
 */
#include "WQmlController.h"

WQmlController::WQmlController(QObject* parent) : WObject(parent) {}

WQmlController::~WQmlController() = default;

void WQmlController::init(const QVariantMap& /*initialProperties*/) {}
