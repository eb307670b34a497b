/*
 * Runs a dbus-daemon on a socket in a temporary folder and wraps sd-bus connections to it. The
 * constructor writes the configuration, starts the daemon and waits for its printed address before
 * it publishes mAddress and the environment variable. If that fails both stay unset, which is what
 * running() reports. A Peer whose setup failed keeps a null mBus, and its methods then return
 * false.
 */
#include "testing/PrivateSystemBus.h"

#include <fstream>

#include <systemd/sd-bus.h>

namespace testing_support {

PrivateSystemBus::PrivateSystemBus()
{
    const std::string socket = (mFolder.path() / "bus").string();
    const std::string config = (mFolder.path() / "bus.conf").string();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it. The own="*" rule lets a peer take a name such as org.freedesktop.login1.
    std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=)" << socket << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    // With --nofork the daemon stays the direct child, so mDaemon stands for the daemon itself and
    // not for a launcher that has exited.
    mDaemon = std::make_unique<ChildProcess>("/usr/bin/dbus-daemon", std::vector<std::string>{},
                                             std::vector<std::string>{"--config-file=" + config, "--nofork",
                                                                      "--nopidfile", "--print-address=1"});
    // The daemon prints its address once it listens.
    if (!mDaemon->started() || !mDaemon->waitForOutput("unix:path=")) {
        return;
    }
    mAddress = "unix:path=" + socket;
    mEnvironment.set("DBUS_SYSTEM_BUS_ADDRESS", mAddress);
}

// Members go in reverse order of declaration: the environment first, then the daemon, and last the
// folder with its socket.
PrivateSystemBus::~PrivateSystemBus() = default;

std::unique_ptr<PrivateSystemBus::Peer> PrivateSystemBus::logind()
{
    auto peer = std::make_unique<Peer>(mAddress);
    if (!peer->connected() || !peer->own("org.freedesktop.login1")) {
        return nullptr;
    }
    return peer;
}

PrivateSystemBus::Peer::Peer(const std::string& address)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        return;
    }
    // Being a bus client makes sd-bus send the Hello call that a bus requires before other
    // messages.
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return;
    }
    mBus = bus;
}

PrivateSystemBus::Peer::~Peer()
{
    // Flushing sends messages still queued before the connection closes; null is accepted, so a
    // failed peer needs no check.
    sd_bus_flush_close_unref(mBus);
}

bool PrivateSystemBus::Peer::own(const std::string& name)
{
    // Flags of 0 neither replace an owner nor queue behind one: if another peer holds the name,
    // the request fails.
    return mBus && sd_bus_request_name(mBus, name.c_str(), 0) >= 0;
}

bool PrivateSystemBus::Peer::emitPrepareForSleep(bool sleeping)
{
    if (!mBus || sd_bus_emit_signal(mBus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                    "PrepareForSleep", "b", static_cast<int>(sleeping)) < 0) {
        return false;
    }
    // The bus handles a peer's messages in order: once it answers this call, the signal has gone
    // out to its receivers.
    sd_bus_message* reply = nullptr;
    const int result = sd_bus_call_method(mBus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "GetId", nullptr, &reply, "");
    sd_bus_message_unref(reply);
    return result >= 0;
}

} // namespace testing_support
