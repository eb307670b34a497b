/*
 * Holds an OAuth client's fixed identity values and the secrets of one sign-in at a time: a PKCE
 * verifier with its challenge, and the state expected back in the redirect. The PKCE half runs
 * from random text through SHA-256 to the challenge, the state half from random characters to a
 * single successful comparison. An empty stored value means there is none, so failures clear what
 * they could not replace. One mutex covers both halves, while the identity values never change and
 * need no lock.
 */
#include "Services/Network/OAuthClientConfig.h"

#include "Services/DataWarehouse/Crypto/CryptoUtils.h"
#include "Services/Network/OAuthRandom.h"
#include "Utilities/FileDigest.h"
#include "Utilities/RootLogger.h"

#include <openssl/crypto.h>

#include <exception>
#include <stdexcept>

namespace network {

namespace {

constexpr size_t kVerifierBytes = 32;
// Characters, not bytes: each is one of 62, so 32 of them carry about 190 bits.
constexpr size_t kStateLength = 32;

} // namespace

OAuthClientConfig::OAuthClientConfig(std::string userAgent, dovra::encrypted_std_string clientSecret,
                                     dovra::encrypted_std_string clientId, dovra::encrypted_std_string redirectUri)
    : mUserAgent(std::move(userAgent)),
      mClientSecret(std::move(clientSecret)),
      mClientId(std::move(clientId)),
      mRedirectUri(std::move(redirectUri))
{
}

std::string OAuthClientConfig::getUserAgent()
{
    return mUserAgent;
}

dovra::encrypted_std_string OAuthClientConfig::getClientSecret()
{
    return mClientSecret;
}

dovra::encrypted_std_string OAuthClientConfig::getClientId()
{
    return mClientId;
}

dovra::encrypted_std_string OAuthClientConfig::getRedirectUri()
{
    return mRedirectUri;
}

std::optional<dovra::encrypted_std_string> OAuthClientConfig::getCodeVerifier()
{
    std::lock_guard lock(mMutex);
    if (mCodeVerifier.empty()) {
        return std::nullopt;
    }
    return mCodeVerifier;
}

// Read the verifier after this call, since every new challenge replaces the verifier it has to be
// sent with.
std::optional<dovra::encrypted_std_string> OAuthClientConfig::generateCodeChallenge()
{
    std::lock_guard lock(mMutex);
    if (!createPkcePair()) {
        return std::nullopt;
    }
    return mCodeChallenge;
}

std::string OAuthClientConfig::getCodeChallengeMethod()
{
    return "S256";
}

// The caller must hold mMutex; locking here again would deadlock, as std::mutex is not recursive.
bool OAuthClientConfig::createPkcePair()
{
    try {
        const encryption::RandomKey drawn = oauthRandomSource(kVerifierBytes, true);
        const dovra::zeroing_ptr<std::string> verifier = dovra::make_zeroing<std::string>(drawn.text);
        // The hash covers the verifier's text, not the raw random bytes, because the server hashes
        // the string it receives.
        const auto digest = CryptoUtils::sha256Bytes({*verifier});
        if (!digest || digest->empty()) {
            DOVRA_LOG_ERROR("Failed to calculate code_challenge");
        } else {
            mCodeChallenge = CryptoUtils::base64UrlEncode(*digest);
            mCodeVerifier = *verifier;
            return true;
        }
    } catch (const encryption::insufficient_entropy_exception& error) {
        DOVRA_LOG_ERROR(std::string("Insufficient entropy exception: ") + error.what());
    } catch (const std::invalid_argument& error) {
        DOVRA_LOG_ERROR(std::string("Invalid argument exception: ") + error.what());
    } catch (const std::exception& error) {
        DOVRA_LOG_ERROR(std::string("Exception: ") + error.what());
    }
    // Reached after a failed digest or any caught exception, even one thrown between the two
    // assignments, so a challenge never stays beside a foreign verifier.
    mCodeVerifier.clear();
    mCodeChallenge.clear();
    return false;
}

std::optional<dovra::encrypted_std_string> OAuthClientConfig::generateAuthorizationState()
{
    std::lock_guard lock(mMutex);
    // Cleared before drawing, so that after a failure a redirect of the previous request no longer
    // matches.
    mAuthorizationState.clear();
    try {
        const dovra::zeroing_ptr<std::string> state = dovra::make_zeroing<std::string>(randomAlphanumeric(kStateLength));
        mAuthorizationState = *state;
        return mAuthorizationState;
    } catch (const std::exception& error) {
        DOVRA_LOG_ERROR(std::string("Failed to create an authorization state: ") + error.what());
    }
    return std::nullopt;
}

// Call it after generateAuthorizationState, which stores its own bare value and would overwrite
// this one.
void OAuthClientConfig::setAuthorizationState(const dovra::encrypted_std_string& sent)
{
    std::lock_guard lock(mMutex);
    mAuthorizationState = sent;
}

bool OAuthClientConfig::matchesAuthorizationState(const std::string& returned)
{
    std::lock_guard lock(mMutex);
    // Without this check an empty returned state would equal an empty stored one: both sizes are 0
    // and comparing no bytes yields 0.
    if (mAuthorizationState.empty()) {
        return false;
    }
    const dovra::zeroing_ptr<std::string> current = mAuthorizationState.decrypt();
    // Constant time, so the answer's timing tells nothing about how much of a guess was right.
    const bool matches =
        current->size() == returned.size() && CRYPTO_memcmp(current->data(), returned.data(), returned.size()) == 0;
    // A mismatch keeps the state, so a stray redirect does not spoil the genuine one still to
    // come.
    if (matches) {
        // One redirect per authorization request: a replayed one finds no state.
        mAuthorizationState.clear();
    }
    return matches;
}

} // namespace network
