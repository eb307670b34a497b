#pragma once

#include <QPointer>
#include <QWidget>

#include <string>

class QUrl;
class QWebEngineProfile;
class QWebEngineView;

namespace EmbeddedBrowser::Qt {

// The query values of the OAuth out-of-band redirect, percent-decoded.
struct RedirectValues {
    std::string code;
    std::string error;
    std::string state;
    std::string email;
};

// The widget that shows the identity provider's pages for sign-in. The browser keeps its cookies
// and cache in "WebView2AuthLang" under the data folder (sign-out removes that folder). A
// navigation to "urn:ietf:wg:oauth:2.0:oob" is never followed: its query values are reported
// through titleChanged, once; after that the container reports nothing more. GUI thread only.
class BrowserContainer : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kRedirectBase = "urn:ietf:wg:oauth:2.0:oob";

    // Lets the browser route the redirect's scheme to the container instead of the desktop. Call
    // once before the application object is made (the browser reads its schemes at start).
    static void registerRedirectScheme();

    BrowserContainer(std::string name, QWidget* parent);
    ~BrowserContainer() override;

    // Keeps the address and asks the browser to load it. The address is never logged.
    virtual void loadUrl(std::string url);

    // True when `url` is the out-of-band redirect (any query, any letter case of the base); its
    // values are then put in `values`.
    static bool parseRedirect(const QUrl& url, RedirectValues& values);

    const std::string& name() const { return mName; }

signals:
    void titleChanged(std::string code, std::string error, std::string state, std::string email);
    void urlLoaded();
    void focusOutBrowser();

protected:
    // For stand-ins in tests: the container without a browser inside.
    struct WithoutBrowser {};
    BrowserContainer(std::string name, QWidget* parent, WithoutBrowser);

    // The redirect as the browser saw it; reports it unless one was reported already.
    void reportRedirect(const RedirectValues& values);
    void reportLoaded();

    std::string mUrl;

private:
    void onFocusChanged(QWidget* old, QWidget* now);

    std::string mName;
    bool mRedirected = false;
    QWebEngineProfile* mProfile = nullptr;
    QPointer<QWebEngineView> mView;
};

} // namespace EmbeddedBrowser::Qt
