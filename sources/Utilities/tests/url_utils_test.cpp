/*
 * Checks the URL helpers through tables of inputs and expected results: parsing and building, host
 * and scheme lookup, splitting and joining, query encoding, and matching against domains and allow
 * lists. Most tests compare return values directly. The logging tests register a capturing logger
 * with the process-wide root logger and take its records after a call, to verify both the message
 * and that no part of the URL shows up in it. The allow-list tests feed two tables, one of basic
 * matches and one of disguised URLs, through a single parameterized check.
 */
#include "Utilities/UrlUtils.h"

#include "Utilities/RootLogger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>

namespace UrlUtils {
namespace {

TEST(UrlParseTest, SplitsAUrlIntoItsParts)
{
    UrlParts parts;
    // Scheme and host come back in lower case, while path and query keep their spelling. The
    // fragment "#top" is in neither the path nor the query.
    ASSERT_TRUE(parseUrl("HTTPS://Login.Example:8443/api/items?x=1&y=a%20b&x=2#top", parts));
    EXPECT_EQ(parts.scheme, "https");
    EXPECT_EQ(parts.host, "login.example");
    EXPECT_EQ(parts.port, 8443);
    EXPECT_EQ(parts.path, "/api/items");
    // One entry per key, the last one winning; values stay percent-encoded.
    EXPECT_EQ(parts.query, (std::map<std::string, std::string>{{"x", "2"}, {"y", "a%20b"}}));

    // Reuses the filled structure on purpose: a successful parse must replace the old port and
    // query, not merge with them. An absent path becomes "/", and an absent port is reported as
    // zero or less.
    ASSERT_TRUE(parseUrl("https://example.com", parts));
    EXPECT_EQ(parts.path, "/");
    EXPECT_LE(parts.port, 0);
    EXPECT_TRUE(parts.query.empty());
}

TEST(UrlParseTest, InvalidTextLeavesThePartsUnchanged)
{
    UrlParts parts;
    // Fills the parts first, so that a failed parse which cleared or half-wrote them would be
    // noticed.
    ASSERT_TRUE(parseUrl("https://kept.example/p?k=v", parts));
    // A space, angle brackets and a control character each make the whole text invalid, wherever
    // they stand.
    for (const char* invalid : {"a b", "https://x/a b", "https://x/<tag>", "https://x/\x01"}) {
        EXPECT_FALSE(parseUrl(invalid, parts)) << invalid;
        EXPECT_EQ(parts.host, "kept.example");
        EXPECT_EQ(parts.query.at("k"), "v");
    }
}

TEST(UrlBuildTest, BuildsFromPartsWithEncodedQueryInKeyOrder)
{
    UrlParts parts;
    parts.scheme = "https";
    parts.host = "api.example";
    parts.port = 8443;
    parts.path = "/v1/items";
    // Inserted as z, a but written as a, z, since the map sorts its keys. In the value, the space
    // becomes %20 and the ampersand %26, so the value cannot be read as two parameters.
    parts.query = {{"z", "last"}, {"a", "x y&z"}};
    std::string url;
    ASSERT_TRUE(buildUrl(parts, url));
    EXPECT_EQ(url, "https://api.example:8443/v1/items?a=x%20y%26z&z=last");

    // What was built parses back to the same parts, the value arriving encoded.
    UrlParts parsed;
    ASSERT_TRUE(parseUrl(url, parsed));
    EXPECT_EQ(parsed.host, "api.example");
    // Parsing does not undo the encoding, so a caller who wants "x y&z" back has to decode the
    // value.
    EXPECT_EQ(parsed.query.at("a"), "x%20y%26z");
}

TEST(UrlQueryParameterTest, ReadsOneParameterOrNothing)
{
    EXPECT_EQ(getQueryParameter("https://h/cb?code=abc&state=s1", "code"), "abc");
    EXPECT_EQ(getQueryParameter("https://h/cb?error=access_denied", "error"), "access_denied");
    // An absent parameter and an invalid URL both give an empty string, so callers cannot tell the
    // two apart from the result.
    EXPECT_EQ(getQueryParameter("https://h/cb?code=abc", "error"), "");
    EXPECT_EQ(getQueryParameter("not a url?error=x", "error"), "");
}

TEST(UrlHostTest, HostAndSchemeOfValidUrlsOnly)
{
    std::string host = "kept";
    std::string scheme = "kept";
    ASSERT_TRUE(getHost("https://Sub.Example.COM:8443/x", host));
    EXPECT_EQ(host, "sub.example.com");
    ASSERT_TRUE(getScheme("WSS://h/", scheme));
    EXPECT_EQ(scheme, "wss");
    // Both outputs get a known value again, which shows that a failed lookup leaves its output
    // alone.
    host = scheme = "kept";
    EXPECT_FALSE(getHost("https://x/a b", host));
    EXPECT_FALSE(getScheme("https://x/a b", scheme));
    EXPECT_EQ(host, "kept");
    EXPECT_EQ(scheme, "kept");
}

// One URL and whether it counts as relative.
struct RelativeCase {
    const char* url;
    bool relative;
};

TEST(UrlRelativeTest, RelativeMeansNoAuthorityAndNotEmpty)
{
    // A lone "/" counts as empty and so is not relative, while "//h/x" names a host even without a
    // scheme.
    const RelativeCase cases[] = {{"/api/items", true},   {"api/items?x=1", true}, {"?x=1", true},
                                  {"", false},            {"/", false},            {"https://h/x", false},
                                  {"https://h", false},   {"//h/x", false}};
    for (const RelativeCase& c : cases) {
        // Copying char by char into UTF-16 is correct only for ASCII, which all the cases are.
        const std::string url = c.url;
        EXPECT_EQ(isRelative(std::u16string(url.begin(), url.end())), c.relative) << c.url;
    }
    // Invalid text raises an exception here instead of giving false, so callers must be ready for
    // both outcomes.
    EXPECT_THROW(isRelative(u"a b"), std::exception);
}

// Captures what reaches the process-wide logger.
class CapturingLogger : public dovra::Logger {
public:
    void write(const std::string& line, const dovra::LogRecord& record) override
    {
        std::lock_guard lock(mMutex);
        // Keeps the structured record and ignores the formatted line, so the tests do not depend
        // on the log layout.
        mRecords.push_back(record);
    }
    void openLogFiles() override {}
    void flushAndClose() override {}
    void flush() override {}

    std::vector<dovra::LogRecord> take()
    {
        // Drains before locking: write() needs the same mutex, so waiting for pending lines while
        // holding it could block forever.
        dovra::RootLogger::instance().drain();
        std::lock_guard lock(mMutex);
        // Hands over the records and leaves the list empty, so each call returns what arrived
        // since the one before.
        return std::exchange(mRecords, {});
    }

private:
    std::mutex mMutex;
    std::vector<dovra::LogRecord> mRecords; // guarded by mMutex
};

// Shares one registered logger among its tests, which therefore have to clear it between them.
class UrlLoggingTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Done once per suite; registering in SetUp() would add another logger for each test.
        sLogger = std::make_shared<CapturingLogger>();
        dovra::RootLogger::instance().registerLogger(sLogger);
    }
    // Discards lines logged by earlier tests, which would otherwise spoil the counts.
    void SetUp() override { sLogger->take(); }

    // The one line logged since the last call: its level and message. The URL never appears.
    static void expectOneErrorLine(const std::string& message, const std::string& secretPart)
    {
        const std::vector<dovra::LogRecord> records = sLogger->take();
        // Must be an ASSERT, since the lines below read the first record and there may be none.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, "Error");
        EXPECT_EQ(records[0].message, message);
        // The callers pass a word taken from the rejected URL, so a message that quoted the URL
        // would be caught.
        EXPECT_EQ(records[0].message.find(secretPart), std::string::npos);
    }
    static void expectNothingLogged() { EXPECT_TRUE(sLogger->take().empty()); }

    static inline std::shared_ptr<CapturingLogger> sLogger;
};

TEST_F(UrlLoggingTest, WideHostParsesStrictlyOrEncodingInvalidText)
{
    EXPECT_EQ(getHost(u"https://Login.Example/a", kParseStrict), u"login.example");
    // The same kind of text that strict parsing rejects is accepted in this mode, because the
    // space is encoded before parsing. Nothing is logged for it.
    EXPECT_EQ(getHost(u"https://login.example/a b", kParseEncodingInvalid), u"login.example");
    expectNothingLogged();

    // Failure gives an empty host and one log line, not an exception.
    EXPECT_EQ(getHost(u"https://login.example/token=secret b", kParseStrict), u"");
    expectOneErrorLine("Couldn't parse URI!", "secret");
}

TEST_F(UrlLoggingTest, SplitsBaseAndRest)
{
    // Base and rest together make up the URL, with the slash after the host belonging to the base.
    struct Case {
        std::u16string url;
        std::u16string base;
        std::u16string rest;
    };
    // User info and port stay in the base; query and fragment go with the rest. A URL that ends at
    // the host gains the slash, so its base is the same as that of the URL written with one.
    const Case cases[] = {
        {u"https://cloud.example:8443/api/items?x=1", u"https://cloud.example:8443/", u"api/items?x=1"},
        {u"https://user@cloud.example/p#f", u"https://user@cloud.example/", u"p#f"},
        {u"https://cloud.example/", u"https://cloud.example/", u""},
        {u"https://cloud.example", u"https://cloud.example/", u""},
    };
    for (const Case& c : cases) {
        const auto [base, rest] = splitBaseAndPath(c.url, kParseStrict);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(rest, c.rest);
    }
    expectNothingLogged();

    // The space makes the URL invalid: both halves come back empty and one error is logged,
    // without the token text.
    const auto [base, rest] = splitBaseAndPath(u"https://cloud.example/token=secret b", kParseStrict);
    EXPECT_EQ(base, u"");
    EXPECT_EQ(rest, u"");
    expectOneErrorLine("Couldn't parse out URI!", "secret");
}

// Two pieces and the exact text expected from joining them.
struct JoinCase {
    const char* base;
    const char* path;
    const char* expected;
};

TEST(UrlJoinTest, JoinsWithOneSlash)
{
    // A slash is added when neither side has one, but not before a path that starts with "?",
    // which continues the base as its query. An empty path leaves the base as it was, and an empty
    // base still yields a leading slash.
    const JoinCase cases[] = {
        {"https://h/api", "items", "https://h/api/items"},
        {"https://h/api/", "items", "https://h/api/items"},
        {"https://h/api", "?x=1", "https://h/api?x=1"},
        {"https://h/api/", "?x=1", "https://h/api/?x=1"},
        {"https://h/api", "/items", "https://h/api/items"},
        {"https://h/api/", "/items", "https://h/api//items"},
        {"https://h/api", "", "https://h/api"},
        {"/", "items", "/items"},
        {"/", "/items", "/items"},
        {"", "items", "/items"},
    };
    for (const JoinCase& c : cases) {
        EXPECT_EQ(joinUrl(c.base, c.path), c.expected) << c.base << " + " << c.path;
    }
}

TEST(UrlQueryTest, AppendQueryStringEncodesValuesSoTheyCannotRewriteTheQuery)
{
    // The parameters are written in key order, not in the order given: b, a becomes a=1&b=2.
    EXPECT_EQ(appendQueryString("https://h/p", {{"b", "2"}, {"a", "1"}}), "https://h/p?a=1&b=2");
    // No parameters means no trailing "?" either.
    EXPECT_EQ(appendQueryString("https://h/p", {}), "https://h/p");

    // The value holds the characters that would end it or start a new parameter (&, =, #), and all
    // are escaped. The two UTF-8 bytes of the accented letter are escaped one by one, as %C3%A9.
    const std::string url = appendQueryString("https://h/p", {{"q", "a b&admin=1#x"}, {"z", "caf\xC3\xA9"}});
    EXPECT_EQ(url, "https://h/p?q=a%20b%26admin%3D1%23x&z=caf%C3%A9");
    UrlParts parts;
    ASSERT_TRUE(parseUrl(url, parts));
    // Parsing the result again finds just q and z: the "admin=1" inside the value has not become a
    // parameter of its own.
    EXPECT_EQ(parts.query.size(), 2u);
    EXPECT_FALSE(parts.query.count("admin"));
}

TEST(UrlQueryTest, BuilderEncodesValuesInTheOrderAdded)
{
    UrlQueryBuilder builder("https://h/search");
    EXPECT_EQ(builder.toString(), "https://h/search");
    // Unlike the map used above, this list keeps its order and allows a repeated key, so both
    // "tag" entries appear.
    builder.params = {{"q", "two words"}, {"tag", "a&b"}, {"tag", "c"}};
    EXPECT_EQ(builder.toString(), "https://h/search?q=two%20words&tag=a%26b&tag=c");
    EXPECT_EQ(builder.toWString(), u"https://h/search?q=two%20words&tag=a%26b&tag=c");
}

TEST(UrlTextTest, StripsAngleBrackets)
{
    // Takes the text between the brackets and drops what follows the closing one, as in the value
    // of a Link header.
    EXPECT_EQ(stripAngleBrackets("<https://h/next?page=2>; rel=\"next\""), "https://h/next?page=2");
    EXPECT_EQ(stripAngleBrackets("<>"), "");
    // Both brackets are required: with either one missing, the result is empty rather than the
    // bare text.
    EXPECT_EQ(stripAngleBrackets("<https://h/next"), "");
    EXPECT_EQ(stripAngleBrackets("https://h/next>"), "");
    EXPECT_EQ(stripAngleBrackets(""), "");
}

TEST(UrlTextTest, EncodesOnlyInvalidUrls)
{
    EXPECT_EQ(encodeIfInvalid(""), "");
    // A valid URL is returned untouched. Encoding it again would turn %20 into %2520 and change
    // its meaning.
    EXPECT_EQ(encodeIfInvalid("https://h/a%20b?x=1"), "https://h/a%20b?x=1");
    EXPECT_EQ(encodeIfInvalid("https://h/a b"), "https://h/a%20b");
    EXPECT_EQ(encodeIfInvalid("https://h/\"q\""), "https://h/%22q%22");
}

// A URL, the domain to test it against and the expected answer.
struct HostCase {
    const char* url;
    const char* domain;
    bool expected;
};

// GoogleTest finds this overload through the type's namespace, so it has to stay beside the
// struct. Failures then show the URL and domain instead of raw bytes.
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.url << " in " << c.domain; }

class HostOrSubdomainTest : public testing::TestWithParam<HostCase> {};

TEST_P(HostOrSubdomainTest, MatchesTheDomainAndItsSubdomainsOnly)
{
    EXPECT_EQ(isHostOrSubdomain(GetParam().url, GetParam().domain), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostOrSubdomainTest,
    testing::Values(HostCase{"https://login.example.com/x", "login.example.com", true},
                    HostCase{"https://LOGIN.Example.com/x", "login.EXAMPLE.com", true},
                    HostCase{"https://a.login.example.com/", "login.example.com", true},
                    HostCase{"https://a.b.login.example.com/", "login.example.com", true},
                    HostCase{"https://evillogin.example.com/", "login.example.com", false},
                    HostCase{"https://login.example.com.evil.test/", "login.example.com", false},
                    HostCase{"https://login.example.com@evil.test/", "login.example.com", false},
                    HostCase{"https://example.com/", "login.example.com", false},
                    HostCase{"https://a b/", "a b", false}, HostCase{"", "example.com", false},
                    HostCase{"https://example.com/", "", false}));

// One question to the allow list: the three lists, the URL and the expected answer. The name
// becomes part of the test's name, so it must be unique within its table and consist of letters,
// digits or underscores.
struct AllowCase {
    const char* name;
    std::vector<std::string> hosts;
    std::vector<std::string> urls;
    std::vector<std::string> prefixes;
    std::string url;
    bool allowed;
};

// Prints just the name, which is enough to find the case in its table.
void PrintTo(const AllowCase& c, std::ostream* os) { *os << c.name; }

// Carries no state; both tables below are run through the same check.
class AllowListTest : public testing::TestWithParam<AllowCase> {};

TEST_P(AllowListTest, AdmitsOnlyWhatAnEntryNames)
{
    const AllowCase& c = GetParam();
    EXPECT_EQ(matchesAllowList(c.hosts, c.urls, c.prefixes, c.url), c.allowed);
}

// Fills the lists a case does not exercise, so the answer comes from the list under test.
const std::vector<std::string> kNone;
// Has no path, so it admits any path on this scheme, host and port.
const std::vector<std::string> kLoginPrefix{"https://login.host"};
// Has a path without a closing slash, so the match must end at a boundary: "/app", "/app/x" and
// "/app?y=1" pass, "/application" does not.
const std::vector<std::string> kAppPrefix{"https://login.host/app"};

// Because hosts are compared after parsing, "login.hostile.example" fails although its text begins
// like the entry, and a written-out port 443 equals the https default. User info in the URL is
// refused even when the host is right. An entry with a query, such as "/cb?state=", needs the same
// path and a query that begins with the entry's.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllowListTest,
    testing::Values(
        AllowCase{"EmptyListsAllowNothing", kNone, kNone, kNone, "https://login.host/", false},
        // Hosts.
        AllowCase{"HostEntry", {"login.host"}, kNone, kNone, "https://login.host/a", true},
        AllowCase{"HostEntrySubdomain", {"login.host"}, kNone, kNone, "https://eu.login.host/a", true},
        AllowCase{"HostEntryLookAlike", {"login.host"}, kNone, kNone, "https://login.host.evil.example/", false},
        // Exact URLs.
        AllowCase{"UrlEntryExact", kNone, {"https://login.host/cb"}, kNone, "https://login.host/cb", true},
        AllowCase{"UrlEntryLonger", kNone, {"https://login.host/cb"}, kNone, "https://login.host/cb2", false},
        // Prefixes: scheme, host and port compared parsed, the path at a boundary.
        AllowCase{"PrefixSameHost", kNone, kNone, kLoginPrefix, "https://login.host/oauth?x=1", true},
        AllowCase{"PrefixHostInOtherCase", kNone, kNone, kLoginPrefix, "https://LOGIN.host/", true},
        AllowCase{"PrefixLookAlikeHost", kNone, kNone, kLoginPrefix, "https://login.host.evil.example/", false},
        AllowCase{"PrefixLongerHost", kNone, kNone, kLoginPrefix, "https://login.hostile.example/", false},
        AllowCase{"PrefixUserInfoTrick", kNone, kNone, kLoginPrefix, "https://login.host@evil.example/", false},
        AllowCase{"PrefixUserInfoAdded", kNone, kNone, kLoginPrefix, "https://user@login.host/", false},
        AllowCase{"PrefixOtherScheme", kNone, kNone, kLoginPrefix, "http://login.host/", false},
        AllowCase{"PrefixOtherPort", kNone, kNone, kLoginPrefix, "https://login.host:8443/", false},
        AllowCase{"PrefixDefaultPortWritten", kNone, kNone, kLoginPrefix, "https://login.host:443/", true},
        AllowCase{"PrefixPathItself", kNone, kNone, kAppPrefix, "https://login.host/app", true},
        AllowCase{"PrefixPathBelow", kNone, kNone, kAppPrefix, "https://login.host/app/x?y=1", true},
        AllowCase{"PrefixPathWithQuery", kNone, kNone, kAppPrefix, "https://login.host/app?y=1", true},
        AllowCase{"PrefixPathLonger", kNone, kNone, kAppPrefix, "https://login.host/application", false},
        AllowCase{"PrefixPathOther", kNone, kNone, kAppPrefix, "https://login.host/", false},
        AllowCase{"PrefixTrailingSlash", kNone, kNone, {"https://login.host/app/"}, "https://login.host/app/x", true},
        AllowCase{"PrefixWithQuery", kNone, kNone, {"https://login.host/cb?state="}, "https://login.host/cb?state=1",
                  true},
        AllowCase{"PrefixWithQueryOtherPath", kNone, kNone, {"https://login.host/cb?state="},
                  "https://login.host/cb/x?state=1", false},
        AllowCase{"PrefixInvalidUrl", kNone, kNone, kLoginPrefix, "https://login.host/a b", false},
        AllowCase{"PrefixInvalidEntry", kNone, kNone, {"https://login.host/a b"}, "https://login.host/a", false},
        // Any list may admit.
        AllowCase{"SecondListAdmits", {"other.example"}, kNone, kLoginPrefix, "https://login.host/", true}),
    [](const testing::TestParamInfo<AllowCase>& info) { return info.param.name; });

// What a page or a server can put into a navigation to leave the allowed part of a site, against
// the legitimate navigations next to it. Each URL is tried as a browser resolves it.
const std::vector<std::string> kOauthPrefix{"https://login.host/oauth/"};
// Without the closing slash, the entry must still not admit a path that climbs out of it through
// dot segments.
const std::vector<std::string> kOauthNoSlash{"https://login.host/oauth"};
// A host entry without a scheme, which stands for https alone.
const std::vector<std::string> kLoginHost{"login.host"};

INSTANTIATE_TEST_SUITE_P(
    HostileUrls, AllowListTest,
    testing::Values(
        // Dot segments, plain and escaped, climb out of a prefix.
        AllowCase{"DotDotLeavesPrefix", kNone, kNone, kOauthPrefix, "https://login.host/oauth/../admin", false},
        AllowCase{"EscapedDotDotLeavesPrefix", kNone, kNone, kOauthPrefix, "https://login.host/oauth/%2e%2e/admin",
                  false},
        AllowCase{"UpperCaseEscapedDotDot", kNone, kNone, kOauthPrefix, "https://login.host/oauth/%2E%2E/admin",
                  false},
        AllowCase{"HalfEscapedDotDot", kNone, kNone, kOauthPrefix, "https://login.host/oauth/.%2e/admin", false},
        AllowCase{"EscapedSlashAfterDotDot", kNone, kNone, kOauthPrefix, "https://login.host/oauth/..%2fadmin",
                  false},
        AllowCase{"EscapedSlashInsidePrefix", kNone, kNone, kOauthPrefix, "https://login.host/oauth/a%2Fb", false},
        AllowCase{"DotDotAtTheEnd", kNone, kNone, kOauthPrefix, "https://login.host/oauth/..", false},
        AllowCase{"DotDotBeforeQuery", kNone, kNone, kOauthPrefix, "https://login.host/oauth/..?x=/oauth/", false},
        AllowCase{"DotDotOnPrefixWithoutSlash", kNone, kNone, kOauthNoSlash, "https://login.host/oauth/../admin",
                  false},
        AllowCase{"BackslashDotDot", kNone, kNone, kOauthPrefix, "https://login.host/oauth/..\\admin", false},
        AllowCase{"BrokenEscape", kNone, kNone, kOauthPrefix, "https://login.host/oauth/%2", false},
        AllowCase{"DotDotBackIntoPrefixOnQueryEntry", kNone, kNone, {"https://login.host/cb?state="},
                  "https://login.host/cb/../admin?state=1", false},
        // ...while what stays inside is still admitted, however it is written.
        AllowCase{"PlainPathBelowPrefix", kNone, kNone, kOauthPrefix, "https://login.host/oauth/authorize?x=1",
                  true},
        AllowCase{"DotDotStayingInside", kNone, kNone, kOauthPrefix, "https://login.host/oauth/a/../authorize",
                  true},
        AllowCase{"SingleDotSegment", kNone, kNone, kOauthPrefix, "https://login.host/oauth/./authorize", true},
        AllowCase{"EscapedUnreservedLetters", kNone, kNone, kOauthPrefix, "https://login.host/%6fauth/authorize",
                  true},
        AllowCase{"DotDotLeavingAndComingBack", kNone, kNone, kOauthPrefix,
                  "https://login.host/admin/../oauth/authorize", true},
        AllowCase{"OtherEscapesKept", kNone, kNone, kOauthPrefix, "https://login.host/oauth/a%20b", true},
        AllowCase{"QueryEntrySamePath", kNone, kNone, {"https://login.host/cb?state="},
                  "https://login.host/x/../cb?state=1", true},
        // A host entry admits https to the host, nothing else that names it.
        AllowCase{"HostEntryJavascript", kLoginHost, kNone, kNone, "javascript://login.host/%0aalert(1)", false},
        AllowCase{"HostEntryFile", kLoginHost, kNone, kNone, "file://login.host/etc/passwd", false},
        AllowCase{"HostEntryPlainHttp", kLoginHost, kNone, kNone, "http://login.host/", false},
        AllowCase{"HostEntryWebSocket", kLoginHost, kNone, kNone, "wss://login.host/", false},
        AllowCase{"HostEntryFtp", kLoginHost, kNone, kNone, "ftp://login.host/", false},
        AllowCase{"HostEntryHttps", kLoginHost, kNone, kNone, "https://login.host/oauth/../admin", true},
        AllowCase{"HostEntryHttpsUpperCaseScheme", kLoginHost, kNone, kNone, "HTTPS://login.host/", true},
        AllowCase{"HttpHostEntryAdmitsHttp", {"http://login.host"}, kNone, kNone, "http://login.host/", true},
        AllowCase{"HttpHostEntryAdmitsHttps", {"http://login.host"}, kNone, kNone, "https://eu.login.host/", true},
        AllowCase{"HttpHostEntryStillNoJavascript", {"http://login.host"}, kNone, kNone,
                  "javascript://login.host/%0aalert(1)", false},
        AllowCase{"HttpHostEntryLookAlike", {"http://login.host"}, kNone, kNone, "http://login.host.evil.example/",
                  false}),
    [](const testing::TestParamInfo<AllowCase>& info) { return info.param.name; });

} // namespace
} // namespace UrlUtils
