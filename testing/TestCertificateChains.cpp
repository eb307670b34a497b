/*
 * Makes certificates in memory so that tests can build chains of their own shape. A chain starts
 * with selfSigned(), and issue() signs the next certificate with the key its parent holds, so
 * root, intermediate and leaf take one selfSigned() and two issue() calls. An object keeps its key
 * as a live OpenSSL object and its certificate as DER bytes, which are parsed again when it has to
 * sign.
 */
#include "testing/TestCertificateChains.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace testing_support {

namespace {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

void require(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(std::string("generated certificate: ") + what);
    }
}

// A kind outside the switch leaves the pointer null, so the one check below covers that as well as
// a failed generation. The shared_ptr carries EVP_PKEY_free with it, so the header needs no more
// than a forward declaration of the key type.
std::shared_ptr<EVP_PKEY> makeKey(KeyKind kind)
{
    EVP_PKEY* key = nullptr;
    switch (kind) {
    case KeyKind::Rsa1024: key = EVP_RSA_gen(1024); break;
    case KeyKind::Rsa2048: key = EVP_RSA_gen(2048); break;
    case KeyKind::EcP256: key = EVP_EC_gen("P-256"); break;
    }
    require(key != nullptr, "key");
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    if (value.empty()) {
        return;
    }
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    require(extension != nullptr, "extension");
    // X509_add_ext stores its own copy, at the end for -1, so the extension is still ours to free.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

std::vector<unsigned char> make(const CertificateRecipe& recipe, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey)
{
    // One counter for the whole process, atomic so that threads making certificates at once get
    // different serials: 1000, 1001 and so on.
    static std::atomic<long> serial{1000};
    constexpr long kDay = 24 * 3600;
    Certificate certificate(X509_new());
    require(certificate != nullptr, "new");
    // The encoded version is one less than its name: 2 means X.509 v3, which extensions require.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kDay);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kDay);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(recipe.commonName.c_str()), -1, -1, 0);
    // Without an issuer the certificate stands in as its own signer. Its subject must be set
    // before this, as the issuer name is copied from it.
    X509* signer = issuer ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    addExtension(certificate.get(), signer, NID_basic_constraints,
                 recipe.authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(certificate.get(), signer, NID_key_usage, recipe.keyUsage);
    addExtension(certificate.get(), signer, NID_ext_key_usage, recipe.extendedKeyUsage);
    // Signing comes last because the signature covers the fields set above. X509_sign returns the
    // signature's length, hence the test for more than zero.
    require(X509_sign(certificate.get(), issuerKey, EVP_sha256()) > 0, "sign");
    unsigned char* encoded = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, which is why it goes back
    // through OPENSSL_free.
    const int size = i2d_X509(certificate.get(), &encoded);
    require(size > 0, "encode");
    std::vector<unsigned char> der(encoded, encoded + size);
    OPENSSL_free(encoded);
    return der;
}

Certificate parse(const std::vector<unsigned char>& der)
{
    // d2i_X509 moves the pointer it is given past what it read, so it gets a separate one.
    const unsigned char* cursor = der.data();
    Certificate certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    require(certificate != nullptr, "parse");
    return certificate;
}

} // namespace

std::string hexText(const unsigned char* bytes, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0f];
    }
    return text;
}

CertificateRecipe CertificateRecipe::authorityNamed(std::string name, KeyKind key)
{
    return CertificateRecipe{std::move(name), key, "critical,keyCertSign,cRLSign", "", true};
}

GeneratedCertificate::GeneratedCertificate(std::shared_ptr<evp_pkey_st> key, std::vector<unsigned char> der)
    : mKey(std::move(key))
    , mDer(std::move(der))
{
}

GeneratedCertificate GeneratedCertificate::selfSigned(const CertificateRecipe& recipe)
{
    auto key = makeKey(recipe.key);
    auto der = make(recipe, key.get(), nullptr, key.get());
    return GeneratedCertificate(std::move(key), std::move(der));
}

GeneratedCertificate GeneratedCertificate::issue(const CertificateRecipe& recipe) const
{
    const Certificate issuer = parse(mDer);
    auto key = makeKey(recipe.key);
    // The parent's key signs and the new key is the one certified; swapping them would break the
    // chain.
    auto der = make(recipe, key.get(), issuer.get(), mKey.get());
    return GeneratedCertificate(std::move(key), std::move(der));
}

std::string GeneratedCertificate::sha256() const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    require(EVP_Digest(mDer.data(), mDer.size(), digest, &size, EVP_sha256(), nullptr) == 1, "digest");
    return hexText(digest, size);
}

// i2d_PublicKey writes the bare key without the algorithm identifier around it, so this text
// differs from a dump of the certificate's whole public key field.
std::string GeneratedCertificate::publicKeyText() const
{
    unsigned char* encoded = nullptr;
    const int size = i2d_PublicKey(mKey.get(), &encoded);
    require(size > 0, "public key");
    std::string text = hexText(encoded, static_cast<size_t>(size));
    OPENSSL_free(encoded);
    return text;
}

std::string sha256OfPem(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // Text without a readable certificate gives an empty string here, not an exception as in the
    // functions above.
    if (!certificate) {
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The digest is taken over the DER form, so it equals sha256() for the same certificate.
    X509_digest(certificate, EVP_sha256(), digest, &size);
    X509_free(certificate);
    return hexText(digest, size);
}

} // namespace testing_support
