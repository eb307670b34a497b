/*
 * Passes each browser callback on as a Qt signal with the same arguments, and gives the browser a
 * host window over a widget. A callback emits at once on the thread that calls it, so directly
 * connected receivers have run by the time it returns. Callbacks that need an answer do not ask
 * the receivers: they emit and answer false. The callbacks object keeps no data of its own, so the
 * order of the signals is the order of the browser's calls.
 */
#include "DefaultCallbacks.h"

#include <QMetaType>

namespace EmbeddedBrowser::Qt {

// No Qt parent, because the object is held by a std::shared_ptr and a parent would delete it as
// well.
DefaultCallbacks::DefaultCallbacks() : QObject(nullptr)
{
    // The names are spelled as in the signal declarations, without the outer namespace.
    qRegisterMetaType<Core::IBrowserPtr>("Core::IBrowserPtr");
    qRegisterMetaType<Core::NavigateResult>("Core::NavigateResult");
}

void DefaultCallbacks::onTitleChanged(Core::IBrowserPtr browser, std::string newTitle, std::string error)
{
    // The parameters are this call's own copies and are not used after the emit, so they can be
    // moved.
    emit signal_onTitleChanged(std::move(browser), std::move(newTitle), std::move(error));
}
void DefaultCallbacks::onFullScreenElementChanged(bool isFullScreenElementChanged)
{
    emit signal_onFullScreenElementChanged(isFullScreenElementChanged);
}
void DefaultCallbacks::onLoadStart(Core::IBrowserPtr browser, std::string url)
{
    emit signal_onLoadStart(std::move(browser), std::move(url));
}
void DefaultCallbacks::onLoadEnd(Core::IBrowserPtr browser, Core::NavigateResult navigateResult)
{
    emit signal_onLoadEnd(std::move(browser), std::move(navigateResult));
}
void DefaultCallbacks::onLoadError(Core::IBrowserPtr browser, Core::NavigateResult navigateResult)
{
    emit signal_onLoadError(std::move(browser), std::move(navigateResult));
}
void DefaultCallbacks::onProcessMessageReceived(std::string name, std::vector<std::string> args)
{
    emit signal_onProcessMessageReceived(std::move(name), std::move(args));
}
void DefaultCallbacks::onProcessFullMessageReceived(std::string name, std::string fullMessage)
{
    emit signal_onProcessFullMessageReceived(std::move(name), std::move(fullMessage));
}
void DefaultCallbacks::onOpenURLFromTab(std::string targetUrl)
{
    emit signal_onOpenURLFromTab(std::move(targetUrl));
}
void DefaultCallbacks::receivedHttpAuthCredentials(std::string hostUrl, dovra::guid browserRefCallbackId)
{
    emit signal_receivedHttpAuthCredentials(std::move(hostUrl), browserRefCallbackId);
}
bool DefaultCallbacks::shouldContinueNavigationOnCertError(bool errorHasHappened)
{
    // A signal brings no answer back, so a receiver can note the error but cannot let the
    // navigation go on.
    emit signal_shouldContinueNavigationOnCertError(errorHasHappened);
    return false;
}
void DefaultCallbacks::onEscapeKeyPressed() { emit signal_onEscapeKeyPressed(); }
void DefaultCallbacks::onF6KeyPressed() { emit signal_onF6KeyPressed(); }
void DefaultCallbacks::onInitializationFailure(Core::IBrowserPtr browser, std::string reason, int32_t errorCode)
{
    // Failure codes with the top bit set arrive as negative numbers: 0x80070005 comes as
    // -2147024891. A receiver that prints them in hexadecimal should cast to uint32_t first.
    emit signal_onInitializationFailure(std::move(browser), std::move(reason), errorCode);
}
void DefaultCallbacks::onKeyEvent() { emit signal_onKeyEvent(); }
void DefaultCallbacks::onShortcutKeyPressed(bool isCtrlPressed, bool isShiftPressed, bool isAltPressed, char key)
{
    emit signal_onShortcutKeyPressed(isCtrlPressed, isShiftPressed, isAltPressed, key);
}
void DefaultCallbacks::onMouseDownEvent() { emit signal_onMouseDownEvent(); }
void DefaultCallbacks::onPopupWindowOpened() { emit signal_onPopupWindowOpened(); }
void DefaultCallbacks::onPopupWindowClosed() { emit signal_onPopupWindowClosed(); }
void DefaultCallbacks::onRenderFinished() { emit signal_onRenderFinished(); }
bool DefaultCallbacks::onDragEntered(std::vector<std::string> fileUrls)
{
    // As with certificate errors, receivers hear of the files but do not influence the answer.
    emit signal_onDragEntered(std::move(fileUrls));
    return false;
}
void DefaultCallbacks::onFocusOutBrowser(bool next) { emit signal_onFocusOutBrowser(next); }
void DefaultCallbacks::onBrowserCreated() { emit signal_onBrowserCreated(); }
void DefaultCallbacks::onNewPopupRequested(Core::IBrowserPtr popupBrowser, std::string url)
{
    emit signal_onNewPopupRequested(std::move(popupBrowser), std::move(url));
}
void DefaultCallbacks::onRenderViewReady() { emit signal_onRenderViewReady(); }
void DefaultCallbacks::onRenderProcessCrashed() { emit signal_onRenderProcessCrashed(); }
void DefaultCallbacks::onUrlBlocked(std::string url) { emit signal_onUrlBlocked(std::move(url)); }
void DefaultCallbacks::onClientCertificateRequested(std::vector<std::string> certList)
{
    emit signal_onClientCertificateRequested(std::move(certList));
}

uintptr_t QWindowWrapper::getWindowHandle()
{
    // winId turns the widget into a native window if it is not one yet. Qt may give the widget
    // another handle later, for instance after a change of parent, so a stored handle can go
    // stale.
    return mWidget == nullptr ? 0 : static_cast<uintptr_t>(mWidget->winId());
}
// Width and height are in Qt's device-independent pixels, unlike the scaled size that
// BrowserContainer::resizeEvent hands to the browser.
int QWindowWrapper::getWidth() { return mWidget->width(); }
int QWindowWrapper::getHeight() { return mWidget->height(); }
void QWindowWrapper::show() { mWidget->show(); }
void QWindowWrapper::hide() { mWidget->hide(); }

} // namespace EmbeddedBrowser::Qt
