// Which addresses are the out-of-band sign-in redirect, and what the browser hands on from them.

#include "BrowserContainer.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace {

using EmbeddedBrowser::Qt::BrowserContainer;
using EmbeddedBrowser::Qt::RedirectValues;

// A true result says only that the address is the redirect: the bare address in the last row
// counts too, with all four values empty, so callers can't take it to mean that a code arrived.
TEST(SignInRedirect, ReadsTheFourValuesPercentDecoded)
{
    // Expected values stand in the order code, error, state, email. The query must be split at "&"
    // before it is decoded: decoding "a%26state%3Devil" first would produce a second state,
    // "evil", beside "good".
    const struct {
        const char* url;
        RedirectValues values;
    } cases[] = {
        {"urn:ietf:wg:oauth:2.0:oob?code=abc&state=s1&email=a%2Bb%40x.com", {"abc", "", "s1", "a+b@x.com"}},
        {"urn:ietf:wg:oauth:2.0:oob?error=access_denied&state=s2", {"", "access_denied", "s2", ""}},
        // A value holding "&" stays one value; "+" is not a space in this query.
        {"urn:ietf:wg:oauth:2.0:oob?code=a%26state%3Devil&state=good&email=a+b@x.com", {"a&state=evil", "", "good", "a+b@x.com"}},
        {"URN:IETF:WG:OAUTH:2.0:OOB?code=c", {"c", "", "", ""}},
        {"urn:ietf:wg:oauth:2.0:oob", {"", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        RedirectValues values;
        ASSERT_TRUE(BrowserContainer::parseRedirect(QUrl(QString::fromLatin1(c.url)), values));
        EXPECT_EQ(values.code, c.values.code);
        EXPECT_EQ(values.error, c.values.error);
        EXPECT_EQ(values.state, c.values.state);
        EXPECT_EQ(values.email, c.values.email);
    }
}

// Near misses: the redirect inside a path or a query value, one letter too many, the last part cut
// off. A plain search for the text would wrongly accept some of them.
TEST(SignInRedirect, OtherAddressesAreFollowed)
{
    for (const char* url : {"https://login.example/urn:ietf:wg:oauth:2.0:oob?code=x", "urn:ietf:wg:oauth:2.0:oobx?code=x",
                            "urn:ietf:wg:oauth:2.0?code=x", "http://127.0.0.1/?redirect=urn:ietf:wg:oauth:2.0:oob",
                            "about:blank"}) {
        SCOPED_TRACE(url);
        RedirectValues values;
        EXPECT_FALSE(BrowserContainer::parseRedirect(QUrl(QString::fromLatin1(url)), values));
    }
}

} // namespace
