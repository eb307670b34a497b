#pragma once

#include "Utilities/Guid.h"

#include <functional>
#include <string>

namespace network {

// The desktop device's registration with the cloud. Completions get 0 on success, else the
// failure code with a text, and may run on any thread.
class IKelvo {
public:
    using Completion = std::function<void(int code, const std::string& text)>;

    virtual ~IKelvo() = default;
    // Restores the persisted registration.
    virtual void initialize() = 0;
    virtual void registerKelvo(bool initialLogin, Completion completion) = 0;
    virtual void refreshKelvo(Completion completion) = 0;
    virtual void unregisterKelvo(Completion completion) = 0;
    virtual dovra::guid getUserId() = 0;
    virtual std::string getOrgId() = 0;
};

} // namespace network
