/*
 * Builds OCSP responses in memory with OpenSSL and returns them as DER bytes. For the signed
 * kinds, PEM text is parsed into owned objects, status entries are collected in a basic response,
 * and that is signed, wrapped in an outer response and encoded. The entries have to be complete
 * before signing, because the signature covers them. Helpers report failure by throwing
 * std::runtime_error, and the Owned handles release their objects on the way out.
 */
#include "testing/OcspAnswers.h"

#include <openssl/ocsp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace testing_support {

namespace {

// One overload per OpenSSL type lets a single deleter serve each Owned<T>; a new type needs its
// own overload here. unique_ptr does not call it for null, so a failed parse frees nothing.
struct Freer {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(OCSP_BASICRESP* p) const { OCSP_BASICRESP_free(p); }
    void operator()(OCSP_RESPONSE* p) const { OCSP_RESPONSE_free(p); }
    void operator()(ASN1_TIME* p) const { ASN1_TIME_free(p); }
};

template <typename T>
using Owned = std::unique_ptr<T, Freer>;

Owned<X509> readCertificate(const std::string& pem)
{
    // The BIO reads pem's memory without copying it, so it must not outlive pem. Only the first
    // certificate in the text is parsed.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    Owned<X509> certificate(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    if (!certificate) {
        throw std::runtime_error("ocsp answer: certificate");
    }
    return certificate;
}

Owned<EVP_PKEY> readKey(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    // No password callback is given, and OpenSSL's default one would prompt on the terminal, so
    // the key has to be unencrypted.
    Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    if (!key) {
        throw std::runtime_error("ocsp answer: key");
    }
    return key;
}

std::string toDer(OCSP_RESPONSE* response)
{
    // Starting from null makes OpenSSL allocate the buffer, which is why OPENSSL_free releases it
    // once the bytes are copied.
    unsigned char* der = nullptr;
    const int length = i2d_OCSP_RESPONSE(response, &der);
    if (length <= 0) {
        throw std::runtime_error("ocsp answer: encoding");
    }
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

void addStatus(OCSP_BASICRESP* basic, X509* certificate, X509* issuer, int status)
{
    OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), certificate, issuer);
    Owned<ASN1_TIME> now(ASN1_TIME_set(nullptr, time(nullptr)));
    // OpenSSL refuses a revoked entry without a revocation time, so only that status passes one,
    // with a reason. The last null leaves out the next-update time.
    if (!id || !OCSP_basic_add1_status(basic, id, status, status == V_OCSP_CERTSTATUS_REVOKED ? OCSP_REVOKED_STATUS_KEYCOMPROMISE : 0,
                                       status == V_OCSP_CERTSTATUS_REVOKED ? now.get() : nullptr, now.get(), nullptr)) {
        OCSP_CERTID_free(id);
        throw std::runtime_error("ocsp answer: status");
    }
    // The response holds its own copy of the id, so this one is freed on success too.
    OCSP_CERTID_free(id);
}

} // namespace

std::string makeOcspAnswer(StapledOcsp kind, const TestCertificateAuthority::Issued& server,
                           const TestCertificateAuthority::Issued& other, const std::string& issuerPem)
{
    // None, Garbage and TryLater return from the switch before any PEM is parsed, so the
    // certificate arguments do not matter for them.
    switch (kind) {
    case StapledOcsp::None:
        return {};
    case StapledOcsp::Garbage:
        return "not an OCSP answer";
    case StapledOcsp::TryLater: {
        Owned<OCSP_RESPONSE> response(OCSP_response_create(OCSP_RESPONSE_STATUS_TRYLATER, nullptr));
        return toDer(response.get());
    }
    case StapledOcsp::Good:
    case StapledOcsp::GoodAndOtherRevoked:
        break;
    }
    const Owned<X509> issuer = readCertificate(issuerPem);
    const Owned<X509> certificate = readCertificate(server.certificatePem);
    const Owned<EVP_PKEY> key = readKey(server.privateKeyPem);
    Owned<OCSP_BASICRESP> basic(OCSP_BASICRESP_new());
    addStatus(basic.get(), certificate.get(), issuer.get(), V_OCSP_CERTSTATUS_GOOD);
    if (kind == StapledOcsp::GoodAndOtherRevoked) {
        const Owned<X509> stranger = readCertificate(other.certificatePem);
        addStatus(basic.get(), stranger.get(), issuer.get(), V_OCSP_CERTSTATUS_REVOKED);
    }
    if (OCSP_basic_sign(basic.get(), certificate.get(), key.get(), EVP_sha256(), nullptr, 0) != 1) {
        throw std::runtime_error("ocsp answer: signing");
    }
    Owned<OCSP_RESPONSE> response(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()));
    return toDer(response.get());
}

} // namespace testing_support
