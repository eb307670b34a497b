// Phased back-off delays: the draws around each phase's base, with the process's own generator
// and with scripted draws, and the moves between phases.

#include "Services/Network/PhasedTimerCalculator.h"

#include "testing/AssertionRecorder.h"
#include "testing/ScriptedRandom.h"
#include "testing/TempDataFolder.h"
#include "Utilities/PolicyValues.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using testing_support::ScriptedRandom;

// The connectivity checker's phases.
const std::vector<int32_t> kCheckerPhases{2, 4, 8, 16, 32};

// Every delay `draws` draws of the shared generator give at `phase`.
std::set<int64_t> delaysAt(unsigned phase, int draws)
{
    TimerUtils::PhasedTimerCalculator calculator(kCheckerPhases);
    calculator.setPhase(phase);
    std::set<int64_t> seen;
    for (int i = 0; i < draws; ++i) {
        seen.insert(calculator.nextDelay().count());
    }
    return seen;
}

// base ± [1, base / 2] seconds, never the base itself.
std::set<int64_t> allowedDelays(int64_t base)
{
    std::set<int64_t> allowed;
    for (int64_t r = 1; r <= base / 2; ++r) {
        allowed.insert((base - r) * 1000);
        allowed.insert((base + r) * 1000);
    }
    return allowed;
}

TEST(PhasedTimerCalculator, SharedGeneratorGivesOnlyTheDelaysAroundEachBase)
{
    EXPECT_EQ(delaysAt(0, 500), std::set<int64_t>{3000}) << "a base of 2 has one draw, +1, never flipped";
    EXPECT_EQ(delaysAt(1, 2000), (std::set<int64_t>{2000, 3000, 5000, 6000}));
    for (const unsigned phase : {2u, 4u}) {
        const auto seen = delaysAt(phase, 4000);
        const auto allowed = allowedDelays(kCheckerPhases[phase]);
        for (const int64_t delay : seen) {
            EXPECT_TRUE(allowed.count(delay)) << "phase " << phase << " gave " << delay;
        }
        EXPECT_EQ(seen.count(int64_t(kCheckerPhases[phase]) * 1000), 0u);
        EXPECT_GT(seen.size(), allowed.size() / 2) << "the draws spread over the range";
    }
}

TEST(PhasedTimerCalculator, ScriptedDrawsReachBothEndsOfTheRangeAndSkipTheBase)
{
    ScriptedRandom random;
    random.script({-4, -1, 1, 4, -16, 16});
    TimerUtils::PhasedTimerCalculator calculator(kCheckerPhases);
    calculator.setPhase(2);
    std::vector<int64_t> eight;
    for (int i = 0; i < 4; ++i) {
        eight.push_back(calculator.nextDelay().count());
    }
    EXPECT_EQ(eight, (std::vector<int64_t>{4000, 7000, 9000, 12000}));
    calculator.setPhase(4);
    EXPECT_EQ(calculator.nextDelay(), milliseconds(16000));
    EXPECT_EQ(calculator.nextDelay(), milliseconds(48000));
    EXPECT_EQ(calculator.getPhase(), 4) << "drawing does not move the phase";

    const auto calls = random.calls();
    ASSERT_EQ(calls.size(), 6u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i], ScriptedRandom::Call(1, 4, true));
    }
    EXPECT_EQ(calls[4], ScriptedRandom::Call(1, 16, true));
}

TEST(PhasedTimerCalculator, DrawsAroundEachPhaseBaseAndRepeatsTheLast)
{
    ScriptedRandom random;
    random.script({-1, 2, -5});
    TimerUtils::PhasedTimerCalculator calculator({2, 5, 10});
    EXPECT_EQ(calculator.describe(), "Phase: 0");
    EXPECT_EQ(calculator.nextDelay(), milliseconds(1000));
    calculator.advancePhase();
    EXPECT_EQ(calculator.nextDelay(), milliseconds(7000));
    calculator.advancePhase();
    calculator.advancePhase();
    EXPECT_EQ(calculator.getPhase(), 2);
    EXPECT_EQ(calculator.nextDelay(), milliseconds(5000));
    EXPECT_EQ(random.calls(), (std::vector<ScriptedRandom::Call>{{1, 1, true}, {1, 2, true}, {1, 5, true}}));
    calculator.resetPhase();
    EXPECT_EQ(calculator.describe(), "Phase: 0");
}

TEST(PhasedTimerCalculator, PhasesMoveWithinTheListAndTheLateOnesStartAtTheFifth)
{
    TimerUtils::PhasedTimerCalculator calculator(kCheckerPhases);
    std::vector<int32_t> advanced;
    for (int i = 0; i < 6; ++i) {
        advanced.push_back(calculator.advancePhase());
    }
    EXPECT_EQ(advanced, (std::vector<int32_t>{1, 2, 3, 4, 4, 4}));

    calculator.setPhase(1);
    EXPECT_EQ(calculator.getPhase(), 1);
    calculator.setPhase(5);
    EXPECT_EQ(calculator.getPhase(), 1) << "the phase count itself is no phase";
    calculator.setPhase(4000000000u);
    EXPECT_EQ(calculator.describe(), "Phase: 1");

    const std::vector<std::pair<unsigned, bool>> late{{0, false}, {3, false}, {4, true}};
    for (const auto& [phase, expected] : late) {
        calculator.setPhase(phase);
        EXPECT_EQ(calculator.isInLatePhase(), expected) << phase;
    }
}

TEST(PhasedTimerCalculator, ABaseOfZeroOrNoPhasesIsReported)
{
    testing_support::AssertionRecorder assertions;
    ScriptedRandom random;
    random.script({0, 0});
    TimerUtils::PhasedTimerCalculator zero({0});
    EXPECT_EQ(zero.nextDelay(), milliseconds(0));
    TimerUtils::PhasedTimerCalculator none({});
    EXPECT_EQ(none.advancePhase(), 0);
    none.setPhase(0);
    EXPECT_EQ(none.getPhase(), 0);
    EXPECT_EQ(none.nextDelay(), milliseconds(0));
    EXPECT_EQ(assertions.reports, (std::vector<std::string>{"Assertion failed: baseReconnectTimer > 0",
                                                            "Assertion failed: baseReconnectTimer > 0"}));
}

// The policy's timer divisor divides every delay drawn, jitter and all.
TEST(PhasedTimerCalculator, ThePolicysTimerDivisorDividesEachDelay)
{
    testing_support::TempDataFolder folder{"divisor-policy"};
    const auto policy = folder.writeFile(
        "policy.json",
        R"({"HKEY_LOCAL_MACHINE":{"Software\\Varen\\Varen Perivox":{"TimerDivisor":{"type":"REG_DWORD","value":100}}}})");
    RegistryUtils::policyStore.set(
        [policy] { return platform::PolicyStore(policy, platform::PolicyStore::Ownership::TrustAnyOwner); });
    struct Restore {
        ~Restore() { RegistryUtils::policyStore.reset(); }
    } restore;
    ScriptedRandom random;
    random.script({-4, 16});
    TimerUtils::PhasedTimerCalculator calculator(kCheckerPhases);
    calculator.setPhase(2);
    EXPECT_EQ(calculator.nextDelay(), milliseconds(40));
    calculator.setPhase(4);
    EXPECT_EQ(calculator.nextDelay(), milliseconds(480));
}

} // namespace
