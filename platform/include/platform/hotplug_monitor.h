#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

// Tells about HID interfaces as the system adds them. One owner thread calls open() and run();
// any thread may call stop().
class HotplugMonitor {
public:
    // Called on the thread inside run() with the device node of the added interface
    // ("/dev/hidrawN"); it may be empty when the node is not known yet. Must not throw.
    using ArrivalHandler = std::function<void(const std::string& devnode)>;

    virtual ~HotplugMonitor() = default;

    // Starts listening. Returns 0, or the errno value that kept the monitor from listening.
    virtual int open() = 0;

    // Blocks, calling onArrival for each added interface, until stop(). Returns at once when
    // open() failed or was never called, and when stop() came first.
    virtual void run(const ArrivalHandler& onArrival) = 0;

    // Ends run() promptly. Safe from any thread, before run() and more than once.
    virtual void stop() = 0;
};

// The system's monitor: udev events of subsystem "hidraw", woken by an eventfd on stop.
std::unique_ptr<HotplugMonitor> createHotplugMonitor();

} // namespace platform
