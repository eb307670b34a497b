#pragma once

#include <QtCore/qglobal.h>

// The library is built with hidden visibility; only the four registration functions are exported.
#if defined(SKINVAULT_BUILDING)
#define SKINVAULT_EXPORT Q_DECL_EXPORT
#else
#define SKINVAULT_EXPORT Q_DECL_IMPORT
#endif
