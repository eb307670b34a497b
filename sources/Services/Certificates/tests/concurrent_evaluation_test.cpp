#include "Services/Certificates/CertificateContext.h"
#include "Services/Certificates/PinningTables.h"

#include "testing/TestCertificateChains.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using testing_support::CertificateRecipe;
using testing_support::GeneratedCertificate;

// Clients call the evaluation on their own networking threads, several at once, and the tables are
// read without a lock. Each thread judges its own chains, one good and one with a broken certificate,
// and must reach the same verdicts as a lone caller.
TEST(ConcurrentEvaluation, ThreadsJudgingChainsAtOnceReachTheVerdictsOfALoneCaller)
{
    const GeneratedCertificate root = GeneratedCertificate::selfSigned(CertificateRecipe::authorityNamed("Root"));
    const GeneratedCertificate pinned = root.issue({"Pinned"});
    const GeneratedCertificate other = root.issue({"Other"});
    std::vector<unsigned char> broken = other.der();
    broken.resize(broken.size() / 3);
    const cert::ScopedPinningTables tables(cert::PinningTables{
        .pinnedPublicKeys = {pinned.publicKeyText()}, .knownRootCertificateDigests = {root.sha256()}});

    auto judge = [&](const GeneratedCertificate& leaf, bool breakIt) {
        auto info = std::make_shared<web::http::client::certificate_info>();
        info->certificate_chain = {breakIt ? broken : leaf.der(), root.der()};
        info->host_name = "h.example";
        info->verified = true;
        return cert::evaluateCertificatePinning(info)->isTrusted();
    };

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                wrong += judge(pinned, false) ? 0 : 1;
                wrong += judge(other, false) ? 1 : 0;
                wrong += judge(other, true) ? 1 : 0;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
