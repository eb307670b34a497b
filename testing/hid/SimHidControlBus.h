#pragma once

// The simulated HID bus of this process (sim_hid_host::bus()) driven by the line requests of
// SimHidControlProtocol.h: the control socket of the preload library hands each line it reads
// here. Devices plugged through it are announced to the plug-in's hot-plug monitors.

#include <memory>
#include <string>

namespace sim_hid_control {

class SimHidControlBus {
public:
    SimHidControlBus();
    ~SimHidControlBus();
    SimHidControlBus(const SimHidControlBus&) = delete;
    SimHidControlBus& operator=(const SimHidControlBus&) = delete;

    // The answer line to one request line (without their line ends). Safe from any thread.
    std::string handle(const std::string& line);

private:
    class Devices;
    const std::unique_ptr<Devices> mDevices;
};

} // namespace sim_hid_control
