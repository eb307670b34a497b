#pragma once

// The started plug-in of the family rig with a simulated headset-with-base plugged in: the real
// enumeration finds it, the factory makes its family object, and it talks through the real reader
// and writer. Pauses of the device layer are recorded, not slept.

#include "device/base_device.h"
#include "families/ob/ob_device.h"
#include "plugin_rig.h"
#include "testing/Eventually.h"
#include "testing/hid/SimObDevice.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace ob_tests {

using testing_support::HidBytes;
using testing_support::SimObDevice;

class ObFixture : public family_tests::PluginRig {
protected:
    void prepare() override
    {
        // The log is shared with the pause function: a detached watcher of the family may pause
        // after this fixture is gone.
        headset_plugin::set_pause_function([log = pauseLog](std::chrono::milliseconds wait) {
            std::lock_guard lock(log->mutex);
            log->pauses.push_back(static_cast<int>(wait.count()));
        });
    }

    void cleanUp() override { sims.clear(); }

    // Plugs a base of the product in (27 over Bluetooth) and waits until its identity made it
    // ready; everything its open-time queries brought is handled and forgotten.
    SimObDevice& plug(int productId, const std::string& usbSerial, SimObDevice::Identity identity = {},
                      const std::function<void(SimObDevice&)>& prepareSim = {})
    {
        testing_support::SimHidIdentity id;
        id.productId = static_cast<uint16_t>(productId);
        id.serialNumber = usbSerial;
        id.product = std::string("Varen Base");
        id.path = "/dev/hidraw-" + usbSerial;
        if (productId == 27) {
            id.busType = platform::HidBusType::Bluetooth;
        }
        auto sim = bus->add(id, testing_support::simObPage());
        sims.push_back(std::make_unique<SimObDevice>(sim, std::move(identity)));
        if (prepareSim) {
            prepareSim(*sims.back());
        }
        monitor->inject(id.path);
        EXPECT_TRUE(testing_support::eventually([&] {
            auto found = filed(usbSerial);
            auto* made = found ? dynamic_cast<headset_plugin::ob_device*>(found->get_base_device().get()) : nullptr;
            return made != nullptr && made->is_device_ready();
        }));
        settle(usbSerial);
        newRequests(*sims.back());
        takePauses();
        return *sims.back();
    }

    headset_plugin::ob_device& family(const std::string& usbSerial)
    {
        auto found = filed(usbSerial);
        auto* made = found ? dynamic_cast<headset_plugin::ob_device*>(found->get_base_device().get()) : nullptr;
        if (made == nullptr) {
            throw std::runtime_error("no ob object for " + usbSerial);
        }
        return *made;
    }

    // The base's reader has handled every report sent before this call, the worker every task
    // those reports posted, and the device's write queue every request they made, with the base's
    // answers. A probe setting report queues behind the reports before it on the same reader. An
    // answer can lead to another request (the version's answer asks for the serial, whose answer
    // asks for the status), and the queue paces its writes, so rounds go on until one ends with
    // the queue empty and nothing more written to the base.
    void settle(const std::string& usbSerial)
    {
        auto owner = filed(usbSerial);
        SimObDevice* sim = simOf(usbSerial);
        for (int round = 0; owner && sim; ++round) {
            const size_t before = sim->requests().size();
            drainWorker();
            auto protocol = owner->get_base_device();
            static constexpr int kProbeUsage = 72;
            const int probe = protocol->get_setting(kProbeUsage) == 1 ? 2 : 1;
            sim->setValue(kProbeUsage, {static_cast<uint8_t>(probe)});
            sim->send({0x21, 0x01, kProbeUsage, static_cast<uint8_t>(probe)});
            EXPECT_TRUE(testing_support::eventually([&] { return protocol->get_setting(kProbeUsage) == probe; }));
            EXPECT_TRUE(testing_support::eventually([&] { return !owner->hid_writes_pending(); }));
            if (round >= 1 && sim->requests().size() == before) {
                break;
            }
            if (round == kSettleRounds) {
                ADD_FAILURE() << "the base was still being written to after " << kSettleRounds << " rounds";
                break;
            }
        }
        drainWorker();
    }

    static constexpr int kSettleRounds = 20;

    SimObDevice* simOf(const std::string& usbSerial)
    {
        for (auto& sim : sims) {
            if (sim->device().identity().serialNumber == usbSerial) {
                return sim.get();
            }
        }
        return nullptr;
    }

    // What was written since the last call, trailing zeros dropped.
    std::vector<HidBytes> newRequests(SimObDevice& sim)
    {
        auto all = sim.requests();
        const std::size_t seen = seen_[&sim];
        seen_[&sim] = all.size();
        return std::vector<HidBytes>(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
    }

    std::vector<int> takePauses()
    {
        std::lock_guard lock(pauseLog->mutex);
        return std::exchange(pauseLog->pauses, {});
    }

    // An image the family takes: `size` bytes, the version text at offset 4. Returns the path.
    static std::string writeObImage(const std::filesystem::path& path, const std::string& version,
                                    std::size_t size = 300)
    {
        std::vector<uint8_t> image(size, 0x5A);
        std::copy(version.begin(), version.end(), image.begin() + 4);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        return path.string();
    }

    // Setting records outlive their device, keyed by serial for the whole process.
    static std::string uniqueSerial(const std::string& prefix)
    {
        static std::atomic<int> next{0};
        return prefix + "-" + std::to_string(++next);
    }

    // Plugs a USB base with serials of its own.
    SimObDevice& plugFresh(const std::string& prefix, int productId = 26)
    {
        const std::string usb = uniqueSerial(prefix);
        lastUsb = usb;
        return plug(productId, usb, {"HS-" + usb, "1-2-r-29"});
    }

    std::vector<std::unique_ptr<SimObDevice>> sims;
    struct PauseLog {
        std::mutex mutex;
        std::vector<int> pauses; // milliseconds, in order; guarded by mutex
    };
    std::shared_ptr<PauseLog> pauseLog = std::make_shared<PauseLog>();
    std::string lastUsb;

private:
    std::map<SimObDevice*, std::size_t> seen_;
};

} // namespace ob_tests
