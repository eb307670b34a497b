#pragma once

#include <memory>
#include <string>
#include <vector>

// OpenSSL's key type, kept out of the including tests.
struct evp_pkey_st;

namespace testing_support {

enum class KeyKind { Rsa1024, Rsa2048, EcP256 };

// What a generated certificate carries. Extension values are OpenSSL configuration texts; an empty
// text leaves the extension out.
struct CertificateRecipe {
    std::string commonName;
    KeyKind key = KeyKind::EcP256;
    std::string keyUsage = "critical,digitalSignature,keyEncipherment";
    std::string extendedKeyUsage = "serverAuth";
    bool authority = false;

    // A self-signed or intermediate authority: CA:TRUE, keyCertSign and cRLSign, no purposes.
    static CertificateRecipe authorityNamed(std::string name, KeyKind key = KeyKind::EcP256);
};

// A certificate made at run time with a fresh key, so no key is ever kept in the repository.
// Valid from a day ago for a day; signed with SHA-256.
class GeneratedCertificate {
public:
    static GeneratedCertificate selfSigned(const CertificateRecipe& recipe);
    // A certificate for `recipe` signed by this one.
    GeneratedCertificate issue(const CertificateRecipe& recipe) const;

    const std::vector<unsigned char>& der() const { return mDer; }
    // SHA-256 of der(), computed from the bytes themselves: 64 lower-case hex digits.
    std::string sha256() const;
    // Lower-case hex of the key as i2d_PublicKey writes it.
    std::string publicKeyText() const;

private:
    GeneratedCertificate(std::shared_ptr<evp_pkey_st> key, std::vector<unsigned char> der);

    std::shared_ptr<evp_pkey_st> mKey;
    std::vector<unsigned char> mDer;
};

// Lower-case hex, two digits a byte.
std::string hexText(const unsigned char* bytes, size_t size);

// The SHA-256 digest (lower-case hex) of the first certificate of a PEM text, as the pinning
// tables list known roots.
std::string sha256OfPem(const std::string& pem);

} // namespace testing_support
