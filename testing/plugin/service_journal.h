#pragma once

// One ordered record of what the fakes were asked to do, shared by all of them, so a test can
// read start and stop orders across subsystems.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace plugin_fakes {

class ServiceJournal {
public:
    void record(std::string entry)
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }

    std::vector<std::string> entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }

    // The entries that begin with one of the prefixes, in order.
    std::vector<std::string> only(const std::vector<std::string>& prefixes) const
    {
        std::vector<std::string> kept;
        for (const auto& entry : entries()) {
            if (std::any_of(prefixes.begin(), prefixes.end(),
                            [&](const std::string& prefix) { return entry.rfind(prefix, 0) == 0; })) {
                kept.push_back(entry);
            }
        }
        return kept;
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_; // guarded by mutex_
};

} // namespace plugin_fakes
