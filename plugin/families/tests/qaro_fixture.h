#pragma once

// The plug-in rig with simulated codec-chip headsets: one plugged in here gets its qaro family
// object from the factory and talks to it (and to the codec-chip kit) through the real readers.
// Pauses of the device layer and the kit's delays are recorded, not slept.
//
// The kit's version read and the family's status pass share the headset's answer report 0x05, as
// they do on a real headset, where the kit's 500 ms head start keeps them apart. The recorded
// pause gives the same order: the kit's head start waits until the status pass has ended.

#include "control/device_enumeration.h"
#include "control/device_mgr.h"
#include "control/flat_device_api.h"
#include "control/plugin_manager.h"
#include "control/plugin_services.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/hid_access.h"
#include "device/protocol_families.h"
#include "families/codec_kit/cx_audio_hid_device.h"
#include "families/codec_kit/cx_kit.h"
#include "families/protocol_family_setup.h"
#include "families/qaro/qaro_device.h"
#include "plugin_rig.h"
#include "testing/Eventually.h"
#include "testing/hid/SimCodecHeadset.h"
#include "testing/plugin/device_mgr_test_peer.h"
#include "testing/plugin/fake_plugin_host.h"
#include "testing/plugin/fake_plugin_logger.h"
#include "testing/plugin/fake_plugin_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qaro_tests {

using testing_support::HidBytes;
using testing_support::SimCodecHeadset;

struct MadeFamilies {
    std::mutex mutex;
    std::weak_ptr<headset_plugin::qaro_device> last; // guarded by mutex
};

struct QaroPauses {
    std::mutex mutex;
    std::vector<int> taken; // milliseconds, in order; guarded by mutex
    // Called (outside the mutex) for the kit's head start before its version read, and for the
    // pause in which the headset answers the capability request.
    std::function<void()> beforeKit;     // guarded by mutex
    std::function<void()> beforeVersion; // guarded by mutex

    std::vector<int> drain()
    {
        std::lock_guard lock(mutex);
        return std::exchange(taken, {});
    }
    int count(int milliseconds)
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(taken.begin(), taken.end(), milliseconds));
    }
};

class QaroFixture : public family_tests::PluginRig {
protected:
    void prepare() override
    {
        // The pauses of a device's first queries come before the device manager files it, so the
        // fixture keeps the family objects it sees made.
        headset_plugin::set_family_factory([made = made](headset_plugin::protocol_family kind,
                                                         std::weak_ptr<headset_plugin::device> owner) {
            auto object = headset_plugin::make_protocol_family(kind, std::move(owner));
            if (auto qaro = std::dynamic_pointer_cast<headset_plugin::qaro_device>(object)) {
                std::lock_guard lock(made->mutex);
                made->last = qaro;
            }
            return object;
        });
        headset_plugin::set_pause_function([log = pauses](std::chrono::milliseconds wait) {
            std::function<void()> hook;
            {
                std::lock_guard lock(log->mutex);
                log->taken.push_back(static_cast<int>(wait.count()));
                if (wait.count() == 500 || wait.count() == 1500) {
                    hook = log->beforeKit;
                } else if (wait.count() == 200) {
                    hook = log->beforeVersion;
                }
            }
            if (hook) {
                hook();
            }
        });
        codec_kit::CxTiming timing = codec_kit::CxDefaultTiming();
        savedTiming = timing;
        timing.readAttempts = 20;
        timing.readTimeout = std::chrono::milliseconds(200);
        timing.sleep = [](std::chrono::milliseconds) {};
        codec_kit::CxSetDefaultTiming(timing);
    }

    void cleanUp() override
    {
        headsets.clear();
        codec_kit::CxSetDefaultTiming(savedTiming);
    }

    // Plugs the headset in and waits until the device manager filed it with its family object and
    // the first status pass (and, for the private flow, the kit's version read) has run.
    SimCodecHeadset& plug(SimCodecHeadset::Options options = {})
    {
        // Setting records outlive their device, keyed by serial for the whole process.
        static std::atomic<int> next{0};
        const int number = ++next;
        if (!options.usbSerial.empty()) {
            options.usbSerial += "-" + std::to_string(number);
        }
        options.path = "/dev/hidraw-qaro" + std::to_string(number);
        headsets.push_back(std::make_unique<SimCodecHeadset>(*bus, options));
        SimCodecHeadset& sim = *headsets.back();
        const std::string usbSerial = options.usbSerial;
        {
            std::lock_guard lock(pauses->mutex);
            pauses->beforeKit = [this, &sim] { waitStatusPass(sim); };
            const bool multiClient = std::count(options.capabilities.begin(), options.capabilities.end(), 3) != 0;
            pauses->beforeVersion = [this, multiClient] {
                EXPECT_TRUE(testing_support::eventually([&] {
                    auto family = lastMade();
                    return family && family->is_multi_client_upg_supported() == multiClient;
                }));
            };
        }
        monitor->inject(options.path);
        EXPECT_TRUE(testing_support::eventually([&] {
            auto found = filed(usbSerial);
            return found && found->get_base_device() != nullptr;
        }));
        lastSerial = usbSerial;
        return sim;
    }

    // Plugged, ready (serial and version known), and no status pass running: the private flow's
    // version read ends with a second pass, which has ended too.
    SimCodecHeadset& plugReady(SimCodecHeadset::Options options = {})
    {
        SimCodecHeadset& sim = plug(std::move(options));
        EXPECT_TRUE(testing_support::eventually([&] { return family(lastSerial).is_device_ready(); }));
        waitStatusPass(sim);
        // Identification goes on with the kit's version read and the status pass it asks for.
        EXPECT_TRUE(testing_support::eventually([&] {
            return !filed(lastSerial)->get_headset_version().empty() && family(lastSerial).status_idle();
        }));
        return sim;
    }

    std::shared_ptr<headset_plugin::qaro_device> lastMade()
    {
        std::lock_guard lock(made->mutex);
        return made->last.lock();
    }

    // The status pass has read the serial (its last read) and ended.
    void waitStatusPass(SimCodecHeadset& sim) { EXPECT_TRUE(statusPassEnded(sim)); }

    bool statusPassEnded(SimCodecHeadset& sim, std::chrono::milliseconds bound = std::chrono::seconds(30))
    {
        return testing_support::eventually(
            [&] {
                const auto commands = sim.chip().commands();
                const bool serialRead = std::any_of(commands.begin(), commands.end(), [](const auto& command) {
                    return !command.write && command.memory == 0 &&
                           command.address == SimCodecHeadset::kSerialAddress;
                });
                auto family = lastMade();
                return serialRead && family != nullptr &&
                       family->status_step() == headset_plugin::qaro_device::kStepNone;
            },
            bound);
    }

    headset_plugin::qaro_device& family(const std::string& usbSerial)
    {
        auto found = filed(usbSerial);
        auto* made = found ? dynamic_cast<headset_plugin::qaro_device*>(found->get_base_device().get()) : nullptr;
        if (made == nullptr) {
            throw std::runtime_error("no qaro object for " + usbSerial);
        }
        return *made;
    }

    std::string lastSerial; // the USB serial of the last headset plugged
    uint32_t appId(const std::string& usbSerial) { return filed(usbSerial)->get_app_id(); }

    std::vector<std::unique_ptr<SimCodecHeadset>> headsets;
    std::shared_ptr<QaroPauses> pauses = std::make_shared<QaroPauses>();
    std::shared_ptr<MadeFamilies> made = std::make_shared<MadeFamilies>();
    codec_kit::CxTiming savedTiming;
};

} // namespace qaro_tests
