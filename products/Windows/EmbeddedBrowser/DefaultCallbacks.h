#pragma once

#include "EmbeddedBrowserCore/BrowserInterfaces.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

// Lets qt_metacast("Core::IBrowserCallbacks") find the callbacks part of a DefaultCallbacks.
Q_DECLARE_INTERFACE(EmbeddedBrowser::Core::IBrowserCallbacks, "Core::IBrowserCallbacks")

namespace EmbeddedBrowser::Qt {

// The browser's callbacks as Qt signals, emitted on the thread that calls them (the GUI thread).
// The two names "Core::IBrowserPtr" and "Core::NavigateResult" are registered on construction, so
// receivers in other threads can take the signals queued. Hold it in a std::shared_ptr.
class DefaultCallbacks : public QObject, public Core::IBrowserCallbacks {
    Q_OBJECT
    Q_INTERFACES(EmbeddedBrowser::Core::IBrowserCallbacks)

public:
    DefaultCallbacks();

    void onTitleChanged(Core::IBrowserPtr browser, std::string newTitle, std::string error) override;
    void onFullScreenElementChanged(bool isFullScreenElementChanged) override;
    void onLoadStart(Core::IBrowserPtr browser, std::string url) override;
    void onLoadEnd(Core::IBrowserPtr browser, Core::NavigateResult navigateResult) override;
    void onLoadError(Core::IBrowserPtr browser, Core::NavigateResult navigateResult) override;
    void onProcessMessageReceived(std::string name, std::vector<std::string> args) override;
    void onProcessFullMessageReceived(std::string name, std::string fullMessage) override;
    void onOpenURLFromTab(std::string targetUrl) override;
    void receivedHttpAuthCredentials(std::string hostUrl, dovra::guid browserRefCallbackId) override;
    // Emits, then answers false.
    bool shouldContinueNavigationOnCertError(bool errorHasHappened) override;
    void onEscapeKeyPressed() override;
    void onF6KeyPressed() override;
    void onInitializationFailure(Core::IBrowserPtr browser, std::string reason, int32_t errorCode) override;
    void onKeyEvent() override;
    void onShortcutKeyPressed(bool isCtrlPressed, bool isShiftPressed, bool isAltPressed, char key) override;
    void onMouseDownEvent() override;
    void onPopupWindowOpened() override;
    void onPopupWindowClosed() override;
    void onRenderFinished() override;
    // Emits, then answers false.
    bool onDragEntered(std::vector<std::string> fileUrls) override;
    void onFocusOutBrowser(bool next) override;
    void onBrowserCreated() override;
    void onNewPopupRequested(Core::IBrowserPtr popupBrowser, std::string url) override;
    void onRenderViewReady() override;
    void onRenderProcessCrashed() override;
    void onUrlBlocked(std::string url) override;
    void onClientCertificateRequested(std::vector<std::string> certList) override;

signals:
    void signal_onTitleChanged(Core::IBrowserPtr browser, std::string newTitle, std::string error);
    void signal_onFullScreenElementChanged(bool isFullScreenElementChanged);
    void signal_onLoadStart(Core::IBrowserPtr browser, std::string url);
    void signal_onLoadEnd(Core::IBrowserPtr browser, Core::NavigateResult navigateResult);
    void signal_onLoadError(Core::IBrowserPtr browser, Core::NavigateResult navigateResult);
    void signal_onProcessMessageReceived(std::string name, std::vector<std::string> args);
    void signal_onProcessFullMessageReceived(std::string name, std::string fullMessage);
    void signal_onOpenURLFromTab(std::string targetUrl);
    void signal_receivedHttpAuthCredentials(std::string hostUrl, dovra::guid browserRefCallbackId);
    void signal_shouldContinueNavigationOnCertError(bool errorHasHappened);
    void signal_onEscapeKeyPressed();
    void signal_onF6KeyPressed();
    void signal_onKeyEvent();
    void signal_onShortcutKeyPressed(bool isCtrlPressed, bool isShiftPressed, bool isAltPressed, char key);
    void signal_onMouseDownEvent();
    void signal_onPopupWindowOpened();
    void signal_onPopupWindowClosed();
    void signal_onRenderFinished();
    void signal_onDragEntered(std::vector<std::string> fileUrls);
    void signal_onFocusOutBrowser(bool next);
    void signal_onBrowserCreated();
    // Nothing emits it.
    void signal_onLoadRedirect(Core::IBrowserPtr browser, std::string url);
    void signal_onNewPopupRequested(Core::IBrowserPtr popupBrowser, std::string url);
    void signal_onRenderViewReady();
    void signal_onRenderProcessCrashed();
    void signal_onInitializationFailure(Core::IBrowserPtr browser, std::string reason, int errorCode);
    void signal_onUrlBlocked(std::string url);
    void signal_onClientCertificateRequested(std::vector<std::string> certList);
};

// The host window over a widget (not owned). The widget must outlive the wrapper's use; the
// size, show and hide operations expect one to be set.
class QWindowWrapper : public Core::IWindow {
public:
    QWindowWrapper() = default;
    explicit QWindowWrapper(QWidget* widget) : mWidget(widget) {}

    void setWidget(QWidget* widget) { mWidget = widget; }

    // The widget's native handle (made on first use), 0 without a widget.
    uintptr_t getWindowHandle() override;
    int getWidth() override;
    int getHeight() override;
    void show() override;
    void hide() override;

private:
    QWidget* mWidget = nullptr;
};

} // namespace EmbeddedBrowser::Qt
