#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace network {

// Counts live objects by type name, with a serial that counts every addition and never falls.
// Entries are never erased. Callable from any thread.
class InstanceCounter {
public:
    // Returns the new serial.
    uint64_t add(const std::string& name);
    // A name never added, or already at 0, is reported as a failed check and changes nothing.
    void remove(const std::string& name);
    uint64_t count(const std::string& name) const;
    uint64_t total() const;

private:
    mutable std::mutex mMutex;
    std::map<std::string, uint64_t> mCounts; // guarded by mMutex
    uint64_t mSerial = 0;                    // guarded by mMutex
};

// The event channel's connection managers, by type name.
extern InstanceCounter connectionManagerInstances;
// Connection resets ("<name>_reset") and terminations ("<name>_terminate") under way.
extern InstanceCounter connectionOperationInstances;
// The application data of the event channel's network-check ping.
extern const std::string networkCheckPayload;

} // namespace network
