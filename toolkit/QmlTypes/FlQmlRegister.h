#pragma once

#include "FaceloomExport.h"

namespace FlQmlRegister {

// Registers the toolkit's QML module "Faceloom" 1.0: its creatable types, the singletons (one new
// instance per engine), the attached button data, the enum holders and FontConstants. The
// program calls it first from its registerQmlTypes, before it registers its own module.
FACELOOM_EXPORT void registerFlQmlDataTypes();

} // namespace FlQmlRegister
