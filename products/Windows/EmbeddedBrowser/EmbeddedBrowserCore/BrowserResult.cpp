/*
 * Turns engine result codes into log lines and works on the host window through its native handle.
 * A failed code passes through checkBrowserResult, which adds the text from getSystemErrorText's
 * fixed table and logs the whole. The focus and resize helpers first turn the handle into a widget
 * and do nothing more when there is none. No state is kept between calls.
 */
#include "EmbeddedBrowserCore/BrowserResult.h"

#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"

#include <QApplication>
#include <QWidget>

#include <cmath>
#include <iomanip>
#include <sstream>

namespace EmbeddedBrowser::Core {

namespace {

// Accepts both separators, even mixed: "src/core\Browser.cpp" gives "Browser.cpp". A path that
// ends in a separator gives empty text.
std::string fileNamePart(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// QWidget::find knows only widgets of this process, so a foreign or stale handle gives null just
// as 0 does, and callers must check for it.
QWidget* hostWidget(uintptr_t windowHandle)
{
    return windowHandle == 0 ? nullptr : QWidget::find(static_cast<WId>(windowHandle));
}

} // namespace

bool checkBrowserResult(HRESULT code, std::string_view message, const std::string& sourcePath, int line,
                        std::string_view functionName, bool assertOnFailure)
{
    if (code >= 0) {
        return true;
    }
    std::ostringstream text;
    // The line number is written before std::hex and stays decimal. A failure code has its top bit
    // set, so it always fills eight digits and the width never pads: kFail prints as 0x80004005.
    text << message << " (" << fileNamePart(sourcePath) << " " << line << ") " << functionName << " : 0x"
         << std::hex << std::setw(8) << static_cast<uint32_t>(code) << ". Error message: "
         << getSystemErrorText(static_cast<uint32_t>(code));
    const auto built = text.str();
    DOVRA_LOG_ERROR(built);
    if (assertOnFailure) {
        DOVRA_REPORT_FAILURE("false", built);
    }
    return false;
}

std::string getSystemErrorText(uint32_t code)
{
    // The texts the system gives for the codes the engine layer produces.
    switch (code) {
    case 0x8000FFFFu:
        return "Catastrophic failure\r\n";
    case 0x80004001u:
        return "Not implemented\r\n";
    case 0x80004002u:
        return "No such interface supported\r\n";
    case 0x80004004u:
        return "Operation aborted\r\n";
    case 0x80004005u:
        return "Unspecified error\r\n";
    case 0x80070002u:
        return "The system cannot find the file specified.\r\n";
    case 0x80070005u:
        return "Access is denied.\r\n";
    case 0x8007000Eu:
        return "Not enough memory resources are available to complete this operation.\r\n";
    case 0x80070050u:
        return "The file exists.\r\n";
    case 0x80070057u:
        return "The parameter is incorrect.\r\n";
    case 0x80070578u:
        return "Invalid window handle.\r\n";
    // An unlisted code still gets logged; its line just ends after "Error message: ".
    default:
        return {};
    }
}

void logUnsupportedFeature(std::string_view interfaceName)
{
    DOVRA_LOG_ERROR("Features under " + std::string(interfaceName) + " not supported in current runtime version.");
}

bool isFirstChildFocused(uintptr_t windowHandle)
{
    QWidget* host = hostWidget(windowHandle);
    QWidget* focus = QApplication::focusWidget();
    if (host == nullptr || focus == nullptr) {
        return false;
    }
    // The view takes the focus through an inner widget of its own, so the first child counts with
    // everything inside it.
    for (QObject* child : host->children()) {
        // Children can also be layouts or other plain objects, which are passed over. The first
        // widget settles the answer, even when it is false.
        if (auto* first = qobject_cast<QWidget*>(child)) {
            return first == focus || first->isAncestorOf(focus);
        }
    }
    return false;
}

void resizeWindow(uintptr_t windowHandle, int width, int height)
{
    QWidget* host = hostWidget(windowHandle);
    if (host == nullptr) {
        return;
    }
    // Qt sizes widgets in logical pixels, so device pixels are divided by the ratio and rounded:
    // 1200 x 801 at 1.5 becomes 800 x 534.
    const double ratio = host->devicePixelRatioF() > 0 ? host->devicePixelRatioF() : 1.0;
    host->resize(static_cast<int>(std::lround(width / ratio)), static_cast<int>(std::lround(height / ratio)));
}

} // namespace EmbeddedBrowser::Core
