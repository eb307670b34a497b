// What the sign-in browser reads from pages: the code in a final page's body, the values of the
// out-of-band error redirect, and which loaded page counts as the requested one.

#include "SignInResult.h"


#include <gtest/gtest.h>

namespace {

using namespace EmbeddedBrowser::Qt;

// The body arrives as a JSON string literal: "\\n" below is the two characters backslash and n.
TEST(SignInResult, CodeRunsFromTheFirstCodeToTheLastEscapedLineBreak)
{
    const struct {
        const char* what;
        std::string body;
        std::string code;
    } cases[] = {
        {"a five-character code", R"("<pre>code=a1b2c\n</pre>")", "a1b2c"},
        {"no escaped line break", R"("<pre>code=a1b2c</pre>")", ""},
        {"a real line break only", "\"<pre>code=a1b2c\n</pre>\"", ""},
        {"a later escaped line break", R"("code=abc\nmore\n")", R"(abc\nmore)"},
        {"a later code", R"("code=abc\n code=xyz\n")", R"(abc\n code=xyz)"},
        {"an empty code", R"("code=\n")", ""},
        {"no code at all", R"("<p>Signed in</p>\n")", ""},
        {"a NUL before the escaped line break", std::string("code=ab\0c\\n", 11) + "", ""},
        {"a later code after a NUL", std::string("code=a\0code=b\\n", 15), "b"},
        // As long as a real page may be.
        {"a long page", "code=" + std::string(200000, 'x') + R"(\n)", std::string(200000, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(extractAuthCode(c.body), c.code);
    }
}

TEST(SignInResult, ErrorComesOnlyFromTheRedirectItselfDecoded)
{
    const struct {
        const char* url;
        bool isRedirect;
        RedirectValues values;
    } cases[] = {
        {"urn:ietf:wg:oauth:2.0:oob?error=access_denied&state=s1&email=a%40b.c", true,
         {"", "access_denied", "s1", "a@b.c"}},
        {"urn:ietf:wg:oauth:2.0:oob?error=a%26b&state=x%3Dy&email=a+b%40c.d", true, {"", "a&b", "x=y", "a+b@c.d"}},
        {"urn:ietf:wg:oauth:2.0:oob?error=denied", true, {"", "denied", "", ""}},
        // The parameter's name is matched as written.
        {"urn:ietf:wg:oauth:2.0:oob?ERROR=denied&state=s1", false, {}},
        {"urn:ietf:wg:oauth:2.0:oob?error=&state=s1", false, {}},
        {"urn:ietf:wg:oauth:2.0:oob?state=s1&xerror=denied", false, {}},
        // Pages that merely mention the redirect.
        {"https://idp.example/next?to=urn:ietf:wg:oauth:2.0:oob?error=denied", false, {}},
        {"https://idp.example/urn:ietf:wg:oauth:2.0:oob?error=denied", false, {}},
        {"http://urn:ietf:wg:oauth@evil.example/?error=denied", false, {}},
        {"URN:IETF:WG:OAUTH:2.0:OOB?error=denied", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        RedirectValues values;
        EXPECT_EQ(readErrorRedirect(c.url, values), c.isRedirect);
        EXPECT_EQ(values, c.values);
    }
}

TEST(SignInResult, RequestedPageIsTheSameSchemeHostPortAndPathOnly)
{
    const std::string requested = "https://idp.example:8443/oauth/final?state=s1";
    const struct {
        const char* url;
        bool same;
    } cases[] = {
        {"https://idp.example:8443/oauth/final?state=s1", true},
        {"HTTPS://IDP.EXAMPLE:8443/OAUTH/FINAL?other=1#frag", true},
        {"https://idp.example:8443/oauth/final", true},
        {"https://idp.example:8444/oauth/final", false},
        {"http://idp.example:8443/oauth/final", false},
        {"https://evil.example/?u=https://idp.example:8443/oauth/final?state=s1", false},
        {"https://idp.example:8443/oauth/final/more", false},
        {"https://idp.example.evil.example:8443/oauth/final", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(isRequestedPage(c.url, requested), c.same);
    }
    // Default ports count as written out.
    EXPECT_TRUE(isRequestedPage("https://idp.example:443/a", "https://idp.example/a"));
    // Nothing requested: no page is the requested one.
    EXPECT_FALSE(isRequestedPage("https://idp.example/a", ""));
}

} // namespace
