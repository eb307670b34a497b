/*
 * Saves what a process environment variable held before its first change here, so that the
 * destructor can set or remove each changed name again. The environment belongs to the whole
 * process, so other threads see the changes too.
 */
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace testing_support {

// Sets environment variables for one test and puts the old values back when it goes.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : mSaved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    void set(const std::string& name, const std::string& value)
    {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    void unset(const std::string& name)
    {
        save(name);
        ::unsetenv(name.c_str());
    }

private:
    void save(const std::string& name)
    {
        // After set("A", "1") and set("A", "2") the saved value is still what A held before both,
        // not "1".
        if (mSaved.count(name) == 0) {
            const char* value = std::getenv(name.c_str());
            // An empty optional means the variable did not exist, which differs from one set to an
            // empty string.
            mSaved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }

    std::map<std::string, std::optional<std::string>> mSaved;
};

} // namespace testing_support
