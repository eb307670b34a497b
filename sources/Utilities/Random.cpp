#include "Utilities/Random.h"

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

namespace dovra {

namespace {

// Made on first use and never destroyed: work on the task pools (a connection's back-off jitter,
// say) can still draw while exit runs the static destructors, and it must not find the generator
// gone.
Generator& sharedGenerator()
{
    static Generator* const shared = new Generator();
    return *shared;
}

int32_t drawFromSharedGenerator(int32_t minimum, int32_t maximum, bool randomSign)
{
    Generator& generator = sharedGenerator();
    if (minimum == maximum) {
        return maximum;
    }
    const int32_t drawn = generator.draw(minimum, maximum);
    if (!randomSign || Generator::randomInt(1, 2, false) == 1) {
        return drawn;
    }
    // The one value without a positive counterpart keeps its sign.
    return drawn == INT32_MIN ? drawn : -drawn;
}

} // namespace

constinit overrideable<int32_t(int32_t, int32_t, bool)> Generator::source{&drawFromSharedGenerator};

Generator::Generator()
{
    // The whole state of the engine comes from the random device, not just one 32-bit seed.
    std::random_device device;
    std::array<std::seed_seq::result_type, std::mt19937::state_size> seeds{};
    std::generate(seeds.begin(), seeds.end(), std::ref(device));
    std::seed_seq sequence(seeds.begin(), seeds.end());
    mEngine.seed(sequence);
}

int32_t Generator::randomInt(int32_t minimum, int32_t maximum, bool randomSign)
{
    return source(minimum, maximum, randomSign);
}

int32_t Generator::draw(int32_t minimum, int32_t maximum)
{
    // A reversed range is a caller's slip; drawing from it would be undefined.
    if (minimum > maximum) {
        std::swap(minimum, maximum);
    }
    std::uniform_int_distribution<int32_t> distribution(minimum, maximum);
    std::lock_guard lock(mMutex);
    return distribution(mEngine);
}

} // namespace dovra
