#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace TimerUtils {

// Back-off delays by phase: each phase has a base delay in whole seconds, and every delay drawn is
// the base plus or minus a random amount of at most half of it, so that clients that failed
// together do not all retry at the same moment. Not synchronised: the owner guards it. The
// operations are virtual so that owners can be tested with a calculator of their own.
class PhasedTimerCalculator {
public:
    // Every base must be at least 2 s: a smaller one has no room for the jitter.
    explicit PhasedTimerCalculator(std::vector<int32_t> phaseDelaysSeconds);
    virtual ~PhasedTimerCalculator() = default;

    // (b + randomInt(1, b / 2, sign flipped at random)) seconds, in milliseconds, where b is the
    // current phase's base; never b itself. A base of 0 is reported as a failed check. The phase
    // does not change. The policy's timer divisor divides it (SystemPolicy::dividedDelay).
    virtual std::chrono::milliseconds nextDelay() const;
    virtual void resetPhase();
    // One phase further, never past the last, which repeats. Returns the phase now in use.
    virtual int32_t advancePhase();
    // An index outside the phase list is ignored.
    virtual void setPhase(unsigned phase);
    // Past the fourth phase.
    virtual bool isInLatePhase() const;
    virtual int32_t getPhase() const;
    // "Phase: <index>".
    virtual std::string describe() const;

private:
    std::vector<int32_t> mPhases;
    int32_t mPhase = 0;
};

} // namespace TimerUtils
