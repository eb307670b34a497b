/*
 * Checks how cert::evaluateCertificatePinning turns a certificate chain, a host name and the
 * current pinning tables into verdicts, a diagnostics text and log lines. One root and a few
 * leaves are generated and shared by the tests; a test builds its tables from their digests and
 * key texts, installs them through a ScopedPinningTables and then evaluates a record of DER
 * certificates. The fixture supplies a policy file, which puts FIPS mode under the test's control,
 * and clears the shared log capture whose Error lines are counted afterwards. Replacement tables
 * have to be in place before the evaluation and stay in scope through it.
 */
#include "Services/Certificates/CertificateContext.h"
#include "Services/Certificates/PinningTables.h"

#include "Utilities/Assert.h"
#include "Utilities/PolicyValues.h"
#include "testing/LogCapture.h"
#include "testing/TempDataFolder.h"
#include "testing/TestCertificateChains.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_support::CertificateRecipe;
using testing_support::GeneratedCertificate;
using testing_support::KeyKind;

// Each value after Ec stands for one departure from the default recipe, and the value is also the
// cache key in leafOf. A new value needs its own case in leafRecipe: the switch there has no
// default branch, so a forgotten value would yield the plain Ec leaf.
enum class Leaf { Ec, Rsa1024, Rsa2048, WithoutKeyUsage, WithoutExtendedKeyUsage, AnyExtendedKeyUsage, ClientAuthOnly };

CertificateRecipe leafRecipe(Leaf leaf)
{
    // The untouched recipe is the Ec leaf, so the rows that accept that leaf under a pin depend on
    // the recipe's default key and usages passing the leaf checks.
    CertificateRecipe recipe{"Leaf"};
    switch (leaf) {
    case Leaf::Ec: break;
    case Leaf::Rsa1024: recipe.key = KeyKind::Rsa1024; break;
    case Leaf::Rsa2048: recipe.key = KeyKind::Rsa2048; break;
    case Leaf::WithoutKeyUsage: recipe.keyUsage.clear(); break;
    case Leaf::WithoutExtendedKeyUsage: recipe.extendedKeyUsage.clear(); break;
    case Leaf::AnyExtendedKeyUsage: recipe.extendedKeyUsage = "anyExtendedKeyUsage"; break;
    case Leaf::ClientAuthOnly: recipe.extendedKeyUsage = "clientAuth"; break;
    }
    return recipe;
}

const GeneratedCertificate& root()
{
    // Made once, because a newly generated root would have another key and digest, and tables
    // built from one call would no longer fit a chain built from the next.
    static const GeneratedCertificate made = GeneratedCertificate::selfSigned(CertificateRecipe::authorityNamed("Root"));
    return made;
}

// Leaves are made when a test first asks for them, so a test pays only for the keys it uses.
const GeneratedCertificate& leafOf(Leaf leaf)
{
    // std::map leaves its elements in place on insertion, so a reference handed out earlier stays
    // valid when another leaf is added.
    static std::map<Leaf, GeneratedCertificate> made;
    auto found = made.find(leaf);
    if (found == made.end()) {
        // emplace returns an iterator to the new entry together with a flag; taking the iterator
        // lets the return below serve both the cached and the new leaf.
        found = made.emplace(leaf, root().issue(leafRecipe(leaf))).first;
    }
    return found->second;
}

// Spoils a digest or key text for the rows which show that lookups compare case exactly: "ab12"
// becomes "AB12", while digits stay as they are.
std::string upper(std::string text)
{
    for (char& c : text) {
        // std::toupper is defined only for values of unsigned char and EOF, so a negative char has
        // to be converted first.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Builds the REST library's record with the leaf expected first in the chain. The defaults
// describe a chain that the platform accepted without an error, so a test spells out only what
// differs.
std::shared_ptr<web::http::client::certificate_info> record(std::vector<std::vector<unsigned char>> chain,
                                                            std::string host, bool verified = true,
                                                            int32_t error = 0)
{
    auto info = std::make_shared<web::http::client::certificate_info>();
    info->certificate_chain = std::move(chain);
    info->host_name = std::move(host);
    info->verified = verified;
    info->certificate_error = error;
    return info;
}

// Every test runs against a policy file of its own (FIPS off unless it says so) and clean tables.
class PinningEvaluation : public testing::Test {
protected:
    void SetUp() override
    {
        // Both files lie in the fixture's own folder, so neither the machine's policy nor its
        // kernel FIPS flag takes part in the result. The temporary ofstream closes at the end of
        // its statement, which puts the 0 on disk before the store can look for it.
        const auto file = mFolder.path() / "policy.json";
        const auto kernelFips = mFolder.path() / "fips_enabled";
        std::ofstream(kernelFips) << "0\n";
        setFips(false);
        // The factory copies the paths, as the locals end with SetUp while the store may still
        // hold the factory.
        RegistryUtils::policyStore.set([file, kernelFips] {
            return platform::PolicyStore(file, platform::PolicyStore::Ownership::TrustAnyOwner, kernelFips);
        });
        testing_support::LogCapture::instance().clear();
    }
    // Drops the store while the folder still exists: gtest calls TearDown before it destroys the
    // fixture and with it mFolder.
    void TearDown() override { RegistryUtils::policyStore.reset(); }

    // Rewrites the whole policy file, so it can be called again after SetUp has installed the
    // store. Off is an empty JSON object, not a value of 0.
    void setFips(bool on) const
    {
        // Truncating removes the earlier state. The two raw literals join into one JSON text, in
        // which the doubled backslashes stay doubled, as JSON needs them to express a single one.
        std::ofstream(mFolder.path() / "policy.json", std::ios::trunc)
            << (on ? R"({"HKEY_LOCAL_MACHINE": {"SYSTEM\\CurrentControlSet\\Control\\Lsa\\FipsAlgorithmPolicy": )"
                     R"({"Enabled": {"type": "REG_DWORD", "value": 1}}}})"
                   : "{}");
    }

    testing_support::LogCapture& log() { return testing_support::LogCapture::instance(); }

    // gtest creates a new fixture object for each test, so each gets its own folder. As a member
    // it exists before SetUp asks for its path.
    testing_support::TempDataFolder mFolder{"pinning-policy"};
};

// One row of the table below, filled by position. The four bools stand side by side, so swapping
// two of them still compiles: "true, false, true, true" reads as verified, FIPS off, trusted,
// unpinned.
struct EvaluationCase {
    // Becomes the last part of the gtest name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    Leaf leaf;
    std::string host;
    // A function and not a finished table, because pins are derived from the leaf's key. Calling
    // it inside the test puts off key generation until the row really runs.
    std::function<cert::PinningTables(const GeneratedCertificate& leaf)> tables;
    bool verified;
    bool fips;
    bool trusted;
    // Independent of trusted. It is true for an accepted chain under no known root as well as for
    // a rejected one under a known root, and false for an exempt host although no pin matched
    // there.
    bool unpinned;
    std::set<std::string> verdicts; // of "blocked", "exempt", "pinned", "knownRoot"; the others are false
    std::string errorLine;          // an Error line the evaluation writes; empty: none at all
};

// Without this gtest would print a failing row as raw bytes. It is found by argument-dependent
// lookup, so it has to stay in the namespace of EvaluationCase.
void PrintTo(const EvaluationCase& c, std::ostream* os) { *os << c.name; }

class PinningCases : public PinningEvaluation, public testing::WithParamInterface<EvaluationCase> {};

// Runs one row: switch FIPS, issue the leaf, install the tables, evaluate, then compare the full
// set of verdicts and the Error lines.
TEST_P(PinningCases, JudgesTheChainAsTheTablesSay)
{
    const EvaluationCase& c = GetParam();
    setFips(c.fips);
    // Confirms that the rewritten policy file took effect. Otherwise the key strength rows could
    // pass or fail for a reason that has nothing to do with the leaf.
    ASSERT_EQ(SystemPolicy::isFipsModeRequired(), c.fips);
    const GeneratedCertificate& leaf = leafOf(c.leaf);
    // Has to be a named object: a temporary would end with this statement, and the evaluation
    // would see the shipped tables.
    const cert::ScopedPinningTables tables(c.tables(leaf));

    const auto context = cert::evaluateCertificatePinning(record({leaf.der(), root().der()}, c.host, c.verified));

    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->isTrusted(), c.trusted);
    EXPECT_EQ(context->isUnpinned(), c.unpinned);
    const auto& verdicts = context->verdicts();
    // count on a std::set gives 0 or 1, so a verdict that the row does not list is required to be
    // false and not merely ignored.
    EXPECT_EQ(verdicts.isBlockListed, c.verdicts.count("blocked") == 1);
    EXPECT_EQ(verdicts.isExemptHost, c.verdicts.count("exempt") == 1);
    EXPECT_EQ(verdicts.isPinned, c.verdicts.count("pinned") == 1);
    EXPECT_EQ(verdicts.isKnownRoot, c.verdicts.count("knownRoot") == 1);
    // This verdict has to repeat the platform's flag whatever the tables say, blocked and exempt
    // rows included.
    EXPECT_EQ(verdicts.isCertChainVerified, c.verified);
    if (c.errorLine.empty()) {
        EXPECT_EQ(log().count("", "Error"), 0u);
    } else {
        // Exactly one line with this text, though other Error lines may stand beside it. A cloud
        // key outside the suffixes, for example, logs both kNotPinned and kPinningFailed.
        EXPECT_EQ(log().count(c.errorLine, "Error"), 1u);
    }
    // The import message belongs to the CertificateInfoEx overload, checked in
    // ChainFromAConnectionSaysItWasImported; a record from the REST library must not produce it.
    EXPECT_EQ(log().count("Certificate chain was imported."), 0u);
}

// Table makers.
cert::PinningTables none(const GeneratedCertificate&) { return {}; }
// Fields left out of the designated initializer stay empty. Here the chain is held to the pins
// while no pin exists, so nothing can satisfy the check.
cert::PinningTables knownRoot(const GeneratedCertificate&) { return {.knownRootCertificateDigests = {root().sha256()}}; }
// The known root makes pins binding and the leaf's key meets them. Rows that are accepted this way
// expect only "pinned", although the root is listed; "knownRoot" joins it when the matched leaf is
// then found unfit.
cert::PinningTables pinnedLeaf(const GeneratedCertificate& leaf)
{
    return {.pinnedPublicKeys = {leaf.publicKeyText()}, .knownRootCertificateDigests = {root().sha256()}};
}
// Differs from pinnedLeaf only in the missing root digest. The same leaf without key usage is
// rejected with that table and accepted with this one, which ties the rejection to the known root.
cert::PinningTables pinnedLeafUnknownRoot(const GeneratedCertificate& leaf)
{
    return {.pinnedPublicKeys = {leaf.publicKeyText()}};
}
// The first entry equals neither key, so the lookup has to go on to the second. The match then
// comes from the root, which shows that a pin may belong to a certificate above the leaf.
cert::PinningTables pinnedRoot(const GeneratedCertificate&)
{
    return {.pinnedPublicKeys = {"00", root().publicKeyText()}, .knownRootCertificateDigests = {root().sha256()}};
}
// The closure keeps its own copy of the entries, as the argument is gone by the time the test
// runs. The root is listed as known and no key is pinned, so only the exemption can save the
// chain.
std::function<cert::PinningTables(const GeneratedCertificate&)> exempt(std::vector<std::string> entries)
{
    return [entries](const GeneratedCertificate&) {
        return cert::PinningTables{.exemptHosts = entries, .knownRootCertificateDigests = {root().sha256()}};
    };
}
// The key stands in the cloud list only, so it counts just for hosts under a suffix. The suffix
// that fits the test hosts comes second, and both start with a dot: "api.cloud.example" ends with
// ".cloud.example", while "cloud.example" itself does not.
cert::PinningTables cloudPinned(const GeneratedCertificate& leaf)
{
    return {.cloudPinnedPublicKeys = {leaf.publicKeyText()},
            .cloudHostSuffixes = {".other.example", ".cloud.example"},
            .knownRootCertificateDigests = {root().sha256()}};
}

// Logged as an Error even for a chain that is then accepted, as in the first row, so this line
// alone does not mean rejection.
const std::string kNotPinned = "Certificate is NOT pinned.";
// The host follows directly, so with an empty host the prefix is the whole text that the row looks
// for.
const std::string kPinningFailed = "Cert-pinning failed for the url: ";

// Many rows differ from a neighbour in one input, which pins the changed outcome on that input:
// the Rsa1024 leaf is rejected with FIPS on and accepted with it off. For exemptions, "x.abc.y"
// contains the entry "abc" and is itself contained in the entry "w.x.abc.y"; both directions
// match.
INSTANTIATE_TEST_SUITE_P(
    Chains, PinningCases,
    testing::Values(
        // Without a known root nothing is held to the pins.
        EvaluationCase{"NoKnownRootIsAcceptedWithoutAPin", Leaf::Ec, "api.cloud.example", none, true, false, true, true,
                       {}, kNotPinned},
        EvaluationCase{"KnownRootWithoutAPinIsRejected", Leaf::Ec, "api.cloud.example", knownRoot, true, false, false,
                       true, {"knownRoot"}, kPinningFailed + "api.cloud.example"},
        EvaluationCase{"PinnedLeafKeyUnderAKnownRootIsAccepted", Leaf::Ec, "api.cloud.example", pinnedLeaf, true, false,
                       true, false, {"pinned"}, ""},
        EvaluationCase{"PinnedRootKeyIsAccepted", Leaf::Ec, "api.cloud.example", pinnedRoot, true, false, true, false,
                       {"pinned"}, ""},
        // The leaf is judged once a pin matched.
        EvaluationCase{"PinnedLeafWithoutKeyUsageUnderAKnownRootIsRejected", Leaf::WithoutKeyUsage, "h.example",
                       pinnedLeaf, true, false, false, false, {"pinned", "knownRoot"}, kPinningFailed + "h.example"},
        EvaluationCase{"PinnedLeafWithoutKeyUsageUnderAnUnknownRootIsAccepted", Leaf::WithoutKeyUsage, "h.example",
                       pinnedLeafUnknownRoot, true, false, true, false, {"pinned"}, ""},
        EvaluationCase{"PinnedLeafWithoutExtendedKeyUsageIsAccepted", Leaf::WithoutExtendedKeyUsage, "h.example",
                       pinnedLeaf, true, false, true, false, {"pinned"}, ""},
        EvaluationCase{"PinnedLeafForAnyPurposeIsAccepted", Leaf::AnyExtendedKeyUsage, "h.example", pinnedLeaf, true,
                       false, true, false, {"pinned"}, ""},
        EvaluationCase{"PinnedClientOnlyLeafIsRejected", Leaf::ClientAuthOnly, "h.example", pinnedLeaf, true, false,
                       false, false, {"pinned", "knownRoot"}, kPinningFailed + "h.example"},
        // Key strength counts only under FIPS or FedRAMP.
        EvaluationCase{"FipsRejectsARsa1024Leaf", Leaf::Rsa1024, "h.example", pinnedLeaf, true, true, false, false,
                       {"pinned", "knownRoot"}, kPinningFailed + "h.example"},
        EvaluationCase{"WithoutFipsARsa1024LeafPasses", Leaf::Rsa1024, "h.example", pinnedLeaf, true, false, true,
                       false, {"pinned"}, ""},
        EvaluationCase{"FipsAcceptsARsa2048Leaf", Leaf::Rsa2048, "h.example", pinnedLeaf, true, true, true, false,
                       {"pinned"}, ""},
        EvaluationCase{"FipsAcceptsAnEcLeafOfAnySize", Leaf::Ec, "h.example", pinnedLeaf, true, true, true, false,
                       {"pinned"}, ""},
        // Exempt hosts match by substring both ways.
        EvaluationCase{"HostContainingAnExemptEntryIsExempt", Leaf::Ec, "x.abc.y", exempt({"zzz", "abc"}), true, false,
                       true, false, {"exempt"}, ""},
        EvaluationCase{"HostInsideAnExemptEntryIsExempt", Leaf::Ec, "x.abc.y", exempt({"w.x.abc.y"}), true, false,
                       true, false, {"exempt"}, ""},
        EvaluationCase{"EmptyHostIsNeverExempt", Leaf::Ec, "", exempt({"abc"}), true, false, false, true,
                       {"knownRoot"}, kPinningFailed},
        EvaluationCase{"EmptyExemptEntryExemptsNoHost", Leaf::Ec, "x.abc.y", exempt({""}), true, false, false, true,
                       {"knownRoot"}, kPinningFailed + "x.abc.y"},
        // Upper-case entries never match.
        EvaluationCase{"UpperCaseExemptEntryNeverMatches", Leaf::Ec, "x.abc.y", exempt({"ABC"}), true, false, false,
                       true, {"knownRoot"}, kPinningFailed + "x.abc.y"},
        EvaluationCase{"UpperCaseKnownRootNeverMatches", Leaf::Ec, "h.example",
                       [](const GeneratedCertificate&) {
                           // With the digest unmatched the root counts as unknown, so the chain
                           // passes without a pin. The row relies on sha256() giving lower-case
                           // text.
                           return cert::PinningTables{.knownRootCertificateDigests = {upper(root().sha256())}};
                       },
                       true, false, true, true, {}, kNotPinned},
        EvaluationCase{"UpperCasePinNeverMatches", Leaf::Ec, "h.example",
                       [](const GeneratedCertificate& leaf) {
                           // Here the root digest keeps its case and matches, so the chain is held
                           // to a pin that the altered key text cannot provide, and the outcome is
                           // rejection.
                           return cert::PinningTables{.pinnedPublicKeys = {upper(leaf.publicKeyText())},
                                                      .knownRootCertificateDigests = {root().sha256()}};
                       },
                       true, false, false, true, {"knownRoot"}, kPinningFailed + "h.example"},
        EvaluationCase{"UpperCaseBlockedDigestNeverMatches", Leaf::Ec, "h.example",
                       [](const GeneratedCertificate& leaf) {
                           // Nothing else is in the tables, so a match on this entry would be the
                           // sole ground for rejection; the trusted result shows that there was
                           // none.
                           return cert::PinningTables{.blockedCertificateDigests = {upper(leaf.sha256())}};
                       },
                       true, false, true, true, {}, kNotPinned},
        // The block list comes first.
        EvaluationCase{"BlockedCertificateIsRejectedOnAnExemptHost", Leaf::Ec, "x.abc.y",
                       [](const GeneratedCertificate& leaf) {
                           // Both lists fit this chain and host, yet the row expects "blocked"
                           // alone: the exemption is not even recorded once the block list has
                           // decided.
                           return cert::PinningTables{.blockedCertificateDigests = {leaf.sha256()},
                                                      .exemptHosts = {"abc"}};
                       },
                       true, false, false, true, {"blocked"}, "Certificate for the url: x.abc.y, is block listed."},
        EvaluationCase{"DigestBothBlockedAndKnownIsRejectedAsBlocked", Leaf::Ec, "h.example",
                       [](const GeneratedCertificate& leaf) {
                           // The blocked digest is the root's, so a match on a certificate above
                           // the leaf is enough. The pin and the known root would both match too,
                           // but neither shows in the verdicts.
                           return cert::PinningTables{.blockedCertificateDigests = {root().sha256()},
                                                      .pinnedPublicKeys = {leaf.publicKeyText()},
                                                      .knownRootCertificateDigests = {root().sha256()}};
                       },
                       true, false, false, true, {"blocked"}, "Certificate for the url: h.example, is block listed."},
        EvaluationCase{"HostContainingABlockedFragmentIsRejected", Leaf::Ec, "x.abc.y",
                       [](const GeneratedCertificate&) { return cert::PinningTables{.blockedHosts = {"abc"}}; }, true,
                       false, false, true, {"blocked"}, "Certificate for the url: x.abc.y, is block listed."},
        EvaluationCase{"EmptyHostIsNeverBlockedByName", Leaf::Ec, "",
                       [](const GeneratedCertificate&) { return cert::PinningTables{.blockedHosts = {"abc"}}; }, true,
                       false, true, true, {}, kNotPinned},
        // Cloud keys count only below a cloud suffix.
        EvaluationCase{"CloudKeyBelowASuffixIsAPin", Leaf::Ec, "api.cloud.example", cloudPinned, true, false, true,
                       false, {"pinned"}, ""},
        EvaluationCase{"CloudKeySeveralLabelsBelowASuffixIsAPin", Leaf::Ec, "a.b.cloud.example", cloudPinned, true,
                       false, true, false, {"pinned"}, ""},
        EvaluationCase{"CloudKeyOnTheCloudDomainItselfIsNoPin", Leaf::Ec, "cloud.example", cloudPinned, true, false,
                       false, true, {"knownRoot"}, kNotPinned},
        EvaluationCase{"CloudKeyOutsideTheSuffixesIsNoPin", Leaf::Ec, "api.elsewhere.example", cloudPinned, true, false,
                       false, true, {"knownRoot"}, kNotPinned},
        EvaluationCase{"CloudKeyWithAnUpperCaseHostIsNoPin", Leaf::Ec, "api.CLOUD.example", cloudPinned, true, false,
                       false, true, {"knownRoot"}, kNotPinned},
        EvaluationCase{"CloudKeyForAnEmptyHostIsNoPin", Leaf::Ec, "", cloudPinned, true, false, false, true,
                       {"knownRoot"}, kNotPinned},
        // The platform's verdict is never overridden.
        EvaluationCase{"UnverifiedPinnedChainIsNotTrusted", Leaf::Ec, "h.example", pinnedLeaf, false, false, false,
                       false, {"pinned"}, ""},
        EvaluationCase{"UnverifiedChainWithoutKnownRootIsNotTrusted", Leaf::Ec, "h.example", none, false, false, false,
                       true, {}, kNotPinned},
        EvaluationCase{"UnverifiedChainOnAnExemptHostIsNotTrusted", Leaf::Ec, "x.abc.y", exempt({"abc"}), false, false,
                       false, false, {"exempt"}, ""}),
    [](const testing::TestParamInfo<EvaluationCase>& info) { return info.param.name; });

TEST_F(PinningEvaluation, CloudKeyOutsideTheSuffixesLogsThatTheChainIsNotPinned)
{
    // The message is what separates "no pin" from "pin but weak leaf" in a field log.
    const GeneratedCertificate& leaf = leafOf(Leaf::Ec);
    // The leaf's key is in the cloud list, but the host below ends with neither suffix, so the key
    // does not count and the known root leads to rejection.
    const cert::ScopedPinningTables tables(cloudPinned(leaf));
    const auto context = cert::evaluateCertificatePinning(record({leaf.der(), root().der()}, "api.elsewhere.example"));
    EXPECT_FALSE(context->isTrusted());
    EXPECT_EQ(log().count(kNotPinned, "Error"), 1u);
    EXPECT_EQ(log().count(kPinningFailed + "api.elsewhere.example", "Error"), 1u);
}

// Feeds a null pointer to both overloads and expects a usable, untrusted context from each, along
// with assertion reports and an import error in the log.
TEST_F(PinningEvaluation, NullRecordIsReportedAndNeverTrusted)
{
    std::vector<std::pair<std::string, std::string>> reports;
    // The hook writes into the local vector by reference, so it must be removed before this
    // function ends.
    dovra::setAssertionHooks({}, [&reports](std::string_view, int32_t, std::string_view, std::string_view expression,
                                            std::string_view message) {
        // The views are copied into strings, because the text behind them need not outlive the
        // hook call.
        reports.emplace_back(std::string(expression), std::string(message));
    });
    // The typed null pointers pick the overload; a bare nullptr would convert to either type and
    // be ambiguous.
    const auto context = cert::evaluateCertificatePinning(std::shared_ptr<web::http::client::certificate_info>());
    const auto contextEx = cert::evaluateCertificatePinning(std::shared_ptr<cert::CertificateInfoEx>());
    // Removed before the first ASSERT, which returns from the test when it fails and would
    // otherwise leave a hook that refers to a dead vector.
    dovra::setAssertionHooks({}, {});

    for (const auto& made : {context, contextEx}) {
        ASSERT_NE(made, nullptr);
        EXPECT_FALSE(made->isTrusted());
        EXPECT_EQ(made->errorCode(), -1);
        EXPECT_EQ(made->hostName(), "");
        EXPECT_FALSE(made->isChainImported());
        // The error code -1 prints as ffffffff, its 32-bit pattern in hexadecimal. The comparison
        // is exact, so the colon inside the "Chain:" key and the order of the keys are part of
        // what is checked.
        EXPECT_EQ(made->toDiagnostics(),
                  R"({"Chain:":{},"ErrorCode":"ffffffff","IsBlackListed":"false","IsCertChainVerified":"false",)"
                  R"("IsCertificateValid":"false","IsKnownRoot":"false","IsLeafCertificateValid":"false",)"
                  R"("IsPinned":"false"})");
    }
    // The chain and the context each report the missing record.
    ASSERT_EQ(reports.size(), 4u);
    for (const auto& [expression, message] : reports) {
        EXPECT_EQ(expression, "certificateInfo != nullptr");
        EXPECT_EQ(message, "certificateInfo is null");
    }
    // One line for each of the two calls, with nothing after the colon since a null record has no
    // host.
    EXPECT_EQ(log().count("Failed to import the certificate chain for the url: ", "Error"), 2u);
}

TEST_F(PinningEvaluation, ChainThatDidNotImportIsTrustedOnlyForAnExemptHost)
{
    const GeneratedCertificate& leaf = leafOf(Leaf::Ec);
    std::vector<unsigned char> broken = leaf.der();
    // The outer DER length still announces the full size, so with the last 10 bytes missing the
    // certificate cannot be parsed.
    broken.resize(broken.size() - 10);
    // No root is listed as known, so an imported chain would pass without a pin. The rejection for
    // the other host therefore comes from the failed import.
    const cert::ScopedPinningTables tables(cert::PinningTables{.exemptHosts = {"abc"}});

    struct Case {
        const char* name;
        std::vector<std::vector<unsigned char>> chain;
        std::string host;
        bool trusted;
    };
    // The broken certificate sits between two valid ones, which shows that a single unparsable
    // entry makes the whole import count as failed.
    const std::vector<Case> cases{
        {"EmptyChainExemptHost", {}, "x.abc.y", true},
        {"EmptyChainOtherHost", {}, "h.example", false},
        {"UnparsableAmongValidExemptHost", {leaf.der(), broken, root().der()}, "x.abc.y", true},
        {"UnparsableAmongValidOtherHost", {leaf.der(), broken, root().der()}, "h.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture is shared by the loop's turns, so the counts below would add up without
        // this.
        log().clear();
        const auto context = cert::evaluateCertificatePinning(record(c.chain, c.host));
        EXPECT_FALSE(context->isChainImported());
        EXPECT_EQ(context->isTrusted(), c.trusted);
        // In these cases the exemption is the only way to trust, so one expected value serves both
        // checks.
        EXPECT_EQ(context->verdicts().isExemptHost, c.trusted);
        EXPECT_EQ(log().count("Failed to import the certificate chain for the url: " + c.host, "Error"),
                  c.trusted ? 0u : 1u);
        // Nothing past the import is judged.
        EXPECT_FALSE(log().contains(kNotPinned));
    }
}

TEST_F(PinningEvaluation, ChainFromAConnectionSaysItWasImported)
{
    const GeneratedCertificate& leaf = leafOf(Leaf::Ec);
    auto info = std::make_shared<cert::CertificateInfoEx>();
    info->chain = {leaf.der(), root().der()};
    info->hostName = "h.example";
    // A non-zero status next to verified = true: trust follows the flag, and the status is only
    // carried through as the error code.
    info->errorStatus = 0x01000040;
    info->verified = true;

    const auto context = cert::evaluateCertificatePinning(info);

    EXPECT_TRUE(context->isTrusted());
    EXPECT_EQ(context->errorCode(), 0x01000040);
    EXPECT_EQ(log().count("Certificate chain was imported.", "Info"), 1u);
}

TEST_F(PinningEvaluation, DiagnosticsListTheVerdictsTheErrorCodeAndEveryCertificate)
{
    const GeneratedCertificate& leaf = leafOf(Leaf::Ec);
    const cert::ScopedPinningTables tables(pinnedLeaf(leaf));
    // The error code 0x20, which is 32, has to appear as "20": hexadecimal without a prefix.
    const auto context = cert::evaluateCertificatePinning(record({leaf.der(), root().der()}, "h.example", true, 0x20));
    const auto& summaries = context->chain().summaries();
    ASSERT_EQ(summaries.size(), 2u);

    std::ostringstream expected;
    // The sha1 values are read back from the context itself, so only their place in the text is
    // checked. The sha256 values come from the generated certificates and are checked as values
    // too.
    expected << R"({"Chain:":{"Certificate: 0":{"issuedBy":"/CN=Root","issuedTo":"/CN=Leaf","sha1":")"
             << summaries[0].sha1 << R"(","sha256":")" << leaf.sha256() << R"("},)"
             << R"("Certificate: 1":{"issuedBy":"/CN=Root","issuedTo":"/CN=Root","sha1":")" << summaries[1].sha1
             << R"(","sha256":")" << root().sha256() << R"("}},)"
             << R"("ErrorCode":"20","IsBlackListed":"false","IsCertChainVerified":"true",)"
             << R"("IsCertificateValid":"true","IsKnownRoot":"false","IsLeafCertificateValid":"true",)"
             << R"("IsPinned":"true"})";
    EXPECT_EQ(context->toDiagnostics(), expected.str());
}

TEST_F(PinningEvaluation, ShippedTablesAreEmptySoAVerifiedChainPassesWithoutAPin)
{
    // Pointers avoid copying the tables, and the braced list compiles only while all of them have
    // the same type.
    for (const auto* table : {&cert::blockedCertificateDigests, &cert::blockedHosts, &cert::exemptHosts,
                              &cert::pinnedPublicKeys, &cert::cloudPinnedPublicKeys, &cert::cloudHostSuffixes,
                              &cert::knownRootCertificateDigests}) {
        EXPECT_TRUE(table->empty());
    }
    const GeneratedCertificate& leaf = leafOf(Leaf::Ec);
    {
        // The inner scope ends the replacement before the next check. Seeing the root as known
        // inside it proves that the table was really swapped, without which the later negative
        // result would say nothing.
        const cert::ScopedPinningTables replaced(knownRoot(leaf));
        EXPECT_TRUE(cert::isKnownRootCertificate(root().sha256()));
    }
    // The shipped set is back once the replacement goes.
    EXPECT_FALSE(cert::isKnownRootCertificate(root().sha256()));
    const auto context = cert::evaluateCertificatePinning(record({leaf.der(), root().der()}, "h.example"));
    EXPECT_TRUE(context->isTrusted());
    EXPECT_TRUE(context->isUnpinned());
}

// Calls the lookups directly and needs no chain or policy file. Any text contains the empty text
// and ends with it, so a bare substring or suffix comparison would match every host against an
// empty entry.
TEST(PinningLookups, EmptyTextsNeverMatch)
{
    const cert::ScopedPinningTables tables(cert::PinningTables{.blockedCertificateDigests = {""},
                                                               .blockedHosts = {""},
                                                               .exemptHosts = {""},
                                                               .pinnedPublicKeys = {""},
                                                               .cloudPinnedPublicKeys = {"", "ab"},
                                                               .cloudHostSuffixes = {""},
                                                               .knownRootCertificateDigests = {""}});
    EXPECT_FALSE(cert::isBlockListedCertificate(""));
    EXPECT_FALSE(cert::isKnownRootCertificate(""));
    EXPECT_FALSE(cert::isPinnedKey(""));
    EXPECT_FALSE(cert::isPinnedKeyForHost("", "a.example"));
    // "ab" really is a listed cloud key, so the refusal can come only from the empty suffix.
    EXPECT_FALSE(cert::isPinnedKeyForHost("ab", "a.example"));
    EXPECT_FALSE(cert::isExemptHostName("a.example"));
    EXPECT_FALSE(cert::isExemptHostName(""));
    EXPECT_FALSE(cert::isBlockListedHostName("a.example"));
}

} // namespace
