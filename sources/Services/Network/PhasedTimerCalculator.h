#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TimerUtils {

// Back-off delays by phase: each phase has a base delay in whole seconds, and every delay drawn is
// the base plus or minus a random amount of at most half of it, so that clients that failed
// together do not all retry at the same moment. Not synchronised: the owner guards it.
class PhasedTimerCalculator {
public:
    explicit PhasedTimerCalculator(std::vector<int32_t> phaseDelaysSeconds);

    // (b + randomInt(1, b / 2, sign flipped at random)) seconds, in milliseconds, where b is the
    // current phase's base. A base of 0 is reported as a failed check.
    std::chrono::milliseconds nextDelay() const;
    void reset();
    // The last phase repeats.
    void advance();
    size_t getPhase() const;
    // "Phase: <index>".
    std::string describe() const;

private:
    std::vector<int32_t> mPhaseDelaysSeconds;
    size_t mPhase = 0;
};

} // namespace TimerUtils
