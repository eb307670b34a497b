/*
 * Answers an HTTP proxy's Negotiate challenges with tokens made by GSS-API. The factory at the end
 * builds a context for one proxy host, whose constructor prepares the target name and, when a user
 * and password are given, a credential. Each step then decodes the server's base64 token, feeds it
 * to the security context kept between calls, and stores the encoded reply for outputToken. Setup
 * failures are not thrown but remembered, and surface as a false step.
 */
#include "platform/security_context.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <openssl/evp.h>
#include <strings.h>

#include <vector>

namespace platform {

namespace {

// 1.3.6.1.5.5.2, SPNEGO: the mechanism an HTTP "Negotiate" challenge speaks.
gss_OID_desc kSpnegoMechanism = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

std::string encodeBase64(const void* data, size_t length)
{
    // Every started group of 3 bytes takes 4 characters: 5 bytes give 4 * (7 / 3) = 8.
    // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
    std::string out(4 * ((length + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        static_cast<const unsigned char*>(data), static_cast<int>(length));
    out.resize(written < 0 ? 0 : static_cast<size_t>(written));
    return out;
}

bool decodeBase64(const std::string& text, std::vector<unsigned char>& out)
{
    if (text.size() % 4 != 0) {
        return false;
    }
    out.assign(text.size() / 4 * 3, 0);
    const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0) {
        return false;
    }
    // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: "QQ=="
    // decodes to 3 bytes, has 2 '=' and leaves 1. The min keeps the unsigned subtraction from
    // wrapping.
    size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) {
        ++padding;
    }
    out.resize(static_cast<size_t>(written) - std::min<size_t>(padding, static_cast<size_t>(written)));
    return true;
}

// "DOMAIN\user" is Kerberos' "user@DOMAIN"; a name without '\' stays as it is.
std::string principalName(const std::string& user)
{
    const size_t slash = user.find('\\');
    if (slash == std::string::npos) {
        return user;
    }
    // Split at the first backslash: "CORP\alice" becomes "alice@CORP".
    return user.substr(slash + 1) + "@" + user.substr(0, slash);
}

class GssNegotiateContext final : public SecurityContext {
public:
    GssNegotiateContext(const std::string& proxyHost, const SecurityCredentials& credentials)
    {
        const std::string service = "HTTP@" + proxyHost;
        // GSS buffers take a non-const pointer and do not own the bytes, so the string behind each
        // one must outlive the call.
        gss_buffer_desc nameBuffer{service.size(), const_cast<char*>(service.data())};
        OM_uint32 minor = 0;
        if (gss_import_name(&minor, &nameBuffer, GSS_C_NT_HOSTBASED_SERVICE, &mTarget) != GSS_S_COMPLETE) {
            mTarget = GSS_C_NO_NAME;
        }
        if (credentials.user.empty() || credentials.password.empty()) {
            return; // the default credential: the logged-on user's ticket cache
        }
        const std::string principal = principalName(credentials.user);
        gss_buffer_desc userBuffer{principal.size(), const_cast<char*>(principal.data())};
        gss_name_t userName = GSS_C_NO_NAME;
        if (gss_import_name(&minor, &userBuffer, GSS_C_NT_USER_NAME, &userName) != GSS_S_COMPLETE) {
            mCredentialsFailed = true;
            return;
        }
        gss_buffer_desc passwordBuffer{credentials.password.size(), const_cast<char*>(credentials.password.data())};
        gss_OID_set_desc mechanisms{1, &kSpnegoMechanism};
        if (gss_acquire_cred_with_password(&minor, userName, &passwordBuffer, GSS_C_INDEFINITE, &mechanisms,
                                           GSS_C_INITIATE, &mCredentials, nullptr, nullptr) != GSS_S_COMPLETE) {
            mCredentials = GSS_C_NO_CREDENTIAL;
            // Needed beside the null credential: GSS_C_NO_CREDENTIAL means the default one, so
            // without the flag a failed password logon would go on as the logged-on user.
            mCredentialsFailed = true;
        }
        gss_release_name(&minor, &userName);
    }

    ~GssNegotiateContext() override
    {
        OM_uint32 minor = 0;
        if (mContext != GSS_C_NO_CONTEXT) {
            gss_delete_sec_context(&minor, &mContext, GSS_C_NO_BUFFER);
        }
        if (mCredentials != GSS_C_NO_CREDENTIAL) {
            gss_release_cred(&minor, &mCredentials);
        }
        if (mTarget != GSS_C_NO_NAME) {
            gss_release_name(&minor, &mTarget);
        }
    }

    // Returns true only when a new token is ready to send. A handshake that completes with nothing
    // left to send also answers false.
    bool step(const std::string& serverToken) override
    {
        if (mTarget == GSS_C_NO_NAME || mCredentialsFailed) {
            return false;
        }
        OM_uint32 minor = 0;
        std::vector<unsigned char> input;
        if (serverToken.empty()) {
            // A challenge without a token starts the handshake again.
            if (mContext != GSS_C_NO_CONTEXT) {
                // Deleting also resets mContext to GSS_C_NO_CONTEXT, which makes the call below
                // open a new context instead of continuing the old one.
                gss_delete_sec_context(&minor, &mContext, GSS_C_NO_BUFFER);
            }
        } else if (!decodeBase64(serverToken, input)) {
            return false;
        }
        gss_buffer_desc inputBuffer{input.size(), input.data()};
        gss_buffer_desc outputBuffer{0, nullptr};
        const OM_uint32 major = gss_init_sec_context(
            &minor, mCredentials, &mContext, mTarget, &kSpnegoMechanism, GSS_C_MUTUAL_FLAG, GSS_C_INDEFINITE,
            GSS_C_NO_CHANNEL_BINDINGS, input.empty() ? GSS_C_NO_BUFFER : &inputBuffer, nullptr, &outputBuffer,
            nullptr, nullptr);
        // GSS_ERROR is zero for GSS_S_CONTINUE_NEEDED too, so a token from an unfinished handshake
        // counts.
        const bool produced = !GSS_ERROR(major) && outputBuffer.length > 0;
        if (produced) {
            mOutput = encodeBase64(outputBuffer.value, outputBuffer.length);
        }
        // The library allocated this buffer; it is released on failure as well, and only after its
        // bytes were encoded.
        gss_release_buffer(&minor, &outputBuffer);
        return produced;
    }

    // Holds the token of the last successful step; a failed one leaves it unchanged.
    const std::string& outputToken() const override { return mOutput; }

private:
    gss_name_t mTarget = GSS_C_NO_NAME;
    gss_cred_id_t mCredentials = GSS_C_NO_CREDENTIAL;
    gss_ctx_id_t mContext = GSS_C_NO_CONTEXT;
    bool mCredentialsFailed = false;
    std::string mOutput;
};

} // namespace

std::unique_ptr<SecurityContext> makeNegotiateContext(const std::string& proxyHost, const std::string& package,
                                                      const SecurityCredentials& credentials)
{
    // The package name is compared without regard to case. Null means no context for this package
    // or an empty host, while a non-null result can still fail at its first step.
    if (::strcasecmp(package.c_str(), "negotiate") != 0 || proxyHost.empty()) {
        return nullptr;
    }
    return std::make_unique<GssNegotiateContext>(proxyHost, credentials);
}

} // namespace platform
