#pragma once

#include "DefaultCallbacks.h"
#include "EmbeddedBrowserCore/BrowserInterfaces.h"
#include "SignInResult.h"

#include "Utilities/Handle.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace EmbeddedBrowser::Core {
class IBrowserFactory;
}

namespace EmbeddedBrowser::Qt {

// The widget that runs the identity provider's sign-in pages in an embedded browser made by the
// process's browser factory. It reports the end of a sign-in through titleChanged: the code of a
// final page at the requested address (its body's code equal to its title), or the error, state
// and e-mail of the out-of-band error redirect. The browser keeps its data in "WebView2AuthLang"
// under the data folder (sign-out removes that folder). A browser that cannot be made (no engine
// module) or cannot start (its data folder cannot be made) reports browserFailed once, from the
// event loop, when a page is asked for. No address or code is logged. GUI thread only.
class BrowserContainer : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kRedirectBase = "urn:ietf:wg:oauth:2.0:oob";

    // Where containers get the process's browser factory. The composition root sets it when it is
    // made; without a source, or with a factory that is gone or makes nothing, the container has
    // no browser and does nothing.
    using BrowserFactorySource = std::function<dovra::handle<Core::IBrowserFactory>()>;
    static void setBrowserFactorySource(BrowserFactorySource source);

    BrowserContainer(const std::string& name, QWidget* parent);
    ~BrowserContainer() override;

    // Keeps the address as the requested one and asks the browser to load it.
    virtual void loadUrl(const std::string& url);

    const std::string& name() const { return mName; }

signals:
    void titleChanged(std::string code, std::string error, std::string state = {}, std::string email = {});
    void urlLoaded();
    void focusOutBrowser();
    void browserFailed();

protected:
    // For stand-ins in tests: the container without a browser inside.
    struct WithoutBrowser {};
    BrowserContainer(const std::string& name, QWidget* parent, WithoutBrowser);

    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    std::string mRequestedUrl;

private slots:
    virtual void onLoadStart(EmbeddedBrowser::Core::IBrowserPtr browser, std::string url);
    virtual void onUrlLoaded(EmbeddedBrowser::Core::IBrowserPtr browser,
                             EmbeddedBrowser::Core::NavigateResult navigateResult);
    void onTitleChanged(EmbeddedBrowser::Core::IBrowserPtr browser, std::string title, std::string error);

private:
    void onDocumentBody(const std::string& body, const Core::NavigateResult& navigateResult);
    // Tells browserFailed once, from the event loop, when a page has been asked for.
    void reportFailure();

    std::string mName;
    std::shared_ptr<Core::IBrowser> mBrowser;
    std::shared_ptr<DefaultCallbacks> mCallbacks;
    std::shared_ptr<QWindowWrapper> mWindow;
    std::string mPageTitle;
    // The browser could not be made or could not start.
    bool mFailed = false;
    bool mFailureReported = false;
};

} // namespace EmbeddedBrowser::Qt
