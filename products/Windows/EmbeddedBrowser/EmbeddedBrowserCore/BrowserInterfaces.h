#pragma once

#include "Utilities/Guid.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The interfaces through which a browser meets its owner: the callbacks it reports every event
// to, the record that travels with the load events, and the window that lends it its parent.

namespace EmbeddedBrowser::Core {

class IBrowser;
using IBrowserPtr = std::shared_ptr<IBrowser>;

struct NavigateResult {
    std::string url;
    bool isSuccess = false;
    int32_t httpStatusCode = 0;
    int32_t webErrorStatus = 0;
    int32_t errorCode = 0;

    bool operator==(const NavigateResult&) const = default;
};

class IBrowserCallbacks {
public:
    virtual ~IBrowserCallbacks() = default;
    virtual void onTitleChanged(IBrowserPtr browser, std::string newTitle, std::string error) = 0;
    virtual void onFullScreenElementChanged(bool isFullScreenElementChanged) = 0;
    virtual void onLoadStart(IBrowserPtr browser, std::string url) = 0;
    virtual void onLoadEnd(IBrowserPtr browser, NavigateResult navigateResult) = 0;
    virtual void onLoadError(IBrowserPtr browser, NavigateResult navigateResult) = 0;
    virtual void onProcessMessageReceived(std::string name, std::vector<std::string> args) = 0;
    virtual void onProcessFullMessageReceived(std::string name, std::string fullMessage) = 0;
    virtual void onOpenURLFromTab(std::string targetUrl) = 0;
    virtual void receivedHttpAuthCredentials(std::string hostUrl, dovra::guid browserRefCallbackId) = 0;
    // Never called by the browser.
    virtual bool shouldContinueNavigationOnCertError(bool errorHasHappened) = 0;
    virtual void onEscapeKeyPressed() = 0;
    virtual void onF6KeyPressed() = 0;
    virtual void onInitializationFailure(IBrowserPtr browser, std::string reason, int32_t errorCode) = 0;
    virtual void onKeyEvent() = 0;
    virtual void onShortcutKeyPressed(bool isCtrlPressed, bool isShiftPressed, bool isAltPressed, char key) = 0;
    virtual void onMouseDownEvent() = 0;
    virtual void onPopupWindowOpened() = 0;
    virtual void onPopupWindowClosed() = 0;
    virtual void onRenderFinished() = 0;
    // Never called by the browser.
    virtual bool onDragEntered(std::vector<std::string> fileUrls) = 0;
    virtual void onFocusOutBrowser(bool next) = 0;
    virtual void onBrowserCreated() = 0;
    virtual void onNewPopupRequested(IBrowserPtr popupBrowser, std::string url) = 0;
    virtual void onRenderViewReady() = 0;
    virtual void onRenderProcessCrashed() = 0;
    virtual void onUrlBlocked(std::string url) = 0;
    virtual void onClientCertificateRequested(std::vector<std::string> certList) = 0;
};

class IWindow {
public:
    virtual ~IWindow() = default;
    // The native handle of the host window, 0 when there is none.
    virtual uintptr_t getWindowHandle() = 0;
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
};

} // namespace EmbeddedBrowser::Core
