/*
 * Keeps one tally per name behind a single mutex, while the serial climbs separately: add A,
 * remove A, add A returns serials 1 and 2 and leaves a count of 1.
 */
#include "Services/Network/InstanceCounter.h"

#include "Utilities/Assert.h"

namespace network {

InstanceCounter connectionManagerInstances;
InstanceCounter connectionOperationInstances;
const std::string networkCheckPayload = "network_check";

uint64_t InstanceCounter::add(const std::string& name)
{
    std::lock_guard lock(mMutex);
    // operator[] creates a missing entry at 0, so the first add of a name gives 1.
    ++mCounts[name];
    return ++mSerial;
}

void InstanceCounter::remove(const std::string& name)
{
    std::lock_guard lock(mMutex);
    const auto found = mCounts.find(name);
    if (found == mCounts.end()) {
        DOVRA_REPORT_FAILURE("false", "attempt to remove instance for type that was never added: " + name);
        return;
    }
    // The count is unsigned, so lowering it from 0 would wrap to the largest uint64_t and spoil
    // total() too.
    if (found->second == 0) {
        DOVRA_REPORT_FAILURE("false", "attempt to remove instance when already zero instances: " + name);
        return;
    }
    --found->second;
}

uint64_t InstanceCounter::count(const std::string& name) const
{
    std::lock_guard lock(mMutex);
    const auto found = mCounts.find(name);
    return found == mCounts.end() ? 0 : found->second;
}

uint64_t InstanceCounter::total() const
{
    std::lock_guard lock(mMutex);
    uint64_t sum = 0;
    for (const auto& [name, count] : mCounts) {
        sum += count;
    }
    return sum;
}

} // namespace network
