#pragma once

#include "Utilities/Overrideable.h"

#include <cstdint>
#include <mutex>
#include <random>

namespace dovra {

// The process's random integers (back-off jitter, spreading of timers). Not for secrets.
// One shared, mutex-guarded Mersenne Twister seeded from the platform's random device serves
// the whole process; it is made on first use and never destroyed, so code still running while the
// process exits (threads of the task pools) draws from it safely.
class Generator {
public:
    Generator();
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;

    // (minimum, maximum, randomSign) -> value. The default draws from the shared generator.
    static overrideable<int32_t(int32_t, int32_t, bool)> source;

    // A uniform value from [minimum, maximum], both included; with `randomSign` it is negated
    // with probability one half. Equal bounds give `maximum` without drawing or negating.
    static int32_t randomInt(int32_t minimum, int32_t maximum, bool randomSign = false);

    // One uniform draw from [minimum, maximum] of this generator.
    int32_t draw(int32_t minimum, int32_t maximum);

private:
    std::mutex mMutex;
    std::mt19937 mEngine; // guarded by mMutex
};

} // namespace dovra
