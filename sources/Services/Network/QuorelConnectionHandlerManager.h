#pragma once

#include "Utilities/Handle.h"

class ICoreFramework;

namespace network {

// Keeps the event channel's per-client connection handlers. The hub makes one and keeps it for
// its lifetime; the handlers themselves arrive with the event channel.
class QuorelConnectionHandlerManager {
public:
    explicit QuorelConnectionHandlerManager(dovra::handle<ICoreFramework> core) : mCore(std::move(core)) {}
    virtual ~QuorelConnectionHandlerManager() = default;

private:
    const dovra::handle<ICoreFramework> mCore;
};

} // namespace network
