/*
 * Checks which stapled OCSP answers the TLS client's check lets through (1) and which it refuses
 * (0), feeding it DER bytes made for certificates of a test authority, bytes encoded here with
 * OpenSSL, and no bytes at all.
 */
#include "Services/Network/RestClient/WebSocketTls.h"

#include "testing/OcspAnswers.h"

#include <gtest/gtest.h>
#include <openssl/ocsp.h>

namespace {

using testing_support::StapledOcsp;
using web::websockets::client::details::checkStapledOcsp;

int verdict(const std::string& der)
{
    return checkStapledOcsp(reinterpret_cast<const unsigned char*>(der.data()), der.size());
}

// Builds an answer that parses as DER and reports success but carries no basic response, so there
// are no certificate entries to look through.
std::string successfulWithoutBody()
{
    OCSP_RESPONSE* response = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, nullptr);
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer itself; the string copies it by length, as DER
    // may hold zero bytes, before OPENSSL_free releases it.
    const int length = i2d_OCSP_RESPONSE(response, &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    OCSP_RESPONSE_free(response);
    return bytes;
}

TEST(StapledOcspCheck, RefusesOnlyUnreadableAnswersAndRevokedEntries)
{
    testing_support::TestCertificateAuthority authority;
    const auto server = authority.issue(testing_support::ServerCertificate::Valid);
    const auto other = authority.issue(testing_support::ServerCertificate::WrongHost);
    const auto answer = [&](StapledOcsp kind) {
        return testing_support::makeOcspAnswer(kind, server, other, authority.authorityPem());
    };
    EXPECT_EQ(checkStapledOcsp(nullptr, 0), 1) << "nothing stapled";
    EXPECT_EQ(verdict(answer(StapledOcsp::Good)), 1);
    EXPECT_EQ(verdict(answer(StapledOcsp::TryLater)), 1) << "an unsuccessful status passes";
    EXPECT_EQ(verdict(successfulWithoutBody()), 1) << "nothing in it is revoked";
    // Matched to no certificate: a revoked entry for another certificate refuses too.
    EXPECT_EQ(verdict(answer(StapledOcsp::GoodAndOtherRevoked)), 0);
    EXPECT_EQ(verdict(answer(StapledOcsp::Garbage)), 0);
    const std::string good = answer(StapledOcsp::Good);
    // The outer DER header still announces the full length, so half the bytes cannot be parsed.
    EXPECT_EQ(verdict(good.substr(0, good.size() / 2)), 0) << "a cut answer";
}

} // namespace
