/*
 * Picks one challenge from a proxy's "Proxy-Authenticate" value and computes the credentials that
 * answer it. parseProxyAuthenticate() walks the list with a Cursor, keeps the schemes it knows and
 * returns the highest ranked one. processChallenge() turns that into a scheme and a token, which
 * authorizationValue() then joins. For NTLM and Negotiate the security context lives on between
 * calls, so successive challenges continue one handshake; credentials must be set before the first
 * challenge is processed.
 */
#include "Services/Network/RestClient/ProxyAuthenticator.h"

#include <openssl/evp.h>
#include <strings.h>

#include <algorithm>
#include <vector>

namespace websocketpp::http::proxy {

namespace {

bool isTokenChar(char c)
{
    // RFC 7230 tchar.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken68Char(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("+-./=_~").find(c) != std::string_view::npos;
}

// The sizes are compared first because a string_view need not end in a NUL; strncasecmp then stays
// inside both texts.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The values returned are also the ranks that parseProxyAuthenticate() sorts by, so changing the
// enum's numbers changes which challenge wins.
int classify(std::string_view scheme)
{
    if (equalsIgnoringCase(scheme, "basic")) {
        return auth_challenge::Basic;
    }
    if (equalsIgnoringCase(scheme, "digest")) {
        return auth_challenge::Digest;
    }
    if (equalsIgnoringCase(scheme, "ntlm")) {
        return auth_challenge::Ntlm;
    }
    if (equalsIgnoringCase(scheme, "negotiate")) {
        return auth_challenge::Negotiate;
    }
    return auth_challenge::Unusable;
}

// A read position over a text it does not own. peek() gives NUL at the end, so callers can compare
// without a bounds check. advance() checks nothing, and a readWhile() that starts past the end
// would throw from substr, so callers advance only over a character known to be there.
class Cursor {
public:
    explicit Cursor(std::string_view text) : mText(text) {}

    bool atEnd() const { return mPos >= mText.size(); }
    char peek() const { return atEnd() ? '\0' : mText[mPos]; }
    void advance() { ++mPos; }
    size_t position() const { return mPos; }
    void rewind(size_t position) { mPos = position; }

    void skipBlanks()
    {
        while (!atEnd() && (mText[mPos] == ' ' || mText[mPos] == '\t')) {
            ++mPos;
        }
    }

    template <typename Pred>
    std::string_view readWhile(Pred pred)
    {
        const size_t start = mPos;
        while (!atEnd() && pred(mText[mPos])) {
            ++mPos;
        }
        return mText.substr(start, mPos - start);
    }

    // A quoted string with backslash escapes; false when it is not closed.
    bool skipQuoted()
    {
        advance(); // the opening quote
        while (!atEnd()) {
            const char c = mText[mPos++];
            if (c == '\\') {
                if (atEnd()) {
                    return false;
                }
                ++mPos;
            } else if (c == '"') {
                return true;
            }
        }
        return false;
    }

private:
    std::string_view mText;
    size_t mPos = 0;
};

// name=value pairs of an auth-param list. Stops before a name that is itself a usable scheme (the
// next challenge). False when a parameter is malformed.
bool readAuthParams(Cursor& cursor)
{
    while (true) {
        cursor.skipBlanks();
        const size_t nameStart = cursor.position();
        const std::string_view name = cursor.readWhile(isTokenChar);
        if (name.empty()) {
            return true;
        }
        cursor.skipBlanks();
        // A name without '=' is either the next challenge or an error. In `Basic realm="x", NTLM`
        // the comma after the realm is already consumed when "NTLM" is read, so the cursor goes
        // back to its start and the main loop reads it as a scheme.
        if (cursor.peek() != '=') {
            if (classify(name) != auth_challenge::Unusable) {
                cursor.rewind(nameStart);
                return true;
            }
            return false;
        }
        cursor.advance();
        cursor.skipBlanks();
        if (cursor.peek() == '"') {
            if (!cursor.skipQuoted()) {
                return false;
            }
        } else if (cursor.readWhile(isTokenChar).empty()) {
            return false;
        }
        cursor.skipBlanks();
        if (cursor.peek() == ',') {
            cursor.advance();
        }
    }
}

// Everything up to the next usable scheme name, or to the end: the parameters of a challenge this
// client does not read (Digest's, an unknown scheme's). Always consumes at least one character
// unless a usable scheme or the end comes first.
void skipUnreadParams(Cursor& cursor)
{
    while (true) {
        cursor.skipBlanks();
        if (cursor.atEnd()) {
            return;
        }
        const size_t start = cursor.position();
        const std::string_view word = cursor.readWhile(isTokenChar);
        if (!word.empty()) {
            cursor.skipBlanks();
            // A known scheme name followed by '=' is a parameter's name and does not end the
            // skipping.
            if (cursor.peek() != '=' && classify(word) != auth_challenge::Unusable) {
                cursor.rewind(start);
                return;
            }
            continue;
        }
        // Quoted text is passed over whole, so a scheme name or comma inside a realm starts no new
        // challenge. An unclosed quote has already taken the cursor to the end.
        if (cursor.peek() == '"') {
            if (!cursor.skipQuoted()) {
                return;
            }
            continue;
        }
        cursor.advance(); // '=', ',', or any stray character
    }
}

} // namespace

auth_challenge parseProxyAuthenticate(std::string_view headerValue)
{
    std::vector<auth_challenge> kept;
    Cursor cursor(headerValue);
    while (!cursor.atEnd()) {
        const size_t before = cursor.position();
        cursor.skipBlanks();
        auth_challenge challenge;
        challenge.scheme = std::string(cursor.readWhile(isTokenChar));
        challenge.type = classify(challenge.scheme);
        switch (challenge.type) {
        case auth_challenge::Basic:
            // A Basic challenge with broken parameters is dropped, and the rest of it is skipped
            // so that a later challenge in the same header can still be used.
            if (!readAuthParams(cursor)) {
                challenge.type = auth_challenge::Unusable;
                skipUnreadParams(cursor);
            }
            break;
        case auth_challenge::Ntlm:
        case auth_challenge::Negotiate:
            cursor.skipBlanks();
            // The data is empty when the proxy only names the scheme, as in "Negotiate, NTLM"; the
            // comma ends the read.
            challenge.token68 = std::string(cursor.readWhile(isToken68Char));
            break;
        default:
            skipUnreadParams(cursor);
            break;
        }
        if (challenge.type != auth_challenge::Unusable) {
            kept.push_back(std::move(challenge));
        }
        cursor.skipBlanks();
        if (cursor.peek() == ',') {
            cursor.advance();
        }
        if (cursor.position() == before) {
            cursor.advance(); // a character no rule reads: never stay in place
        }
    }
    // Sorts by falling rank, and the stable sort keeps header order among equals. `Basic
    // realm="p", NTLM, Negotiate` gives the ranks 1, 3, 4, so Negotiate comes first.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auth_challenge& a, const auth_challenge& b) { return a.type > b.type; });
    return kept.empty() ? auth_challenge{} : kept.front();
}

std::string base64Encode(std::string_view bytes)
{
    // Every started group of 3 bytes becomes 4 characters: 7 bytes give 4 * (9 / 3) = 12.
    // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator and is
    // not in the count it returns.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(written < 0 ? 0 : static_cast<size_t>(written));
    return out;
}

namespace {

// The host of a proxy text such as "http://proxy.example:3128" or "proxy.example:3128".
std::string proxyHostOf(const std::string& proxy)
{
    std::string_view rest(proxy);
    if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
    }
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // An IPv6 address has colons of its own, so the brackets bound it: "[::1]:3128" gives "::1".
    if (!rest.empty() && rest.front() == '[') {
        return std::string(rest.substr(1, rest.find(']') - 1));
    }
    return std::string(rest.substr(0, rest.find(':')));
}

} // namespace

// The host is taken from mProxy, as `proxy` has been moved from by then; this relies on mProxy
// being declared before mProxyHost.
proxy_authenticator::proxy_authenticator(std::string proxy, SecurityContextFactory securityContexts)
    : mProxy(std::move(proxy)), mProxyHost(proxyHostOf(mProxy)), mSecurityContexts(std::move(securityContexts))
{
}

void proxy_authenticator::setCredentials(std::string user, std::string password)
{
    mCredentials.user = std::move(user);
    mCredentials.password = std::move(password);
}

bool proxy_authenticator::processChallenge(std::string_view headerValue)
{
    const auth_challenge challenge = parseProxyAuthenticate(headerValue);
    switch (challenge.type) {
    case auth_challenge::Basic:
        mScheme = challenge.scheme;
        // User "user" with password "pw" gives "dXNlcjpwdw==". Without a user name the challenge
        // counts as unanswered.
        mToken = base64Encode(mCredentials.user + ":" + mCredentials.password);
        return !mCredentials.user.empty();
    case auth_challenge::Ntlm:
    case auth_challenge::Negotiate:
        // The context is made once, with the credentials held at that moment, and kept: a new one
        // for each 407 would lose the handshake's progress. Credentials set later do not reach it,
        // and mScheme stays the one it was made for.
        if (!mSecurityContext) {
            if (!mSecurityContexts) {
                return false;
            }
            mScheme = challenge.scheme;
            mSecurityContext = mSecurityContexts(mProxyHost, challenge.scheme, mCredentials);
            if (!mSecurityContext) {
                return false;
            }
        }
        mSecurityContext->step(challenge.token68);
        mToken = mSecurityContext->outputToken();
        // No output token means there is nothing to send back, so the challenge counts as
        // unanswered.
        return !mToken.empty();
    default:
        return false;
    }
}

std::string proxy_authenticator::authorizationValue() const
{
    // The scheme can be set while the token is still empty, when the factory gave no context or
    // the step no output; a bare scheme is not handed out.
    if (mScheme.empty() || mToken.empty()) {
        return {};
    }
    return mScheme + " " + mToken;
}

} // namespace websocketpp::http::proxy
