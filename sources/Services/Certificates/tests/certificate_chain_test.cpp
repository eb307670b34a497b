/*
 * Checks how DER certificates become summaries and how a list of them becomes a chain. The
 * certificates are generated at run time, with leaves issued by one shared root, and the summaries
 * are compared with the generator's own values or with fixed ones. Usage extensions run as a table
 * of cases. The chain tests cover broken, empty and whole lists, and one of them also reads the
 * shared log capture.
 */
#include "Services/Certificates/CertificateChain.h"

#include "testing/LogCapture.h"
#include "testing/TestCertificateChains.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using testing_support::CertificateRecipe;
using testing_support::GeneratedCertificate;
using testing_support::KeyKind;

// Made on the first call and kept until the process ends, so every leaf issued from it names the
// same issuer.
const GeneratedCertificate& root()
{
    static const GeneratedCertificate made = GeneratedCertificate::selfSigned(CertificateRecipe::authorityNamed("Root"));
    return made;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. On a parse failure the
// test is marked failed and the summary is still returned.
cert::CertificateSummary summaryOf(const GeneratedCertificate& certificate)
{
    cert::CertificateSummary summary;
    std::string error;
    EXPECT_TRUE(cert::summarizeCertificate(certificate.der(), summary, error)) << error;
    return summary;
}

TEST(CertificateSummary, NamesDigestsAndKeyOfAnEcLeaf)
{
    const GeneratedCertificate leaf = root().issue({"Leaf"});
    const cert::CertificateSummary summary = summaryOf(leaf);
    EXPECT_EQ(summary.subject, "/CN=Leaf");
    EXPECT_EQ(summary.issuer, "/CN=Root");
    EXPECT_EQ(summary.sha256, leaf.sha256());
    // SHA-1 has 20 bytes, hence 40 hex digits; the next check finds no character outside
    // lower-case hex.
    EXPECT_EQ(summary.sha1.size(), 40u);
    EXPECT_EQ(summary.sha1.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(summary.publicKey.type, 408);
    EXPECT_EQ(summary.publicKey.bits, 256);
    // The bare uncompressed point, not a SubjectPublicKeyInfo around it.
    EXPECT_EQ(summary.publicKey.text, leaf.publicKeyText());
    // The prefix byte 04 and two coordinates of 32 bytes make 65 bytes, or 130 hex digits.
    EXPECT_EQ(summary.publicKey.text.size(), 130u);
    EXPECT_EQ(summary.publicKey.text.substr(0, 2), "04");
}

TEST(CertificateSummary, RsaKeysAreTheirPkcs1StructureWithTheirSize)
{
    struct Case {
        KeyKind kind;
        int bits;
        const char* pkcs1Start; // SEQUENCE, then the modulus INTEGER with its leading zero
    };
    // The prefixes carry DER lengths. For 1024 bits the modulus takes 128 bytes plus the leading
    // zero, 129 = 0x81; with its 3 header bytes and the 5-byte exponent the body is 137 = 0x89.
    // For 2048 bits the same sums give 257 = 0x0101 and 266 = 0x010a.
    for (const Case& c : {Case{KeyKind::Rsa1024, 1024, "30818902818100"}, Case{KeyKind::Rsa2048, 2048, "3082010a0282010100"}}) {
        const GeneratedCertificate leaf = root().issue({"Rsa", c.kind});
        const cert::CertificateSummary summary = summaryOf(leaf);
        EXPECT_EQ(summary.publicKey.bits, c.bits);
        EXPECT_EQ(summary.publicKey.type, 6); // EVP_PKEY_RSA
        EXPECT_EQ(summary.publicKey.text, leaf.publicKeyText());
        // Searching backwards from position 0 can match just at the start, so this is a prefix
        // test.
        EXPECT_EQ(summary.publicKey.text.rfind(c.pkcs1Start, 0), 0u) << summary.publicKey.text.substr(0, 24);
        // The closing INTEGER has 3 bytes, 010001, which is the public exponent 65537.
        EXPECT_TRUE(summary.publicKey.text.ends_with("0203010001"));
    }
}

struct UsageCase {
    // Becomes part of the test's name, so it must be unique and made of characters gtest accepts
    // there.
    const char* name;
    std::string keyUsage;
    std::string extendedKeyUsage;
    int expectedKeyUsage;
    int expectedExtended;
    bool expectedNone;
    bool expectedAny;
};

class CertificateUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(CertificateUsage, MapsTheExtensionsToTheirBits)
{
    const UsageCase& c = GetParam();
    CertificateRecipe recipe{"Leaf"};
    recipe.keyUsage = c.keyUsage;
    recipe.extendedKeyUsage = c.extendedKeyUsage;
    const cert::KeyUsageInfo usage = summaryOf(root().issue(recipe)).keyUsage;
    EXPECT_EQ(usage.keyUsage, c.expectedKeyUsage);
    EXPECT_EQ(usage.extendedKeyUsage, c.expectedExtended);
    EXPECT_EQ(usage.noExtendedKeyUsage, c.expectedNone);
    EXPECT_EQ(usage.anyExtendedKeyUsage, c.expectedAny);
}

// The expected numbers are sums of bits: digitalSignature is 1 and keyEncipherment 4, giving 5.
// All nine key usages fill 511, and the ten known purposes fill 1023. anyExtendedKeyUsage sets its
// own flag and adds no bit.
INSTANTIATE_TEST_SUITE_P(
    Extensions, CertificateUsage,
    testing::Values(
        UsageCase{"ServerLeaf", "digitalSignature,keyEncipherment", "serverAuth", 5, 1, false, false},
        // No KeyUsage extension means no usage at all, not every usage.
        UsageCase{"WithoutKeyUsage", "", "serverAuth", 0, 1, false, false},
        UsageCase{"WithoutExtendedKeyUsage", "digitalSignature", "", 1, 0, true, false},
        UsageCase{"AnyExtendedKeyUsage", "digitalSignature", "anyExtendedKeyUsage", 1, 0, false, true},
        UsageCase{"EveryKeyUsageBit",
                  "digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyAgreement,keyCertSign,"
                  "cRLSign,encipherOnly,decipherOnly",
                  "clientAuth", 511, 2, false, false},
        UsageCase{"EveryKnownPurpose", "keyAgreement",
                  "serverAuth,clientAuth,codeSigning,emailProtection,ipsecEndSystem,ipsecTunnel,ipsecUser,"
                  "timeStamping,OCSPSigning,DVCS",
                  16, 1023, false, false},
        // A purpose outside id-kp-1 … id-kp-10 adds nothing but still counts as a listed purpose.
        UsageCase{"OnlyAnOtherPurpose", "digitalSignature", "1.3.6.1.4.1.311.10.3.3", 1, 0, false, false}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST(CertificateChain, OneUnparsableCertificateAmongValidOnesLeavesTheChainNotImported)
{
    auto& log = testing_support::LogCapture::instance();
    // The capture is shared between tests; without clearing it, warnings from earlier ones could
    // spoil the count of exactly one below.
    log.clear();
    const GeneratedCertificate leaf = root().issue({"Leaf"});
    std::vector<unsigned char> broken = leaf.der();
    // The outer DER length still announces the full size, so half the bytes cannot parse.
    broken.resize(broken.size() / 2);
    const std::vector<std::vector<unsigned char>> der{leaf.der(), broken, root().der()};

    const cert::CertificateChain chain(&der);

    EXPECT_FALSE(chain.imported());
    // ASSERT stops the test here, because the next lines index both entries.
    ASSERT_EQ(chain.summaries().size(), 2u);
    EXPECT_EQ(chain.summaries()[0].subject, "/CN=Leaf");
    EXPECT_EQ(chain.summaries()[1].subject, "/CN=Root");
    // The raw list keeps all three certificates while the summaries hold two, so their indexes
    // differ: the root is at 2 here and at 1 among the summaries.
    EXPECT_EQ(chain.der(), der);
    EXPECT_EQ(log.count("Unable to create the certificate in chain: error:", "Warn"), 1u);
}

TEST(CertificateChain, ImportsOnlyANonEmptyChainThatParsedWhole)
{
    const std::vector<std::vector<unsigned char>> none;
    EXPECT_FALSE(cert::CertificateChain(&none).imported());
    // One certificate of zero bytes, unlike the list above, which has no certificate at all.
    const std::vector<std::vector<unsigned char>> emptyCertificate{{}};
    EXPECT_FALSE(cert::CertificateChain(&emptyCertificate).imported());
    const std::vector<std::vector<unsigned char>> whole{root().issue({"Leaf"}).der(), root().der()};
    const cert::CertificateChain chain(&whole);
    EXPECT_TRUE(chain.imported());
    EXPECT_EQ(chain.summaries().size(), 2u);
}

} // namespace
