#pragma once

#include "Utilities/Handle.h"

#include <atomic>

class ICoreFramework;

namespace network {

// Whether the desktop is on a restricted network, as the event channel's handshake reports it.
class IRestrictedNetworkSupervisor {
public:
    virtual ~IRestrictedNetworkSupervisor() = default;
    // Entering a restricted network; ignored when `ignore` is true (the managers pass false).
    virtual void onRestrictedNetworkDetected(bool ignore) = 0;
    // Leaving it; ignored when `ignore` is true.
    virtual void onRestrictedNetworkCleared(bool ignore) = 0;
    virtual bool isRestrictedNetwork() const = 0;
};

// Records the restricted-network state while the toggle "airline-network-detection" is on, and
// tells the core about every notice it records (12 entered, 13 left). It does not compare with the
// state it had: the main connection manager only sends a notice on a change. With the toggle off
// or the core gone a notice changes nothing. Callable from any thread.
class RestrictedNetworkSupervisor : public IRestrictedNetworkSupervisor {
public:
    explicit RestrictedNetworkSupervisor(dovra::handle<ICoreFramework> core);

    void onRestrictedNetworkDetected(bool ignore) override;
    void onRestrictedNetworkCleared(bool ignore) override;
    bool isRestrictedNetwork() const override;

private:
    void record(bool restricted);

    const dovra::handle<ICoreFramework> mCore;
    std::atomic<bool> mRestricted{false};
};

} // namespace network
