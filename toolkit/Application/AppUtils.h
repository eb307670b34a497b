#pragma once

#include "FaceloomExport.h"

#include <QIcon>
#include <QString>

// Logo paths and layout direction of the running application; neutral values outside a
// WApplication.
namespace AppUtils {

FACELOOM_EXPORT QString getAppPngIconPath();
FACELOOM_EXPORT QString getAppSvgIconPath();
// `transparent` gives a blank 32x32 icon (views with a parent window show none).
FACELOOM_EXPORT QIcon getDialogIcon(bool transparent);
FACELOOM_EXPORT bool isRTLLayoutDirection();

} // namespace AppUtils
