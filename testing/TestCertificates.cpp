/*
 * Plays a small certificate authority for TLS tests, together with a second, unrelated one called
 * the stranger. The constructor makes both and keeps them as PEM text; issue() and issueClient()
 * read the chosen one back, certify a fresh P-256 key with it and return certificate and key as
 * PEM. trustForThisTest() is a separate step that writes the first authority to a file and points
 * OpenSSL's environment variables at it. pkcs12() repacks an issued pair as one binary bundle. The
 * OpenSSL steps that are checked throw std::runtime_error on failure.
 */
#include "testing/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace testing_support {

namespace {

// These deleters let the unique_ptr aliases below release OpenSSL objects even when check() throws
// halfway through a function.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + what);
    }
}

std::string bioText(BIO* bio)
{
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminating zero, so the text is
    // copied by length while the BIO is still alive.
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
}

std::string keyPem(EVP_PKEY* key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    // The null cipher writes the key unencrypted, which is why readKey() can load it without a
    // password.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key pem");
    return bioText(bio.get());
}

std::string certificatePem(X509* certificate)
{
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), certificate) == 1, "certificate pem");
    return bioText(bio.get());
}

Pkey readKey(const std::string& pem)
{
    // The BIO reads straight from the string's memory without copying it, so the string must
    // outlive the BIO.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "read key");
    return key;
}

Cert readCertificate(const std::string& pem)
{
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Cert certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    check(certificate != nullptr, "read certificate");
    return certificate;
}

// The value must be a text OpenSSL can parse for this extension; anything else throws. The context
// names issuer and subject because some values, such as "hash", are worked out from the
// certificate itself.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Offsets from the present moment, negative for the past: {-kDay, kDay} runs from this time
// yesterday to this time tomorrow.
struct Validity {
    long fromSeconds;
    long toSeconds;
};

// A certificate for `key` signed by `issuerKey` (itself when no issuer is given).
Cert makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                     Validity validity, const char* subjectAltName, bool authority, bool client = false)
{
    // Shared by both authorities and whatever they issue: the first object made in a process gives
    // its authority serial 1 and its stranger serial 2.
    static long serial = 1;
    Cert certificate(X509_new());
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), validity.fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validity.toSeconds);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // A null issuer makes the certificate its own signer. The subject has to be in place by now,
    // since its name is copied as the issuer's.
    X509* signer = issuer ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    // The authority flag wins over the client flag. The alternative names are read in the last
    // branch alone, so authorities and clients may pass null for them, but a server certificate
    // may not.
    if (authority) {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        // "hash" derives the identifier from the public key, so the key must be set before this
        // extension is added.
        addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    } else if (client) {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(certificate.get(), signer, NID_ext_key_usage, "clientAuth");
    } else {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        // As a public server certificate has it, so the chain also passes the pinning's leaf check.
        addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(certificate.get(), signer, NID_subject_alt_name, subjectAltName);
    }
    // A null issuer key means signing with the certificate's own key. This must stay the last
    // change, as any later one would invalidate the signature.
    check(X509_sign(certificate.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return certificate;
}

constexpr long kDay = 24 * 3600;

} // namespace

// The two authorities differ in key and in name, so a certificate from the stranger finds no
// issuer in a trust store that holds just the first. Both are valid from a day ago for 30 days
// ahead, which covers the one-day certificates issued from them.
TestCertificateAuthority::TestCertificateAuthority()
{
    Pkey authorityKey(EVP_EC_gen("P-256"));
    check(authorityKey != nullptr, "authority key");
    const Cert authority = makeCertificate(authorityKey.get(), "Perivox Test Authority", nullptr, nullptr,
                                           {-kDay, 30 * kDay}, nullptr, true);
    mAuthorityPem = certificatePem(authority.get());
    mAuthorityKeyPem = keyPem(authorityKey.get());

    Pkey strangerKey(EVP_EC_gen("P-256"));
    check(strangerKey != nullptr, "stranger key");
    const Cert stranger = makeCertificate(strangerKey.get(), "Perivox Stranger Authority", nullptr, nullptr,
                                          {-kDay, 30 * kDay}, nullptr, true);
    mStrangerPem = certificatePem(stranger.get());
    mStrangerKeyPem = keyPem(strangerKey.get());
}

// Call this before the client under test sets up its TLS context, since the paths are read then.
// The file lies in mFolder, which is declared before mEnvironment and therefore destroyed after
// it.
void TestCertificateAuthority::trustForThisTest()
{
    const auto file = mFolder.path() / "authority.pem";
    // The temporary stream closes at the end of this statement, so the file is fully written
    // before the variable names it.
    std::ofstream(file) << mAuthorityPem;
    mEnvironment.set("SSL_CERT_FILE", file.string());
    // Keep the machine's own authorities out of the picture.
    mEnvironment.set("SSL_CERT_DIR", (mFolder.path() / "no-such-folder").string());
}

// Each kind other than Valid departs from it in one respect: the validity, the names or the
// signing authority. A failed handshake can then be put down to that one cause.
TestCertificateAuthority::Issued TestCertificateAuthority::issue(ServerCertificate kind,
                                                               const std::string& address) const
{
    const bool stranger = kind == ServerCertificate::UnknownAuthority;
    const Cert issuer = readCertificate(stranger ? mStrangerPem : mAuthorityPem);
    const Pkey issuerKey = readKey(stranger ? mStrangerKeyPem : mAuthorityKeyPem);
    Pkey key(EVP_EC_gen("P-256"));
    check(key != nullptr, "server key");
    // An expired certificate runs from three days ago to one day ago, so small clock differences
    // cannot make it valid.
    const Validity validity = kind == ServerCertificate::Expired ? Validity{-3 * kDay, -kDay} : Validity{-kDay, kDay};
    const std::string ownNames = "IP:" + address + (address == "127.0.0.1" ? ",DNS:localhost" : "");
    const std::string names = kind == ServerCertificate::WrongHost ? "DNS:wrong-host.example" : ownNames;
    // The host-name check falls back to the common name, so a wrong-host certificate must not carry
    // the loopback address there either.
    const std::string commonName = kind == ServerCertificate::WrongHost ? "wrong-host.example" : address;
    const Cert certificate =
        makeCertificate(key.get(), commonName, issuer.get(), issuerKey.get(), validity, names.c_str(), false);
    return Issued{certificatePem(certificate.get()), keyPem(key.get())};
}

// Works as issue() does, with a fixed window of a day either way. With fromStranger the
// certificate is well formed but leads to the other authority, for testing that a server turns it
// down.
TestCertificateAuthority::Issued TestCertificateAuthority::issueClient(const std::string& commonName,
                                                                     bool fromStranger) const
{
    const Cert issuer = readCertificate(fromStranger ? mStrangerPem : mAuthorityPem);
    const Pkey issuerKey = readKey(fromStranger ? mStrangerKeyPem : mAuthorityKeyPem);
    Pkey key(EVP_EC_gen("P-256"));
    check(key != nullptr, "client key");
    const Cert certificate = makeCertificate(key.get(), commonName, issuer.get(), issuerKey.get(), {-kDay, kDay},
                                             nullptr, false, true);
    return Issued{certificatePem(certificate.get()), keyPem(key.get())};
}

std::string TestCertificateAuthority::pkcs12(const Issued& issued, const std::string& friendlyName,
                                             const std::string& password)
{
    const Cert certificate = readCertificate(issued.certificatePem);
    const Pkey key = readKey(issued.privateKeyPem);
    // The null leaves out further certificates, so the bundle holds the pair without its issuer.
    // The zeros select OpenSSL's default encryption and iteration counts.
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> bundle(
        PKCS12_create(password.c_str(), friendlyName.c_str(), key.get(), certificate.get(), nullptr, 0, 0, 0, 0, 0),
        &PKCS12_free);
    check(bundle != nullptr, "pkcs12");
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(bundle.get(), &der);
    check(length > 0, "pkcs12 der");
    // DER may contain zero bytes, so the string is built from the length and must be handled as
    // binary data.
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

} // namespace testing_support
