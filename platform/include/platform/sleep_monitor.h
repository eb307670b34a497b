#pragma once

#include <functional>
#include <memory>

namespace platform {

// The machine's sleep and resume as logind announces them: its PrepareForSleep signal on the
// system bus (the bus of DBUS_SYSTEM_BUS_ADDRESS when that is set), heard only from the owner of
// the name org.freedesktop.login1.
class SleepMonitor {
public:
    // The power events the handler gets.
    static constexpr int kAboutToSleep = 0;
    static constexpr int kResumed = 1;

    // Called on the monitor's thread with kAboutToSleep or kResumed. Must not throw, and must not
    // call stop() of its own monitor.
    using Handler = std::function<void(int event)>;

    virtual ~SleepMonitor() = default;

    // Connects to the system bus, subscribes to the signal and starts the thread. Answers 0, or
    // the errno value that kept it from listening (no bus; ENOENT when the bus has no logind,
    // neither running nor startable); nothing runs then.
    virtual int start(Handler handler) = 0;

    // Wakes and joins the thread: no handler call runs or starts once stop returns. Safe before
    // start and more than once; not from the handler.
    virtual void stop() = 0;
};

std::unique_ptr<SleepMonitor> createSleepMonitor();

} // namespace platform
