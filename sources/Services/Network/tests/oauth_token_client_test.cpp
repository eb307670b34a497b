/*
 * Checks the token client against a loopback HTTPS server that records what it receives and
 * answers what each test tells it to. A test fills an oauth2_config, runs a grant, revocation or
 * scope reduction to its end with get(), then compares the recorded request with the expected
 * bytes, or the resulting token or exception with the server's answer. Grants write their token
 * into the configuration passed in, whereas scope reduction returns it. The last tests need no
 * server: one connects to a closed port, the others feed JSON directly to the parsing functions.
 */
#include "Services/Network/NetworkHelpers.h"
#include "Services/Network/RestClient/OAuth2TokenClient.h"
#include "Services/Network/TransportErrors.h"
#include "Utilities/Guid.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/TestCertificates.h"

#include <cpprest/asyncrt_utils.h>
#include <cpprest/http_msg.h>
#include <cpprest/json.h>
#include <cpprest/oauth2.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using network::oauth2::oauth2_config;
using network::oauth2::oauth2_http_exception;
using network::oauth2::oauth2_token;
using testing_support::CannedReply;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;
using testing_support::ServerCertificate;
using testing_support::TestCertificateAuthority;

// The lifetime is a string here, not a number, so the tests that use this answer also cover the
// conversion to 3600.
const std::string kTokenAnswer =
    R"({"access_token":"AT-new","token_type":"Bearer","refresh_token":"RT-new","expires_in":"3600","scope":"s1 s2"})";

// The body is sent exactly as given and is not checked, so callers can also label plain text as
// JSON, as "down" and "scope refused" do.
CannedReply json(uint16_t status, std::string body)
{
    return CannedReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// Expects credentials that are already percent-encoded and joined by a colon; it adds only the
// Base64 step and the scheme.
std::string basic(const std::string& credentials)
{
    return "Basic " + utility::conversions::to_base64(std::vector<unsigned char>(credentials.begin(), credentials.end()));
}

// The identity broker on loopback HTTPS under the run-time test authority; every request is kept.
class TokenEndpoint : public testing::Test {
protected:
    void SetUp() override
    {
        // The client verifies the server's certificate for real, so the authority has to be
        // trusted before the first request.
        mAuthority.trustForThisTest();
        mServer = LoopbackHttpServer::tls(mAuthority, ServerCertificate::Valid,
                                          [](const RecordedRequest&) { return json(200, kTokenAnswer); });
    }

    // A new configuration on each call, so nothing a request stored leaks into the next. The blank
    // in the id and the colon in the secret are there to make missing encoding visible; Basic
    // authentication stays at its default, which is on.
    oauth2_config config() const
    {
        oauth2_config made("client id", "se:cret", mServer->url() + "/authorize", mServer->url() + "/token",
                           "app://done", "", "");
        made.set_revoke_endpoint(mServer->url() + "/revoke");
        return made;
    }

    // For tests that send exactly one request. A wrong count is reported without stopping the
    // test, and an empty record is returned when nothing arrived, because back() on an empty
    // vector is undefined.
    RecordedRequest onlyRequest() const
    {
        const auto requests = mServer->requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? RecordedRequest{} : requests.back();
    }

    TestCertificateAuthority mAuthority;
    std::unique_ptr<LoopbackHttpServer> mServer;
};

TEST_F(TokenEndpoint, EachGrantSendsItsFieldsInOrderWithTheClientInTheBasicHeader)
{
    // One kind of token request: how to send it, and the path and exact body the server must see.
    // The comparison is by text, so changing the order of fields fails the test even where a
    // server would not care.
    struct Case {
        const char* name;
        std::function<pplx::task<void>(oauth2_config&)> send;
        std::string path;
        std::string body;
    };
    // Every case gets the same configuration, so the bodies also show what is left out: refresh
    // and revocation drop the redirect address, user info and code verifier although they are set.
    // Blanks become %20 and not a plus sign, while the tilde stays as it is.
    const std::vector<Case> cases = {
        {"authorization code",
         [](oauth2_config& c) { return network::oauth2::requestTokenWithCode(c, "c/d+e", "authorization_code"); },
         "/token",
         "grant_type=authorization_code&code=c%2Fd%2Be&redirect_uri=app%3A%2F%2Fdone&user_info=u%20i&"
         "code_verifier=v~1&scope=a%20b&upgrade_scope=x%3Dy"},
        {"client credentials",
         [](oauth2_config& c) {
             // This grant has no code of its own; the caller passes the grant's name in that place
             // too, and it goes out as the code field.
             return network::oauth2::requestTokenWithCode(c, "client_credentials", "client_credentials");
         },
         "/token",
         "grant_type=client_credentials&code=client_credentials&redirect_uri=app%3A%2F%2Fdone&user_info=u%20i&"
         "code_verifier=v~1&scope=a%20b&upgrade_scope=x%3Dy"},
        {"refresh", [](oauth2_config& c) { return network::oauth2::requestTokenWithRefresh(c); }, "/token",
         "grant_type=refresh_token&refresh_token=r%26t&scope=a%20b&upgrade_scope=x%3Dy"},
        {"revocation", [](oauth2_config& c) { return network::oauth2::revokeToken(c); }, "/revoke",
         "token=r%26t&scope=a%20b&upgrade_scope=x%3Dy"},
    };
    // The server keeps its requests across the cases, so after the case at this index there must
    // be index + 1 of them, and the last one belongs to it.
    for (size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        oauth2_config request = config();
        request.set_scope("a b");
        request.set_upgrade_scope("x=y");
        request.set_user_info("u i");
        request.set_code_verifier("v~1");
        oauth2_token stored;
        // An unencoded ampersand would end the field early and start another one, so "r&t" must
        // arrive as "r%26t".
        stored.set_refresh_token("r&t");
        request.set_token(stored);
        // Fatal on purpose: after a failed send the comparisons below would look at the previous
        // case's request.
        ASSERT_NO_THROW(c.send(request).get());

        const auto requests = mServer->requests();
        ASSERT_EQ(requests.size(), index + 1);
        const RecordedRequest& sent = requests.back();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.path, c.path);
        EXPECT_EQ(sent.body, c.body);
        EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
        // The blank and the colon are encoded inside the Base64 text; the separator stays plain.
        EXPECT_EQ(sent.header("Authorization"), basic("client%20id:se%3Acret"));
    }
}

TEST_F(TokenEndpoint, AGrantAnswerBecomesTheConfigurationsToken)
{
    oauth2_config request = config();
    oauth2_token stored;
    stored.set_refresh_token("old");
    // Starts from an old refresh token so that the check for "RT-new" proves a replacement and not
    // just a first assignment.
    request.set_token(stored);
    network::oauth2::requestTokenWithRefresh(request).get();

    EXPECT_EQ(request.token().access_token(), "AT-new");
    EXPECT_EQ(request.token().refresh_token(), "RT-new");
    EXPECT_EQ(request.token().expires_in(), 3600);
    EXPECT_EQ(request.token().scope(), "s1 s2");
}

TEST_F(TokenEndpoint, WithoutBasicAuthTheClientValuesFollowTheScopesInTheBody)
{
    oauth2_config request = config();
    // The client then has to identify itself in the body; the id and secret come last and are
    // percent-encoded like the other fields.
    request.set_http_basic_auth(false);
    request.set_scope("s");
    request.set_upgrade_scope("u");
    oauth2_token stored;
    stored.set_refresh_token("r");
    request.set_token(stored);
    network::oauth2::requestTokenWithRefresh(request).get();

    const RecordedRequest sent = onlyRequest();
    EXPECT_EQ(sent.body,
              "grant_type=refresh_token&refresh_token=r&scope=s&upgrade_scope=u&client_id=client%20id&"
              "client_secret=se%3Acret");
    // The header lookup gives an optional, so this means that the header is absent, not merely
    // empty.
    EXPECT_FALSE(sent.header("Authorization"));
}

TEST_F(TokenEndpoint, TrackingIdAndUserAgentTravelOnlyWhenSet)
{
    // Two requests that differ only in the tracking id and the agent, sent in this order so they
    // can be told apart by index.
    oauth2_config plain = config();
    network::oauth2::requestTokenWithRefresh(plain).get();
    oauth2_config marked = config();
    marked.set_tracking_id("track-1");
    marked.set_user_agent("Perivox/1.0");
    network::oauth2::requestTokenWithRefresh(marked).get();

    const auto requests = mServer->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("TrackingID"));
    // The REST library names itself when the caller gives no agent; ours is then not sent.
    EXPECT_EQ(requests[0].header("User-Agent").value_or("cpprestsdk/").rfind("cpprestsdk/", 0), 0u);
    EXPECT_EQ(requests[1].header("TrackingID"), "track-1");
    EXPECT_EQ(requests[1].header("User-Agent"), "Perivox/1.0");
}

TEST_F(TokenEndpoint, ARefreshWithOnlyAnUpgradeScopeSendsNoScopeField)
{
    oauth2_config request = config();
    request.set_upgrade_scope("one two");
    oauth2_token stored;
    stored.set_refresh_token("r");
    request.set_token(stored);
    network::oauth2::requestTokenWithRefresh(request).get();

    // An empty ordinary scope is left out altogether instead of being sent as "scope=". Scope
    // reduction behaves differently and does send it empty.
    EXPECT_EQ(onlyRequest().body, "grant_type=refresh_token&refresh_token=r&upgrade_scope=one%20two");
}

TEST_F(TokenEndpoint, FailedAnswersThrowTheStatusHeadersAndErrorText)
{
    // The target of the redirect case. It would hand out a valid token, so following the redirect
    // would show up both as a missing exception and as a recorded request.
    auto elsewhere = LoopbackHttpServer::tls(mAuthority, ServerCertificate::Valid,
                                             [](const RecordedRequest&) { return json(200, kTokenAnswer); });
    // A server reply with the status, the full exception text and the OAuth error code it must
    // lead to. The last two are separate: the text quotes the body, the code is filled only when
    // the body is JSON with a usable error value.
    struct Case {
        const char* name;
        CannedReply reply;
        uint16_t status;
        std::string message;
        std::string error;
    };
    // The page labelled text/html carries the same kind of JSON as its neighbours but yields no
    // code, so the content type decides. The redirect claims to be JSON and is not: its text is
    // still reported, and the failed parse does not replace the HTTP error.
    const std::vector<Case> cases = {
        // A proxy challenge's body is never read.
        {"proxy", {407, {{"Content-Type", "text/plain"}, {"Proxy-Authenticate", "Basic"}}, "go away"}, 407,
         "Unhandled http response: ", ""},
        {"error body", {400, {{"Content-Type", "application/json"}, {"TrackingID", "t-9"}}, R"({"error":"invalid_grant: expired"})"}, 400,
         R"(Unhandled http response: {"error":"invalid_grant: expired"})", "invalid_grant: expired"},
        {"OAuth error", {401, {{"Content-Type", "application/json;charset=UTF-8"}}, R"({"error":"invalid_client"})"}, 401,
         R"(Unhandled http response: {"error":"invalid_client"})", "invalid_client"},
        {"error code in a page", {400, {{"Content-Type", "text/html"}}, R"({"error":"invalid_grant"})"}, 400,
         R"(Unhandled http response: {"error":"invalid_grant"})", ""},
        {"redirect",
         {302, {{"Content-Type", "application/json"}, {"Location", elsewhere->url() + "/token"}}, "moved"},
         302,
         "Unhandled http response: moved", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply is copied into the handler, which stays installed after this pass of the loop.
        mServer->setHandler([reply = c.reply](const RecordedRequest&) { return reply; });
        oauth2_config request = config();
        try {
            network::oauth2::requestTokenWithRefresh(request).get();
            ADD_FAILURE() << "no exception";
        } catch (const oauth2_http_exception& error) {
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(error.error(), c.error);
            // Checks that the reply's headers reached the exception; additional ones, such as
            // those the server adds itself, are allowed.
            for (const auto& [name, value] : c.reply.headers) {
                ASSERT_TRUE(error.headers().has(name)) << name;
                EXPECT_EQ(error.headers().find(name)->second, value);
            }
        }
        EXPECT_FALSE(request.token().is_valid_access_token());
    }
    // Checked once after the loop, when the redirect case has had its chance to reach the second
    // server.
    EXPECT_TRUE(elsewhere->requests().empty());
}

// A token endpoint that redirects would have the client hand its secret and its grant to another
// host; every kind of token request ends with the redirect's status instead.
TEST_F(TokenEndpoint, NoTokenRequestFollowsARedirect)
{
    auto elsewhere = LoopbackHttpServer::tls(mAuthority, ServerCertificate::Valid,
                                             [](const RecordedRequest&) { return json(200, kTokenAnswer); });
    // The last two codes matter most, since by the HTTP standard they make a client repeat the
    // POST with its body, while the others commonly turn into a GET.
    for (const uint16_t status : {301, 302, 303, 307, 308}) {
        mServer->setHandler([status, location = elsewhere->url() + "/token"](const RecordedRequest&) {
            return CannedReply{status, {{"Location", location}}, {}};
        });
        using Request = std::function<void(oauth2_config&)>;
        // The requests wait with get() inside the lambda, so the exception is thrown from send()
        // and the loop can treat all kinds alike.
        const std::vector<std::pair<std::string, Request>> kinds = {
            {"code", [](oauth2_config& c) { network::oauth2::requestTokenWithCode(c, "c", "authorization_code").get(); }},
            {"refresh", [](oauth2_config& c) { network::oauth2::requestTokenWithRefresh(c).get(); }},
            {"revocation", [](oauth2_config& c) { network::oauth2::revokeToken(c).get(); }},
            {"scope reduction",
             [](oauth2_config& c) {
                 // The reducer returns its token instead of storing it. Storing it here lets the
                 // check after the call cover this kind too; when get() throws, nothing is set.
                 c.set_token(network::oauth2_token_scope_reducer(oauth2_token("AT"), c).create_reduced_scoped_token().get());
             }},
        };
        for (const auto& [name, send] : kinds) {
            SCOPED_TRACE(name + " " + std::to_string(status));
            oauth2_config request = config();
            oauth2_token stored;
            // Only a refresh token is stored, so the configuration has no access token beforehand
            // and a valid one afterwards could come only from the redirect.
            stored.set_refresh_token("RT-kept");
            request.set_token(stored);
            try {
                send(request);
                ADD_FAILURE() << "no exception";
            } catch (const oauth2_http_exception& error) {
                EXPECT_EQ(error.status(), status);
            }
            EXPECT_FALSE(request.token().is_valid_access_token());
        }
    }
    // Five statuses times four kinds gives 20 requests, exactly one for each attempt, so a
    // redirect answer is not retried either.
    EXPECT_EQ(mServer->requests().size(), 5u * 4u);
    EXPECT_TRUE(elsewhere->requests().empty());
}

// The error text ends up in Error lines and sign-in answers: a server that echoes the request's
// token or sends a page of HTML gives a bounded text without the token.
TEST_F(TokenEndpoint, AnErrorBodyBecomesABoundedTextWithoutTokens)
{
    const std::string echoed = "RT-secret-0123456789abcdefghijklmnopqrstuvwxyz";
    mServer->setHandler([&](const RecordedRequest&) {
        // The trailing markup makes the body as a whole invalid JSON, so hiding the token cannot
        // depend on parsing it. The 5000 blanks make the body long, to test the length bound.
        return json(400, R"({"error":"invalid_grant: expired","token":")" + echoed + "\"}" + std::string(5000, ' ') + "<html>");
    });
    oauth2_config request = config();
    try {
        network::oauth2::requestTokenWithRefresh(request).get();
        ADD_FAILURE() << "no exception";
    } catch (const oauth2_http_exception& error) {
        const std::string message = error.what();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The error value survives while the token's value is replaced.
        EXPECT_EQ(message.rfind(R"(Unhandled http response: {"error":"invalid_grant: expired","token":"<redacted>"})", 0), 0u)
            << message;
        // The fixed introduction is not counted against the limit, and up to three further
        // characters are allowed after the server's text.
        EXPECT_LE(message.size(), std::string("Unhandled http response: ").size() + network::kServerTextLimit + 3);
        EXPECT_EQ(message.find("RT-secret"), std::string::npos);
    }
}

TEST_F(TokenEndpoint, AnAnswerWithoutAnAccessTokenFailsWithoutRepeatingItsValues)
{
    // The status is a success, so the failure comes from examining the answer. The refresh token
    // in it must not reach the message.
    mServer->setHandler([](const RecordedRequest&) { return json(200, R"({"refresh_token":"RT-secret"})"); });
    oauth2_config request = config();
    try {
        network::oauth2::requestTokenWithRefresh(request).get();
        ADD_FAILURE() << "no exception";
    } catch (const web::http::oauth2::experimental::oauth2_exception& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("response json contains no 'access_token': ", 0), 0u) << message;
        EXPECT_EQ(message.find("RT-secret"), std::string::npos) << message;
    }
}

TEST_F(TokenEndpoint, RevocationSucceedsOnANoContentAnswerAndFailsFrom300)
{
    // An empty answer is enough, because revocation does not look for a token in it.
    mServer->setHandler([](const RecordedRequest&) { return CannedReply{204, {}, {}}; });
    oauth2_config request = config();
    EXPECT_NO_THROW(network::oauth2::revokeToken(request).get());

    // The body is not valid JSON despite its label; it is still quoted as plain text in the
    // message.
    mServer->setHandler([](const RecordedRequest&) { return json(500, "down"); });
    try {
        network::oauth2::revokeToken(request).get();
        ADD_FAILURE() << "no exception";
    } catch (const oauth2_http_exception& error) {
        EXPECT_EQ(error.status(), 500);
        EXPECT_EQ(std::string(error.what()), "Unhandled http response: down");
    }
}

// A token answer of `size` bytes whose access token fills it, streamed by the server.
CannedReply answerOfSize(uint64_t size, bool chunked, uint16_t status = 200)
{
    // The text up to the opening quote of the access token has 55 characters and the complete
    // answer 57. For a size of 1000 the padding is therefore 943 characters. The size must be at
    // least 57, since the subtraction is unsigned and would wrap.
    const std::string prefix = R"({"token_type":"Bearer","expires_in":60,"access_token":")";
    CannedReply reply = json(status, prefix + "\"}");
    reply.padding = size - reply.body.size();
    // The padding goes in directly after the opening quote, so it becomes the token's value and
    // the answer remains valid JSON at any size.
    reply.padAt = prefix.size();
    reply.chunked = chunked;
    return reply;
}

TEST_F(TokenEndpoint, AnAnswerIsReadUpToTheLimitAndRefusedPastIt)
{
    const uint64_t limit = network::oauth2::kTokenAnswerLimit;
    // An answer with its length announces its size in advance; a chunked one does not, so there
    // the limit can be noticed only while reading. Both must behave the same.
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with its length");
        // Exactly the limit is still accepted; one byte more, further down, is not.
        mServer->setHandler([=](const RecordedRequest&) { return answerOfSize(limit, chunked); });
        oauth2_config request = config();
        network::oauth2::requestTokenWithRefresh(request).get();
        // The token consists of the padding alone, so an equal size shows that nothing was cut
        // off.
        EXPECT_EQ(request.token().access_token().size(), answerOfSize(limit, chunked).padding);

        mServer->setHandler([=](const RecordedRequest&) { return answerOfSize(limit + 1, chunked); });
        oauth2_config refused = config();
        EXPECT_THROW(network::oauth2::requestTokenWithRefresh(refused).get(),
                     web::http::oauth2::experimental::oauth2_exception);
        // Scope reduction reads its answer under the same limit. It runs while the oversized
        // handler is still installed.
        EXPECT_THROW(network::oauth2_token_scope_reducer(oauth2_token("AT"), config()).create_reduced_scoped_token().get(),
                     web::http::oauth2::experimental::oauth2_exception);
        EXPECT_FALSE(refused.token().is_valid_access_token());

        // An error answer past the limit keeps its status, without a text or an error code.
        mServer->setHandler([=](const RecordedRequest&) { return answerOfSize(limit + 1, chunked, 400); });
        // The configuration refused above is used again; that failure left no token in it, and the
        // HTTP error now takes precedence over the size.
        try {
            network::oauth2::requestTokenWithRefresh(refused).get();
            ADD_FAILURE() << "no exception";
        } catch (const oauth2_http_exception& error) {
            EXPECT_EQ(error.status(), 400);
            EXPECT_EQ(std::string(error.what()), "Unhandled http response: ");
            EXPECT_EQ(error.error(), "");
        }
        // A revocation is told by its status; a large body does not undo it.
        mServer->setHandler([=](const RecordedRequest&) { return answerOfSize(limit + 1, chunked); });
        EXPECT_NO_THROW(network::oauth2::revokeToken(refused).get());
    }
}

TEST_F(TokenEndpoint, ScopeReductionSendsTheTokenAndClientInTheBodyWithAFreshTrackingId)
{
    oauth2_config target = config();
    // Set to show that the reducer does not use it: the tracking id is generated for the request.
    // The user agent below is taken over.
    target.set_tracking_id("ignored");
    target.set_user_agent("Perivox/1.0");
    oauth2_token wide("AT wide");
    network::oauth2_token_scope_reducer reducer(wide, target);
    // The token comes back as the result of the task, with its scope taken from the server's
    // answer.
    const oauth2_token reduced = reducer.create_reduced_scoped_token().get();
    EXPECT_EQ(reduced.access_token(), "AT-new");
    EXPECT_EQ(reduced.scope(), "s1 s2");

    const RecordedRequest sent = onlyRequest();
    EXPECT_EQ(sent.path, "/token");
    // The scope goes out even when empty.
    EXPECT_EQ(sent.body, "grant_type=urn:varen:oauth:grant-type:scope-reduction&token=AT%20wide&scope=&"
                         "client_id=client%20id&client_secret=se%3Acret");
    // The configuration has Basic authentication on, yet a reduction puts the client into the body
    // and sends no such header.
    EXPECT_FALSE(sent.header("Authorization"));
    EXPECT_EQ(sent.header("User-Agent"), "Perivox/1.0");
    const std::string tracking = sent.header("TrackingID").value_or("");
    // Fatal because the next line cuts off nine characters, the length of "ITCLIENT_"; on an empty
    // header substr would throw instead of reporting the mismatch.
    ASSERT_EQ(tracking.rfind("ITCLIENT_", 0), 0u) << tracking;
    const std::string guid = tracking.substr(9);
    EXPECT_TRUE(dovra::guid::isValidString(guid)) << guid;
    // Parsing the text and printing it again must give the same characters, which fixes the exact
    // form and not just that it can be parsed.
    EXPECT_EQ(dovra::guid(guid).toString(), guid) << "lower case";
}

TEST_F(TokenEndpoint, AFailedScopeReductionSaysTheServerAnsweredAnError)
{
    mServer->setHandler([](const RecordedRequest&) { return json(403, "scope refused"); });
    network::oauth2_token_scope_reducer reducer(oauth2_token("AT"), config());
    try {
        reducer.create_reduced_scoped_token().get();
        ADD_FAILURE() << "no exception";
    } catch (const oauth2_http_exception& error) {
        EXPECT_EQ(error.status(), 403);
        // The introduction differs from the "Unhandled http response: " of the other requests, so
        // the two kinds of failure can be told apart by their text.
        EXPECT_EQ(std::string(error.what()), "Received a http error from the server: scope refused");
    }
}

TEST(TokenTransport, AClosedPortFailsWithTheCannotConnectNumber)
{
    // Plain HTTP, so no certificate is involved and the connection itself is the only thing that
    // can fail.
    const std::string url = "http://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort());
    oauth2_config request("id", "secret", url, url + "/token", "app://done", "", "");
    try {
        network::oauth2::requestTokenWithRefresh(request).get();
        ADD_FAILURE() << "no exception";
    } catch (const web::http::http_exception& error) {
        // There was no answer and hence no status; the failure carries a transport number instead
        // of being an OAuth HTTP error.
        EXPECT_EQ(error.error_code().value(), network::winhttp::kCannotConnect);
    }
}

TEST(TokenAnswers, ATokenAnswerIsJudgedBeforeAnythingOfItIsTaken)
{
    // An answer and what becomes of it. The lifetime and scope are compared only for accepted
    // answers, so they are mere fillers in the refused ones.
    struct Case {
        std::string json;
        bool accepted;
        int64_t expiresIn;
        std::string scope;
    };
    // The second argument of tokenFromJson is the scope to assume when the answer names none: a
    // missing scope gives "asked", but an explicit empty one stays empty. The token type is
    // required and its case ignored. A lifetime may be a number or a string of digits, so "120"
    // gives 120, while zero, negatives, 1.5e300 and "12x" are refused. A top-level array must also
    // end in the ordinary refusal.
    const std::vector<Case> cases = {
        // No lifetime named: the default, refreshed well within it.
        {R"({"access_token":"a","token_type":"bearer"})", true, 3600, "asked"},
        {R"({"access_token":"a","token_type":"BEARER","expires_in":60,"scope":""})", true, 60, ""},
        {R"({"access_token":"a","token_type":"Bearer","expires_in":"120"})", true, 120, "asked"},
        {R"({"access_token":"a"})", false, 0, ""},
        {R"({"access_token":"a","token_type":7})", false, 0, ""},
        {R"({"access_token":"a","token_type":"mac"})", false, 0, ""},
        {R"({"access_token":"","token_type":"bearer","expires_in":60})", false, 0, ""},
        {R"({"access_token":12,"token_type":"bearer"})", false, 0, ""},
        {R"({"access_token":"a","token_type":"bearer","expires_in":0})", false, 0, ""},
        {R"({"access_token":"a","token_type":"bearer","expires_in":-30})", false, 0, ""},
        {R"({"access_token":"a","token_type":"bearer","expires_in":"-30"})", false, 0, ""},
        {R"({"access_token":"a","token_type":"bearer","expires_in":1.5e300})", false, 0, ""},
        {R"({"access_token":"a","token_type":"bearer","expires_in":"12x"})", false, 0, ""},
        {R"({"token_type":"bearer"})", false, 0, ""},
        {R"([1,2])", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const web::json::value answer = web::json::value::parse(c.json);
        if (!c.accepted) {
            // Only this exception type counts as a refusal; an error from the JSON library itself,
            // for instance on a wrong value type, would escape and fail the test.
            try {
                network::oauth2::tokenFromJson(answer, "asked");
                ADD_FAILURE() << "taken";
            } catch (const web::http::oauth2::experimental::oauth2_exception& error) {
                // A refused reduction whose text said "scope" would be reported as a refused scope.
                EXPECT_EQ(std::string(error.what()).find("scope"), std::string::npos) << error.what();
            }
            continue;
        }
        const oauth2_token token = network::oauth2::tokenFromJson(answer, "asked");
        EXPECT_EQ(token.access_token(), "a");
        EXPECT_EQ(token.expires_in(), c.expiresIn);
        EXPECT_EQ(token.scope(), c.scope);
    }
}

TEST(TokenAnswers, OnlyAnOAuthErrorCodeIsReadFromAnErrorAnswer)
{
    // The code must be a string directly under "error". Blanks and punctuation are kept, but a
    // quote, a line break, a non-ASCII letter or a length of 65 gives an empty result instead of a
    // shortened or cleaned one. Objects, other keys and a bare JSON string give empty too, without
    // throwing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"error":"invalid_grant","error_description":"Token is expired"})", "invalid_grant"},
        {R"({"error":"invalid_client"})", "invalid_client"},
        {R"({"error":"x y!"})", "x y!"},
        {R"({"error":""})", ""},
        {R"({"error":"quote\"d"})", ""},
        {R"({"error":"line\nbreak"})", ""},
        {R"({"error":"caf\u00e9"})", ""},
        {R"({"error":")" + std::string(65, 'e') + R"("})", ""},
        {R"({"error":{"code":"invalid_grant"}})", ""},
        {R"({"code":"invalid_grant"})", ""},
        {R"("invalid_grant")", ""},
    };
    for (const auto& [json, code] : cases) {
        EXPECT_EQ(network::oauth2::oauthErrorCode(web::json::value::parse(json)), code) << json;
    }
}

} // namespace
