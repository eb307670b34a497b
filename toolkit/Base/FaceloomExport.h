#pragma once

#include <QtCore/qglobal.h>

// The library is built with hidden visibility; what the program and the tests may call is marked.
#if defined(FACELOOM_BUILDING)
#define FACELOOM_EXPORT Q_DECL_EXPORT
#else
#define FACELOOM_EXPORT Q_DECL_IMPORT
#endif
