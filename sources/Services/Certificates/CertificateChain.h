#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cert {

struct PublicKeyInfo {
    int bits = 0; // EVP_PKEY_get_bits
    int type = 0; // EVP_PKEY_get_id; kEcKeyType for EC
    // Lower-case hex of i2d_PublicKey (PKCS #1 RSAPublicKey for RSA, the point for EC). All three
    // stay 0 and empty when the key cannot be read or encoded.
    std::string text;
};

inline constexpr int kEcKeyType = 408; // EVP_PKEY_EC

// keyUsage: bit n of the KeyUsage BIT STRING as 1 << n (digitalSignature 1, nonRepudiation 2,
// keyEncipherment 4, dataEncipherment 8, keyAgreement 16, keyCertSign 32, cRLSign 64,
// encipherOnly 128, decipherOnly 256); 0 without the extension.
// extendedKeyUsage: id-kp-n as 1 << (n - 1) (serverAuth 1, clientAuth 2, codeSigning 4,
// emailProtection 8, ipsecEndSystem 16, ipsecTunnel 32, ipsecUser 64, timeStamping 128,
// OCSPSigning 256, dvcs 512); other purposes add nothing.
struct KeyUsageInfo {
    int keyUsage = 0;
    int extendedKeyUsage = 0;
    bool noExtendedKeyUsage = true; // the extension is absent or lists no purpose
    bool anyExtendedKeyUsage = false;
};

inline constexpr int kDigitalSignature = 1;
inline constexpr int kKeyEncipherment = 4;
inline constexpr int kServerAuth = 1;

struct CertificateSummary {
    std::string subject; // X509_NAME_oneline, empty without a name
    std::string issuer;
    std::string sha256; // lower-case hex of the whole certificate's digest, empty when it failed
    std::string sha1;
    PublicKeyInfo publicKey;
    KeyUsageInfo keyUsage;
};

// A server chain as parsed from its DER certificates. A certificate that does not parse is logged
// and left out, and the chain then counts as not imported.
class CertificateChain {
public:
    // A null `der` stands for a missing record: it is reported as a failed check and gives an empty
    // chain.
    explicit CertificateChain(const std::vector<std::vector<unsigned char>>* der);

    const std::vector<CertificateSummary>& summaries() const { return mSummaries; }
    const std::vector<std::vector<unsigned char>>& der() const { return mDer; }
    // Non-empty, and every certificate parsed.
    bool imported() const { return mImported; }

private:
    std::vector<CertificateSummary> mSummaries;
    std::vector<std::vector<unsigned char>> mDer;
    bool mImported = false;
};

// The summary of one DER certificate; false when it does not parse (the OpenSSL error is then in
// `error`).
bool summarizeCertificate(const std::vector<unsigned char>& der, CertificateSummary& summary, std::string& error);

} // namespace cert
