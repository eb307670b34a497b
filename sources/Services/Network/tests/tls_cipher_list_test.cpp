/*
 * Pins the TLS cipher list to its exact text, then has OpenSSL parse it and checks the suites that
 * result.
 */
#include "Services/Network/TlsSettings.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Lets unique_ptr free the OpenSSL object even when a failed ASSERT leaves the test early.
struct SslContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

TEST(TlsCipherList, IsTheNinetyThreeCharacterTextUnchanged)
{
    const std::string expected =
        "ECDH+AESGCM:ECDH+AES256!SHA:ECDH+AES128:RSA+AESGCM:AES128+SHA256!DH!DSS:!aNULL!SHA:!MD5:!DSS:";
    EXPECT_EQ(std::strlen(network::tlsCipherList), 93u);
    EXPECT_EQ(std::string(network::tlsCipherList), expected);
}

TEST(TlsCipherList, IsAcceptedByOpenSslForAContextAndAConnection)
{
    // OpenSSL keeps its error queue per thread, so a leftover entry would otherwise fail the final
    // peek.
    ERR_clear_error();
    std::unique_ptr<SSL_CTX, SslContextFree> context(SSL_CTX_new(TLS_client_method()));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(SSL_CTX_set_cipher_list(context.get(), network::tlsCipherList), 1);
    std::unique_ptr<SSL, SslFree> connection(SSL_new(context.get()));
    ASSERT_NE(connection, nullptr);
    // A connection starts with its context's list; setting it again exercises the per-connection
    // call too.
    EXPECT_EQ(SSL_set_cipher_list(connection.get(), network::tlsCipherList), 1);
    EXPECT_EQ(ERR_peek_error(), 0u);

    // The list selects ECDHE AES-GCM suites for TLS 1.2 and leaves out SHA-1 MACs and plain RSA
    // key exchange without forward secrecy in the 256-bit elements.
    const STACK_OF(SSL_CIPHER)* ciphers = SSL_get_ciphers(connection.get());
    ASSERT_NE(ciphers, nullptr);
    bool hasEcdheGcm = false;
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
        const std::string name = SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i));
        EXPECT_EQ(name.find("MD5"), std::string::npos) << name;
        EXPECT_EQ(name.find("DSS"), std::string::npos) << name;
        // One match is enough, with either certificate type. TLS 1.3 suites have names such as
        // TLS_AES_128_GCM_SHA256, so they cannot satisfy this check.
        hasEcdheGcm = hasEcdheGcm || name == "ECDHE-RSA-AES128-GCM-SHA256" || name == "ECDHE-ECDSA-AES128-GCM-SHA256";
    }
    EXPECT_TRUE(hasEcdheGcm);
}

} // namespace
