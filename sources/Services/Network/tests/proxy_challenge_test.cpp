#include "Services/Network/RestClient/ProxyAnswer.h"
#include "Services/Network/RestClient/ProxyAuthenticator.h"

#include <gtest/gtest.h>

namespace {

using websocketpp::http::proxy::auth_challenge;
using websocketpp::http::proxy::base64Encode;
using websocketpp::http::proxy::parseProxyAuthenticate;
using websocketpp::http::proxy::proxy_authenticator;

struct ChallengeCase {
    const char* header;
    int type;
    const char* scheme;
    const char* token68;
};

class ChallengeParsing : public ::testing::TestWithParam<ChallengeCase> {};

TEST_P(ChallengeParsing, PicksTheHighestRankedUsableChallenge)
{
    const ChallengeCase& c = GetParam();
    const auth_challenge challenge = parseProxyAuthenticate(c.header);
    EXPECT_EQ(challenge.type, c.type) << c.header;
    EXPECT_EQ(challenge.scheme, c.type == auth_challenge::Unusable ? challenge.scheme : std::string(c.scheme)) << c.header;
    EXPECT_EQ(challenge.token68, c.token68) << c.header;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, ChallengeParsing,
    ::testing::Values(
        ChallengeCase{"Basic realm=\"perivox\"", auth_challenge::Basic, "Basic", ""},
        ChallengeCase{"basic", auth_challenge::Basic, "basic", ""},
        ChallengeCase{"Basic realm=\"a, \\\"b\\\"\", Negotiate", auth_challenge::Negotiate, "Negotiate", ""},
        ChallengeCase{"NEGOTIATE YIIB+/w==, NTLM", auth_challenge::Negotiate, "NEGOTIATE", "YIIB+/w=="},
        ChallengeCase{"ntlm TlRMTVNTUAACAAAA", auth_challenge::Ntlm, "ntlm", "TlRMTVNTUAACAAAA"},
        ChallengeCase{"Basic realm=x, NTLM, Digest realm=\"d\", qop=\"auth\"", auth_challenge::Ntlm, "NTLM", ""},
        // Digest's parameters are skipped, so the Basic after them is still found.
        ChallengeCase{"Digest realm=\"d\", nonce=\"n\", Basic realm=\"b\"", auth_challenge::Digest, "Digest", ""},
        ChallengeCase{"Bearer realm=\"r\", error=\"x\", Basic", auth_challenge::Basic, "Basic", ""},
        // Same type: header order decides.
        ChallengeCase{"Negotiate first, negotiate second", auth_challenge::Negotiate, "Negotiate", "first"},
        ChallengeCase{"Basic realm", auth_challenge::Unusable, "", ""},
        ChallengeCase{"Basic realm=", auth_challenge::Unusable, "", ""},
        ChallengeCase{"Basic realm=\"unterminated", auth_challenge::Unusable, "", ""},
        ChallengeCase{"", auth_challenge::Unusable, "", ""},
        ChallengeCase{",,, ;;; ===", auth_challenge::Unusable, "", ""},
        ChallengeCase{"Bearer", auth_challenge::Unusable, "", ""}));

TEST(ChallengeParsing, EndsOnArbitraryInputWithoutStayingInPlace)
{
    // Inputs that once left a parser looping: stray separators after an unread scheme.
    for (const char* header : {"Digest =\"\"=,", "Mutual \"\\", "Basic a=b c=\"d\" =", "\t\t,\t", "NTLM ====,,,~~"}) {
        (void)parseProxyAuthenticate(header);
    }
    SUCCEED();
}

// Records what the authenticator asked of its security context; each step's token names the step
// and the server token it got, so a test sees which challenge was answered.
struct ContextLog {
    std::string host;
    std::string package;
    platform::SecurityCredentials credentials;
    std::vector<std::string> steps;
    bool destroyed = false;
};

class FakeContext final : public platform::SecurityContext {
public:
    explicit FakeContext(ContextLog& log) : mLog(log) {}
    ~FakeContext() override { mLog.destroyed = true; }
    bool step(const std::string& serverToken) override
    {
        mLog.steps.push_back(serverToken);
        if (serverToken == "refuse") {
            return false;
        }
        mOutput = base64Encode("step" + std::to_string(mLog.steps.size()) + ":" + serverToken);
        return true;
    }
    const std::string& outputToken() const override { return mOutput; }

private:
    ContextLog& mLog;
    std::string mOutput;
};

websocketpp::http::proxy::SecurityContextFactory fakeFactory(ContextLog& log)
{
    return [&log](const std::string& host, const std::string& package, const platform::SecurityCredentials& credentials) {
        log.host = host;
        log.package = package;
        log.credentials = credentials;
        return std::make_unique<FakeContext>(log);
    };
}

TEST(ProxyAuthenticator, AnswersBasicWithTheSchemeAsWrittenAndTheEncodedCredentials)
{
    proxy_authenticator authenticator("http://proxy.example:3128", nullptr);
    authenticator.setCredentials("DOMAIN\\ann", "pa:ss");
    ASSERT_TRUE(authenticator.processChallenge("bAsIc realm=\"corp\""));
    EXPECT_EQ(authenticator.authorizationValue(), "bAsIc " + base64Encode("DOMAIN\\ann:pa:ss"));
}

TEST(ProxyAuthenticator, BasicWithoutAUserNameIsNotAnswered)
{
    proxy_authenticator authenticator("http://proxy.example:3128", nullptr);
    authenticator.setCredentials("", "secret");
    EXPECT_FALSE(authenticator.processChallenge("Basic realm=\"corp\""));
}

TEST(ProxyAuthenticator, NegotiateRunsTheSecurityContextForTheProxyHostAndKeepsItAcrossChallenges)
{
    ContextLog log;
    {
        proxy_authenticator authenticator("http://proxy.example:3128/", fakeFactory(log));
        authenticator.setCredentials("ann", "pw");
        ASSERT_TRUE(authenticator.processChallenge("Basic realm=\"corp\", NeGotiate"));
        EXPECT_EQ(authenticator.authorizationValue(), "NeGotiate " + base64Encode("step1:"));
        ASSERT_TRUE(authenticator.processChallenge("NeGotiate c2VydmVy"));
        EXPECT_EQ(authenticator.authorizationValue(), "NeGotiate " + base64Encode("step2:c2VydmVy"));
        EXPECT_EQ(log.host, "proxy.example");
        EXPECT_EQ(log.package, "NeGotiate");
        EXPECT_EQ(log.credentials.user, "ann");
        // A failed step keeps the last token, and the failure is reported.
        EXPECT_TRUE(authenticator.processChallenge("Negotiate refuse"));
        EXPECT_EQ(authenticator.authorizationValue(), "NeGotiate " + base64Encode("step2:c2VydmVy"));
        EXPECT_FALSE(log.destroyed);
    }
    EXPECT_TRUE(log.destroyed) << "the security context is released with its authenticator";
}

TEST(ProxyAuthenticator, LeavesUnanswerableChallengesUnanswered)
{
    ContextLog log;
    proxy_authenticator plain("http://proxy.example:3128", nullptr); // no security contexts ("ws")
    plain.setCredentials("ann", "pw");
    EXPECT_FALSE(plain.processChallenge("Basic realm=x, Negotiate"));
    EXPECT_FALSE(plain.processChallenge("Digest realm=\"d\", nonce=\"n\", Basic realm=\"b\""));
    EXPECT_FALSE(plain.processChallenge("Bearer"));
    EXPECT_EQ(plain.authorizationValue(), "");

    proxy_authenticator noContext("http://proxy.example:3128",
                                  [](const std::string&, const std::string&, const platform::SecurityCredentials&) {
                                      return std::unique_ptr<platform::SecurityContext>();
                                  });
    EXPECT_FALSE(noContext.processChallenge("NTLM"));
}

struct AnswerCase {
    std::string bytes;
    network::ProxyAnswer::State state;
    int status;
    size_t bodyRemaining;
};

TEST(ProxyAnswer, ReadsTheHeadAndCountsTheAnnouncedBody)
{
    const std::vector<AnswerCase> cases = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", network::ProxyAnswer::State::Complete, 200, 0},
        {"HTTP/1.1 407 Auth\r\nContent-Length: 1000\r\n\r\n" + std::string(600, 'x'),
         network::ProxyAnswer::State::NeedBody, 407, 400},
        {"HTTP/1.1 407 Auth\r\nContent-Length: 3\r\n\r\nxyz", network::ProxyAnswer::State::Complete, 407, 0},
        {"HTTP/1.1 407 Auth\r\nContent-Len", network::ProxyAnswer::State::NeedHead, 0, 0},
        {"HTTP/1.1 407 Auth\r\nContent-Length: -1\r\n\r\n", network::ProxyAnswer::State::Malformed, 407, 0},
        {"HTTP/1.1 407 Auth\r\nContent-Length: 12abc\r\n\r\n", network::ProxyAnswer::State::Malformed, 407, 0},
        {"SSH-2.0-OpenSSH\r\n\r\n", network::ProxyAnswer::State::Malformed, 0, 0},
        {"HTTP/1.1 2000 Odd\r\n\r\n", network::ProxyAnswer::State::Malformed, 0, 0},
        {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", network::ProxyAnswer::State::Malformed, 200, 0},
        {std::string(network::ProxyAnswer::kMaxHead + 10, 'a'), network::ProxyAnswer::State::Malformed, 0, 0},
    };
    for (const auto& c : cases) {
        // Fed one byte at a time and all at once, the answer reads the same.
        network::ProxyAnswer whole;
        whole.consume(c.bytes);
        network::ProxyAnswer pieces;
        for (char byte : c.bytes) {
            pieces.consume(std::string_view(&byte, 1));
        }
        for (const auto* answer : {&whole, &pieces}) {
            EXPECT_EQ(answer->state(), c.state) << c.bytes.substr(0, 60);
            if (c.state != network::ProxyAnswer::State::Malformed) {
                EXPECT_EQ(answer->status(), c.status) << c.bytes.substr(0, 60);
                EXPECT_EQ(answer->bodyRemaining(), c.bodyRemaining) << c.bytes.substr(0, 60);
            }
        }
    }
}

TEST(ProxyAnswer, LeavesBytesAfterTheAnswerToTheCaller)
{
    network::ProxyAnswer answer;
    const std::string bytes = "HTTP/1.1 407 x\r\nproxy-authenticate:  Basic realm=r \r\nContent-Length: 2\r\n"
                              "Proxy-Authenticate: Negotiate\r\n\r\nabTUNNEL";
    EXPECT_EQ(answer.consume(bytes), bytes.size() - 6);
    EXPECT_EQ(answer.header("Proxy-Authenticate"), "Basic realm=r, Negotiate");
    EXPECT_EQ(answer.reason(), "x");
    EXPECT_EQ(answer.header("Connection"), std::nullopt);
}

} // namespace
