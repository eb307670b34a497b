#pragma once

// A D-Bus daemon of the test's own, standing in for the system bus: DBUS_SYSTEM_BUS_ADDRESS points
// at it while the object lives, so code that opens the system bus reaches it. Peers on it can own
// any name, which lets a test speak as logind.

#include "testing/ChildProcess.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <memory>
#include <string>

struct sd_bus;

namespace testing_support {

class PrivateSystemBus {
public:
    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // False when the daemon did not come up.
    bool running() const { return !mAddress.empty(); }
    const std::string& address() const { return mAddress; }

    // One connection to the bus.
    class Peer {
    public:
        explicit Peer(const std::string& address);
        ~Peer();
        Peer(const Peer&) = delete;
        Peer& operator=(const Peer&) = delete;

        bool connected() const { return mBus != nullptr; }
        // True once the bus has made this peer the name's owner.
        bool own(const std::string& name);
        // Sends logind's PrepareForSleep signal from this peer and waits until the bus has taken
        // it (a round trip to the bus after it), so whatever the peer sends next comes after it.
        bool emitPrepareForSleep(bool sleeping);

    private:
        sd_bus* mBus = nullptr;
    };

    // A peer that owns org.freedesktop.login1; empty when it could not be made.
    std::unique_ptr<Peer> logind();

private:
    TempDataFolder mFolder{"system-bus"};
    std::unique_ptr<ChildProcess> mDaemon;
    ScopedEnvironment mEnvironment;
    std::string mAddress;
};

} // namespace testing_support
