/*
 * Stores what the plug-in logs and lets a test read it back from another thread, or block until a
 * given piece of text turns up. One mutex covers both vectors: log() appends to them and wakes the
 * waiters, while the readers return copies.
 */
#pragma once

// The host's logger as the plug-in sees it: keeps every line it is given.

#include "plugin_control/plugin_interfaces.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace plugin_fakes {

class FakePluginLogger : public plugin_control::IPluginLogger {
public:
    void log(const std::string& text, int type) override
    {
        std::lock_guard lock(mutex_);
        // Text and type go in under one lock, so entry i of types_ belongs to entry i of lines_.
        lines_.push_back(text);
        types_.push_back(type);
        changed_.notify_all();
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    std::vector<int> types() const
    {
        std::lock_guard lock(mutex_);
        return types_;
    }

    std::size_t count() const
    {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }

    bool contains(const std::string& part) const
    {
        std::lock_guard lock(mutex_);
        return findLocked(part);
    }

    // The bound only matters when the line never comes.
    bool waitFor(const std::string& part, std::chrono::milliseconds bound = std::chrono::seconds(5)) const
    {
        std::unique_lock lock(mutex_);
        // Lines logged before the call count too, since the predicate runs first; false means the
        // bound ran out.
        return changed_.wait_for(lock, bound, [&] { return findLocked(part); });
    }

private:
    // Call with mutex_ held. An empty part matches as soon as one line exists.
    bool findLocked(const std::string& part) const
    {
        for (const auto& line : lines_) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_; // guarded by mutex_
    std::vector<int> types_;         // guarded by mutex_
};

} // namespace plugin_fakes
