#pragma once

#include "Utilities/Random.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <tuple>
#include <vector>

namespace testing_support {

// Replaces the process's random integers for the life of the object: scripted answers first, then
// the upper bound itself. Records every call as (minimum, maximum, sign flag).
class ScriptedRandom {
public:
    using Call = std::tuple<int32_t, int32_t, bool>;

    ScriptedRandom()
    {
        dovra::Generator::source.set([this](int32_t minimum, int32_t maximum, bool flip) {
            std::lock_guard lock(mMutex);
            mCalls.emplace_back(minimum, maximum, flip);
            if (mScript.empty()) {
                return maximum;
            }
            const int32_t next = mScript.front();
            mScript.pop_front();
            return next;
        });
    }
    ~ScriptedRandom() { dovra::Generator::source.reset(); }
    ScriptedRandom(const ScriptedRandom&) = delete;
    ScriptedRandom& operator=(const ScriptedRandom&) = delete;

    void script(std::deque<int32_t> answers)
    {
        std::lock_guard lock(mMutex);
        mScript = std::move(answers);
    }
    std::vector<Call> calls() const
    {
        std::lock_guard lock(mMutex);
        return mCalls;
    }

private:
    mutable std::mutex mMutex;
    std::deque<int32_t> mScript; // guarded by mMutex
    std::vector<Call> mCalls;    // guarded by mMutex
};

} // namespace testing_support
