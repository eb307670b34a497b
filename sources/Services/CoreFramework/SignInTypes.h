#pragma once

#include <cstdint>

// Kinds passed along the sign-out path. The core does not act on them; only the values this
// system passes are named.
enum class LogoutType : int32_t {
    SingleSignOn = 2,
};

// How the sign-in page is shown to the user, by platform; the names are the text form the
// pre-authentication configuration uses.
enum class AuthorizationUserAgentType : int32_t {
    Android_WebView = 0,
    Android_ChromeCustomTabs = 1,
    Android_BrowserCrossLaunch = 2,
    Ios_WKWebView = 3,
    Ios_SFSafariViewController = 4,
    Ios_ASWebAuthenticationSession = 5,
    Windows_WebView2 = 6,
    Windows_BrowserCrossLaunch = 7,
    Mac_WKWebView = 8,
    Mac_ASWebAuthenticationSession = 9,
    Mac_BrowserCrossLaunch = 10,
    Linux_WebView = 11,
    Linux_BrowserCrossLaunch = 12,
    Default = 13,
};

namespace OAuthHelper {
// Which part of the program asked for a sign-out.
enum class OriginModule : int32_t {
    Unknown = 0,
};
} // namespace OAuthHelper
