/*
 * Turns the DER certificates of a server chain into plain summaries: names, digests, public key
 * and usage bits. The chain's constructor runs summarizeCertificate on each entry, which parses it
 * with OpenSSL and hands the X509 to small readers that give an empty or zero value when a part
 * cannot be read. Only a failed parse rejects a certificate. OpenSSL's error queue is shared state
 * of the thread, so it is emptied around each certificate.
 */
#include "Services/Certificates/CertificateChain.h"

#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <limits>
#include <memory>

namespace cert {

namespace {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// The high half of a byte comes first: 0xa5 gives index 10, then 5, so "a5".
std::string hex(const unsigned char* bytes, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return text;
}

std::string nameText(const X509_NAME* name)
{
    if (name == nullptr) {
        return {};
    }
    // With a null buffer OpenSSL allocates the text, so it is copied and then released with
    // OPENSSL_free.
    char* text = X509_NAME_oneline(name, nullptr, 0);
    if (text == nullptr) {
        return {};
    }
    std::string result(text);
    OPENSSL_free(text);
    return result;
}

std::string digestText(const X509* certificate, const EVP_MD* type)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (type == nullptr || X509_digest(certificate, type, digest, &size) != 1) {
        return {};
    }
    // `size` holds the digest's real length, 32 bytes for SHA-256 and so 64 digits, not the
    // buffer's maximum.
    return hex(digest, size);
}

PublicKeyInfo publicKeyOf(X509* certificate)
{
    // get0 lends the key, which still belongs to the certificate and must not be freed here.
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key == nullptr) {
        return {};
    }
    // Starting from null makes i2d_PublicKey allocate the buffer, which is freed below once hex()
    // has copied it.
    unsigned char* encoded = nullptr;
    const int size = i2d_PublicKey(key, &encoded);
    if (size <= 0 || encoded == nullptr) {
        return {};
    }
    PublicKeyInfo info{EVP_PKEY_get_bits(key), EVP_PKEY_get_id(key), hex(encoded, static_cast<size_t>(size))};
    OPENSSL_free(encoded);
    return info;
}

int extendedUsageBit(int nid)
{
    switch (nid) {
    case NID_server_auth: return 1;
    case NID_client_auth: return 2;
    case NID_code_sign: return 4;
    case NID_email_protect: return 8;
    case NID_ipsecEndSystem: return 16;
    case NID_ipsecTunnel: return 32;
    case NID_ipsecUser: return 64;
    case NID_time_stamp: return 128;
    case NID_OCSP_sign: return 256;
    case NID_dvcs: return 512;
    default: return 0;
    }
}

KeyUsageInfo keyUsageOf(const X509* certificate)
{
    KeyUsageInfo info;
    // A repeated or malformed extension reads as absent, like a missing one.
    if (auto* usage = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(certificate, NID_key_usage, nullptr, nullptr))) {
        // Bits past the end of a short string read as 0. Bits 0 and 2 set give 1 | 4 = 5.
        for (int bit = 0; bit <= 8; ++bit) {
            if (ASN1_BIT_STRING_get_bit(usage, bit)) {
                info.keyUsage |= 1 << bit;
            }
        }
        ASN1_BIT_STRING_free(usage);
    }
    if (auto* extended =
            static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr))) {
        const int count = sk_ASN1_OBJECT_num(extended);
        // A list holding only purposes without a bit clears this flag and leaves extendedKeyUsage
        // 0, which differs from having no extension.
        info.noExtendedKeyUsage = count <= 0;
        for (int i = 0; i < count; ++i) {
            const int nid = OBJ_obj2nid(sk_ASN1_OBJECT_value(extended, i));
            if (nid == NID_anyExtendedKeyUsage) {
                info.anyExtendedKeyUsage = true;
            } else {
                info.extendedKeyUsage |= extendedUsageBit(nid);
            }
        }
        EXTENDED_KEY_USAGE_free(extended);
    }
    return info;
}

// Takes the oldest entry off the queue, so it names the first error recorded since the last clear.
std::string nextOpenSslError()
{
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return text;
}

} // namespace

bool summarizeCertificate(const std::vector<unsigned char>& der, CertificateSummary& summary, std::string& error)
{
    ERR_clear_error();
    // d2i_X509 advances the pointer it is given, hence a separate cursor. Its length is a long, so
    // a larger size is refused before the cast could change it.
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, X509Free> certificate;
    if (der.size() <= static_cast<size_t>(std::numeric_limits<long>::max())) {
        certificate.reset(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    }
    if (!certificate) {
        error = nextOpenSslError();
        ERR_clear_error();
        return false;
    }
    summary.subject = nameText(X509_get_subject_name(certificate.get()));
    summary.issuer = nameText(X509_get_issuer_name(certificate.get()));
    summary.sha256 = digestText(certificate.get(), EVP_sha256());
    summary.sha1 = digestText(certificate.get(), EVP_sha1());
    summary.publicKey = publicKeyOf(certificate.get());
    summary.keyUsage = keyUsageOf(certificate.get());
    // Whatever the readers above left behind must not be taken for the next certificate's error.
    ERR_clear_error();
    return true;
}

CertificateChain::CertificateChain(const std::vector<std::vector<unsigned char>>* der)
{
    if (der == nullptr) {
        DOVRA_REPORT_FAILURE("certificateInfo != nullptr", "certificateInfo is null");
        return;
    }
    mDer = *der;
    // Without this return 0 == 0 below would mark an empty chain as imported.
    if (mDer.empty()) {
        return;
    }
    for (const auto& certificate : mDer) {
        CertificateSummary summary;
        std::string error;
        if (summarizeCertificate(certificate, summary, error)) {
            mSummaries.push_back(std::move(summary));
        } else {
            DOVRA_LOG_WARN("Unable to create the certificate in chain: " + error);
        }
    }
    // mDer keeps the entries that failed: three certificates with a bad second one give two
    // summaries, so indexes match between the lists only when this is true.
    mImported = mSummaries.size() == mDer.size();
}

} // namespace cert
