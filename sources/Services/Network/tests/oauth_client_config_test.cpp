/*
 * Checks how OAuthClientConfig hands out its client values, draws verifier and challenge pairs,
 * and accepts the authorization state that comes back from a redirect. Both draws take their
 * randomness from network::oauthRandomSource, which is shared by the process and which the tests
 * replace to get fixed or failing results. A new draw replaces the earlier value, and a failed
 * draw removes it. Log lines are checked as well, both for the kind of failure and for the absence
 * of secret values.
 */
#include "Services/Network/OAuthClientConfig.h"
#include "Services/Network/OAuthRandom.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using network::OAuthClientConfig;
using testing_support::LogCapture;

const std::string kSecret = "client-secret-65-characters-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kClientId = "client-id-66-characters-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string kRedirect = "perivox://oauth/redirect01";

// Returns a copy of the decrypted text, so the result does not depend on the lifetime of what
// decrypt() returns.
std::string plain(const dovra::encrypted_std_string& value)
{
    return *value.decrypt();
}

// Puts the default random source back when the test ends, whatever it swapped in.
class RandomSourceOverride {
public:
    explicit RandomSourceOverride(std::function<encryption::RandomKey(size_t, bool)> source)
    {
        network::oauthRandomSource.set(std::move(source));
    }
    // Goes back to the default source and not to the one set before, so overrides must not be
    // nested. It also runs when a failed ASSERT leaves the test early.
    ~RandomSourceOverride() { network::oauthRandomSource.reset(); }
    // A copy would reset the source in its own destructor while the original was still meant to be
    // in force.
    RandomSourceOverride(const RandomSourceOverride&) = delete;
    RandomSourceOverride& operator=(const RandomSourceOverride&) = delete;
};

// The bytes are the characters of the text itself, not its decoded form.
encryption::RandomKey fixedKey(const std::string& text)
{
    encryption::RandomKey key;
    key.bytes.assign(text.begin(), text.end());
    key.text = text;
    return key;
}

class OAuthClient : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::instance().clear(); }

    // GoogleTest builds a new fixture for each test, so each one starts with no verifier and no
    // state.
    OAuthClientConfig config{"dovrawindows/1.0.0.1", kSecret, kClientId, kRedirect};
};

TEST_F(OAuthClient, HandsOutItsClientValuesEncrypted)
{
    EXPECT_EQ(config.getUserAgent(), "dovrawindows/1.0.0.1");
    EXPECT_EQ(plain(config.getClientSecret()), kSecret);
    EXPECT_EQ(plain(config.getClientId()), kClientId);
    EXPECT_EQ(plain(config.getRedirectUri()), kRedirect);
    EXPECT_EQ(config.getCodeChallengeMethod(), "S256");
}

TEST_F(OAuthClient, DerivesTheChallengeOfTheReferenceVerifier)
{
    // The verifier-to-challenge example that every S256 implementation must reproduce.
    RandomSourceOverride source([](size_t size, bool urlSafe) {
        // The config must ask for 32 bytes in URL-safe form, because the verifier is later sent as
        // text in a request.
        EXPECT_EQ(size, 32u);
        EXPECT_TRUE(urlSafe);
        return fixedKey("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    });
    const auto challenge = config.generateCodeChallenge();
    ASSERT_TRUE(challenge);
    // S256 hashes the verifier's characters with SHA-256 and encodes the digest as base64url
    // without padding.
    EXPECT_EQ(plain(*challenge), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // The verifier has to stay available after the challenge is made, since the token request must
    // present it.
    ASSERT_TRUE(config.getCodeVerifier());
    EXPECT_EQ(plain(*config.getCodeVerifier()), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
}

TEST_F(OAuthClient, EverySignInGetsANewPairAndOnlyTheLatestVerifierIsKept)
{
    EXPECT_FALSE(config.getCodeVerifier());

    const auto first = config.generateCodeChallenge();
    const auto firstVerifier = config.getCodeVerifier();
    const auto second = config.generateCodeChallenge();
    const auto secondVerifier = config.getCodeVerifier();
    ASSERT_TRUE(first && second && firstVerifier && secondVerifier);
    // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding. The
    // challenge has the same length because a SHA-256 digest is also 32 bytes.
    EXPECT_EQ(plain(*first).size(), 43u);
    EXPECT_EQ(plain(*secondVerifier).size(), 43u);
    EXPECT_NE(plain(*first), plain(*second));
    EXPECT_NE(plain(*firstVerifier), plain(*secondVerifier));
}

TEST_F(OAuthClient, AFailingRandomSourceLeavesNoPair)
{
    // Draws a good pair first, so the missing verifier below proves that the failure removed it. A
    // verifier left over would not belong to any challenge of the new sign-in.
    ASSERT_TRUE(config.generateCodeChallenge());
    RandomSourceOverride source([](size_t, bool) -> encryption::RandomKey {
        throw encryption::insufficient_entropy_exception("no entropy");
    });

    EXPECT_FALSE(config.generateCodeChallenge());
    EXPECT_FALSE(config.getCodeVerifier());
    EXPECT_EQ(LogCapture::instance().count("Insufficient entropy exception: no entropy", "Error"), 1u);
}

TEST_F(OAuthClient, OtherFailuresOfThePairAreLoggedByKind)
{
    const std::vector<std::pair<std::function<encryption::RandomKey(size_t, bool)>, std::string>> cases = {
        {[](size_t, bool) -> encryption::RandomKey { throw std::invalid_argument("size"); },
         "Invalid argument exception: size"},
        {[](size_t, bool) -> encryption::RandomKey { throw std::runtime_error("odd"); }, "Exception: odd"},
    };
    for (const auto& [failure, line] : cases) {
        // Clears the log for each case, so the expected count of one covers this failure alone.
        LogCapture::instance().clear();
        // Lives for one pass of the loop, so the default source is back before the next case sets
        // its own.
        RandomSourceOverride source(failure);
        EXPECT_FALSE(config.generateCodeChallenge());
        EXPECT_FALSE(config.getCodeVerifier());
        EXPECT_EQ(LogCapture::instance().count(line, "Error"), 1u) << line;
    }
}

TEST_F(OAuthClient, EachAuthorizationStateIsFreshAndMatchesOnlyItself)
{
    // With no state drawn, even an empty text must be refused, or a redirect without a state would
    // pass.
    EXPECT_FALSE(config.matchesAuthorizationState(""));

    const auto first = config.generateAuthorizationState();
    ASSERT_TRUE(first);
    const std::string firstText = plain(*first);
    EXPECT_EQ(firstText.size(), 32u);
    EXPECT_TRUE(config.matchesAuthorizationState(firstText));

    const auto second = config.generateAuthorizationState();
    ASSERT_TRUE(second);
    const std::string secondText = plain(*second);
    EXPECT_NE(firstText, secondText);
    // The first state stopped counting when the second was drawn, although it had never been
    // refused before.
    EXPECT_FALSE(config.matchesAuthorizationState(firstText));
    EXPECT_TRUE(config.matchesAuthorizationState(secondText));
    EXPECT_FALSE(config.matchesAuthorizationState(secondText.substr(0, 31)));
    EXPECT_FALSE(config.matchesAuthorizationState(secondText + "x"));
    EXPECT_FALSE(config.matchesAuthorizationState(""));
}

TEST_F(OAuthClient, AStateMatchesOnceAndAWrongGuessDoesNotUseItUp)
{
    const auto drawn = config.generateAuthorizationState();
    ASSERT_TRUE(drawn);
    const std::string state = plain(*drawn);
    // Shifts the text by one and pads it, so the guess has the right length and fails on content.
    // It must not use up the state, or a stray redirect could break a sign-in in progress.
    EXPECT_FALSE(config.matchesAuthorizationState(state.substr(1) + "x"));
    EXPECT_TRUE(config.matchesAuthorizationState(state));
    // The successful match above used the state up, so the same redirect cannot be accepted twice.
    EXPECT_FALSE(config.matchesAuthorizationState(state)) << "a replayed redirect";
    const auto next = config.generateAuthorizationState();
    ASSERT_TRUE(next);
    EXPECT_TRUE(config.matchesAuthorizationState(plain(*next)));
}

TEST_F(OAuthClient, TheStateAsSentReplacesTheDrawnOne)
{
    const auto drawn = config.generateAuthorizationState();
    ASSERT_TRUE(drawn);
    const std::string sent = "provider:" + plain(*drawn);
    // A caller that adds to the drawn state must store the full text it sends, because the
    // redirect returns that text and the comparison covers all of it.
    config.setAuthorizationState(sent);

    EXPECT_TRUE(config.matchesAuthorizationState(sent));
    EXPECT_FALSE(config.matchesAuthorizationState(plain(*drawn)));
}

TEST_F(OAuthClient, AFailingRandomSourceLeavesNoStateToMatch)
{
    const auto earlier = config.generateAuthorizationState();
    ASSERT_TRUE(earlier);
    RandomSourceOverride source([](size_t, bool) -> encryption::RandomKey {
        throw encryption::insufficient_entropy_exception("no entropy");
    });

    EXPECT_FALSE(config.generateAuthorizationState());
    // The failed draw also drops the earlier state, so a redirect from the previous attempt no
    // longer matches.
    EXPECT_FALSE(config.matchesAuthorizationState(plain(*earlier)));
}

TEST_F(OAuthClient, NoLogLineHoldsAClientValueVerifierOrState)
{
    const auto challenge = config.generateCodeChallenge();
    const auto state = config.generateAuthorizationState();
    ASSERT_TRUE(challenge && state);
    // Read before the failing draws below, which remove the verifier from the config.
    const std::string verifier = plain(*config.getCodeVerifier());
    config.matchesAuthorizationState("guess");
    {
        // Forces the failure paths too, since their error lines are the ones most likely to carry
        // details.
        RandomSourceOverride source([](size_t, bool) -> encryption::RandomKey {
            throw encryption::insufficient_entropy_exception("no entropy");
        });
        config.generateCodeChallenge();
        config.generateAuthorizationState();
    }

    // With an empty log the checks below would pass without proving anything.
    ASSERT_FALSE(LogCapture::instance().lines().empty());
    for (const std::string& secret : {kSecret, kClientId, kRedirect, verifier, plain(*challenge), plain(*state)}) {
        // Prints only the length on failure, which keeps the value itself out of the test output.
        EXPECT_TRUE(LogCapture::instance().neverMentions(secret)) << secret.size();
    }
}

} // namespace
