#pragma once

#include <memory>
#include <string>

namespace EmbeddedBrowser::Core {

class IBrowser;
struct BrowserSettings;

// Which engine a browser is made with. Only WebView2 (here the linked Qt WebEngine) makes one.
enum BrowserType : int {
    Auto = 0,
    WebView2 = 1,
    Unset = 2,
};

// Makes the embedded browsers of the program and keeps one cookie store per browser name. One per
// process, made by the composition root on the first request; used from the GUI thread.
class IBrowserFactory {
public:
    virtual ~IBrowserFactory() = default;
    // Empty on failure: type 0 without a usable engine, type 2, or an unknown type.
    virtual std::shared_ptr<IBrowser> createBrowser(const BrowserSettings& settings, int browserType) = 0;
    virtual void deleteAllCookies() = 0;
    virtual void deleteCookies(const std::string& browserName) = 0;
    virtual bool isDefaultBrowserAvailable() = 0;
    virtual bool isBrowserTypeAvailable(int browserType) = 0;
};

} // namespace EmbeddedBrowser::Core
