#pragma once

#include "platform/service_manager.h"

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The system's service manager as a record: what the code asked for, in order, and answers the
// test sets. A created service is installed and running; one removed is gone.
class FakeServiceManager : public platform::ServiceManager {
public:
    bool reachable = true;
    bool installed = false;
    bool createSucceeds = true;
    int startError = 0;
    bool stopAccepted = true;
    bool removeSucceeds = true;
    // What queryState answers, one per call; when used up, nothing (a failed query).
    std::deque<platform::ServiceState> states;
    std::vector<std::string> calls;
    std::vector<platform::ServiceDefinition> created;
    // What unsafeToRun answers for a path; a path not named here is safe.
    std::map<std::string, std::string> unsafe;

    bool open() override
    {
        calls.push_back("open");
        return reachable;
    }
    bool isInstalled(const std::string& name) override
    {
        calls.push_back("isInstalled " + name);
        return installed;
    }
    bool create(const platform::ServiceDefinition& definition) override
    {
        calls.push_back("create " + definition.name);
        created.push_back(definition);
        installed = installed || createSucceeds;
        return createSucceeds;
    }
    int start(const std::string& name) override
    {
        calls.push_back("start " + name);
        return startError;
    }
    bool stop(const std::string& name, bool wait) override
    {
        calls.push_back(std::string(wait ? "stop " : "stop --no-block ") + name);
        return stopAccepted;
    }
    std::optional<platform::ServiceState> queryState(const std::string& name) override
    {
        calls.push_back("queryState " + name);
        if (states.empty()) {
            return std::nullopt;
        }
        const auto state = states.front();
        states.pop_front();
        return state;
    }
    bool remove(const std::string& name) override
    {
        calls.push_back("remove " + name);
        installed = installed && !removeSucceeds;
        return removeSucceeds;
    }
    std::string unsafeToRun(const std::string& path) override
    {
        calls.push_back("unsafeToRun " + path);
        const auto found = unsafe.find(path);
        return found == unsafe.end() ? std::string() : found->second;
    }
};

} // namespace testing_support
