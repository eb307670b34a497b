#pragma once

#include "Utilities/Assert.h"

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Collects the failed checks reported while it lives; uninstalls the hooks when it goes.
class AssertionRecorder {
public:
    AssertionRecorder()
    {
        dovra::setAssertionHooks(
            [this](std::string_view text, int32_t, std::string_view, std::string_view) { reports.emplace_back(text); },
            nullptr);
    }
    ~AssertionRecorder() { dovra::setAssertionHooks(nullptr, nullptr); }
    AssertionRecorder(const AssertionRecorder&) = delete;
    AssertionRecorder& operator=(const AssertionRecorder&) = delete;

    std::vector<std::string> reports;
};

} // namespace testing_support
