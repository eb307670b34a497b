#pragma once

// What a callback running on another thread was called with, in order, for a test to wait on
// and read.

#include "testing/Eventually.h"

#include <mutex>
#include <vector>

namespace testing_support {

template <typename T>
class Recorded {
public:
    void operator()(const T& value)
    {
        std::lock_guard lock(mMutex);
        mValues.push_back(value);
    }
    std::vector<T> all()
    {
        std::lock_guard lock(mMutex);
        return mValues;
    }
    // True once at least `count` calls were recorded.
    bool waitFor(size_t count)
    {
        return eventually([&] { return all().size() >= count; });
    }

private:
    std::mutex mMutex;
    std::vector<T> mValues; // guarded by mMutex
};

} // namespace testing_support
