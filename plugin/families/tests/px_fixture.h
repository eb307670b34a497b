#pragma once

// The plug-in rig with simulated px bases: one plugged in here is enumerated as product 24 (or 25),
// gets its px family object from the factory and talks to it through the real reader. Pauses of
// the device layer are recorded, not slept; the negotiation's 300 ms pause waits until the reader
// has taken the base's answer, as the real pause gives it time to.

#include "control/device_mgr.h"
#include "control/flat_device_api.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/protocol_families.h"
#include "families/protocol_family_setup.h"
#include "families/px/px_device.h"
#include "plugin_rig.h"
#include "testing/Eventually.h"
#include "testing/hid/SimPxBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace px_tests {

using testing_support::HidBytes;
using testing_support::SimPxBase;

struct PxRigState {
    std::mutex mutex;
    std::vector<int> pauses;                       // milliseconds, in order; guarded by mutex
    std::weak_ptr<headset_plugin::px_device> last; // guarded by mutex
    int expectedVersion = 0;                       // guarded by mutex
    // Called outside the mutex for every pause; a test makes a pause last until what the real
    // pause gives time for (the base's answer reaching the reader) has happened.
    std::function<void(int)> onPause;              // guarded by mutex

    std::vector<int> taken()
    {
        std::lock_guard lock(mutex);
        return std::exchange(pauses, {});
    }
};

class PxFixture : public family_tests::PluginRig {
protected:
    void prepare() override
    {
        headset_plugin::set_family_factory([state = state](headset_plugin::protocol_family kind,
                                                           std::weak_ptr<headset_plugin::device> owner) {
            auto object = headset_plugin::make_protocol_family(kind, std::move(owner));
            if (auto px = std::dynamic_pointer_cast<headset_plugin::px_device>(object)) {
                std::lock_guard lock(state->mutex);
                state->last = px;
            }
            return object;
        });
        headset_plugin::set_pause_function([state = state](std::chrono::milliseconds wait) {
            std::shared_ptr<headset_plugin::px_device> px;
            int expected = 0;
            std::function<void(int)> hook;
            {
                std::lock_guard lock(state->mutex);
                state->pauses.push_back(static_cast<int>(wait.count()));
                px = state->last.lock();
                expected = state->expectedVersion;
                hook = state->onPause;
            }
            if (hook) {
                hook(static_cast<int>(wait.count()));
            }
            if (wait.count() == 300 && px && expected > 0) {
                EXPECT_TRUE(testing_support::eventually([&] { return px->protocol_version() == expected; }));
            }
        });
    }

    void cleanUp() override
    {
        {
            std::lock_guard lock(state->mutex);
            state->onPause = nullptr;
        }
        bases.clear();
    }

    // Plugs a base in and waits until the device manager filed it with its px object and the
    // first queries were answered.
    SimPxBase& plug(SimPxBase::Options options = {}, const std::string& product = "Varen 28x SB",
                    int productId = 24)
    {
        return plugWith(std::move(options), {}, product, productId);
    }

    // As plug, with the simulated base prepared before it is enumerated.
    SimPxBase& plugWith(SimPxBase::Options options, const std::function<void(SimPxBase&)>& prepareBase,
                        const std::string& product = "Varen 300", int productId = 24)
    {
        static std::atomic<int> next{0};
        const std::string usbSerial = "PX-" + std::to_string(++next);
        const bool silent = options.protocolVersion == 0;
        {
            std::lock_guard lock(state->mutex);
            state->expectedVersion = options.protocolVersion;
        }
        testing_support::SimHidIdentity id;
        id.productId = static_cast<uint16_t>(productId);
        id.serialNumber = usbSerial;
        id.product = product;
        id.path = "/dev/hidraw-" + usbSerial;
        // Prepared before it is on the bus, where a running enumeration may list it at once.
        bus->add(id, testing_support::simPxBasePage(), [&](const std::shared_ptr<testing_support::SimHidDevice>& sim) {
            bases.push_back(std::make_unique<SimPxBase>(sim, std::move(options)));
            if (prepareBase) {
                prepareBase(*bases.back());
            }
        });
        monitor->inject(id.path);
        EXPECT_TRUE(testing_support::eventually([&] {
            auto found = filed(usbSerial);
            return found && found->get_base_device() != nullptr;
        }));
        lastSerial = usbSerial;
        // Below version 1 the status thread's first pass asks for the status text; it is answered
        // and handled before the test goes on.
        if (silent) {
            EXPECT_TRUE(testing_support::eventually([&] { return has(bases.back()->requests(), {4, 4}); }));
        }
        settle();
        return *bases.back();
    }

    headset_plugin::px_device& px(const std::string& usbSerial = {})
    {
        auto found = filed(usbSerial.empty() ? lastSerial : usbSerial);
        auto* made = found ? dynamic_cast<headset_plugin::px_device*>(found->get_base_device().get()) : nullptr;
        if (made == nullptr) {
            throw std::runtime_error("no px object");
        }
        return *made;
    }
    std::shared_ptr<headset_plugin::device> owner() { return filed(lastSerial); }

    // Every report the base sent before this call has been handled by the reader (a headset log
    // line of its own queues behind them), and the worker has run every task posted so far; two
    // rounds cover the answers to what the first round's tasks asked. A write's answer in several
    // reports (the status text) is queued whole before the log line, which would otherwise land
    // between its pieces while the writing thread is held up.
    void settle()
    {
        SimPxBase& base = *bases.back();
        for (int round = 0; round < 2; ++round) {
            drainWorker();
            EXPECT_TRUE(base.device().waitForIdleReaders());
            const std::string marker = "settled-" + std::to_string(++probes_);
            HidBytes line = {0x05, 0x00};
            line.insert(line.end(), marker.begin(), marker.end());
            line.push_back(0);
            base.send(line);
            EXPECT_TRUE(logger->waitFor("[px-headset log]:" + marker));
        }
        drainWorker();
    }

    // What was written since the last call, trailing zeros dropped.
    std::vector<HidBytes> newRequests()
    {
        SimPxBase& base = *bases.back();
        auto all = base.requests();
        const std::size_t seen = std::exchange(seen_[&base], all.size());
        return std::vector<HidBytes>(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
    }
    static bool has(const std::vector<HidBytes>& requests, const HidBytes& report)
    {
        return std::find(requests.begin(), requests.end(), report) != requests.end();
    }
    static std::size_t count(const std::vector<HidBytes>& requests, const HidBytes& report)
    {
        return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), report));
    }

    // From now on a pause of `milliseconds` lasts until `until` holds (or a bound passes).
    void pauseUntil(int milliseconds, std::function<bool()> until)
    {
        std::lock_guard lock(state->mutex);
        state->onPause = [milliseconds, until = std::move(until)](int taken) {
            if (taken == milliseconds) {
                testing_support::eventually(until, std::chrono::seconds(2));
            }
        };
    }

    std::string lastSerial;
    std::vector<std::unique_ptr<SimPxBase>> bases;
    std::shared_ptr<PxRigState> state = std::make_shared<PxRigState>();

private:
    std::map<SimPxBase*, std::size_t> seen_;
    int probes_ = 0;
};

} // namespace px_tests
