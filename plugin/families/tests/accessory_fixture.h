#pragma once

// A started plug-in with a registered fake host, its device manager enumerating the simulated HID
// bus, and the protocol families installed: a simulated accessory plugged in here is found by the
// real enumeration, gets its family object from the factory, and talks to it through the real
// reader and writer. Pauses of the device layer are recorded, not slept.

#include "control/device_enumeration.h"
#include "control/device_mgr.h"
#include "control/plugin_manager.h"
#include "control/plugin_services.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/hid_access.h"
#include "device/protocol_families.h"
#include "families/accessories/accessories_device.h"
#include "plugin_rig.h"
#include "families/common/device_helpers.h"
#include "platform/policy_store.h"
#include "families/protocol_family_setup.h"
#include "control/setting_device_link.h"
#include "control/worker.h"
#include "settings/accessories_data_channel.h"
#include "settings/compact_json.h"
#include "settings/setting_mgmt.h"
#include "testing/Eventually.h"
#include "testing/hid/SimAccessory.h"
#include "testing/plugin/device_mgr_test_peer.h"
#include "testing/plugin/fake_plugin_host.h"
#include "testing/plugin/fake_plugin_logger.h"
#include "testing/plugin/fake_plugin_services.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <map>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace accessory_tests {

using testing_support::HidBytes;
using testing_support::SimAccessory;

struct PauseLog {
    std::mutex mutex;
    std::vector<int> pauses; // milliseconds, in order; guarded by mutex

    std::vector<int> taken()
    {
        std::lock_guard lock(mutex);
        return std::exchange(pauses, {});
    }
};

// The real setting manager and host channel codec in the plug-in's services, on a worker of their
// own; report delays pass at once (the manager's own tests record them).
// `made` is told of the manager's worker, which lives as long as the manager.
inline void use_real_setting_manager(plugin_control::plugin_services& services,
                                     std::function<void(headset_plugin::Worker&)> made = {})
{
    plugin_setting_mgmt::setting_environment environment;
    environment.device = plugin_control::make_setting_device_api();
    environment.make_worker = [made = std::move(made)] {
        auto worker = std::make_unique<headset_plugin::Worker>();
        if (made) {
            made(*worker);
        }
        return worker;
    };
    environment.wait = [](std::chrono::milliseconds) {};
    services.setting_mgmt = std::make_shared<plugin_setting_mgmt::setting_mgmt_link>(environment);
    services.data_channel = std::make_shared<headset_plugin::accessories_data_channel>();
}

// A host message of the advanced-setting kind, handed to the plug-in as the host hands it.
inline void host_sends(const std::string& cmd, Json::Value params)
{
    Json::Value message;
    message["cmd"] = cmd;
    message["msg_type"] = "advanceSetting";
    message["params"] = std::move(params);
    plugin_control::currentPluginManager()->uiToDeviceChannel(headset_plugin::write_compact(message));
}

// The real setting manager's side of a test that uses use_real_setting_manager: its worker, and
// what the host heard of settings.
class SettingManagerView {
public:
    // For use_real_setting_manager: keeps the manager's worker, which lives as long as the manager.
    std::function<void(headset_plugin::Worker&)> keepWorker()
    {
        return [this](headset_plugin::Worker& worker) { worker_ = &worker; };
    }

    // Every task the setting manager posted before this call has run, and what those posted.
    void drain()
    {
        ASSERT_NE(worker_, nullptr);
        for (int pass = 0; pass < 2; ++pass) {
            auto done = std::make_shared<std::promise<void>>();
            auto finished = done->get_future();
            worker_->post_task("test.drain", [done] {
                done->set_value();
                return true;
            });
            ASSERT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        }
    }

private:
    headset_plugin::Worker* worker_ = nullptr;
};

// A family's fixture with the real setting manager in the plug-in's services.
template <class Fixture>
class WithRealSettingManager : public Fixture {
protected:
    void adjust_services(plugin_control::plugin_services& services) override
    {
        use_real_setting_manager(services, settings.keepWorker());
    }

    SettingManagerView settings;
};

// The "current" of a setting in the host's count-th "updateSetting", once there are that many.
inline std::string current_setting(const plugin_fakes::FakePluginConfig& host, const std::string& key,
                                   std::size_t count)
{
    EXPECT_TRUE(testing_support::eventually([&] { return host.messagesWithCmd("updateSetting").size() >= count; }));
    const auto messages = host.messagesWithCmd("updateSetting");
    if (messages.size() < count) {
        return "<none>";
    }
    Json::Value root;
    Json::Value settings;
    headset_plugin::parse_json(messages[count - 1], root);
    headset_plugin::parse_json(root["params"]["setting"].asString(), settings);
    return settings[key]["current"].asString();
}

// The host's schema for a wired device, stored locally.
inline void send_schema(const std::string& serial, const std::string& product, const std::string& version,
                        const std::string& schema_text)
{
    Json::Value schema;
    schema["serial_num"] = serial;
    schema["product"] = product;
    schema["softwareVersion"] = version;
    schema["connectionType"] = "Wired";
    schema["schemaVersion"] = "1";
    schema["schemaStorage"] = "local";
    schema["cmd_content"] = schema_text;
    host_sends("zrSchemaConfigReady", schema);
}

// A device whose first read of usage 9 (auto answer, 0 off) is still unanswered: the host gives
// its schema for the serial and turns auto answer on. The device answers the held read only when
// the change's read-back comes, with the old value, and that answer must not confirm the change:
// the host is told the value the device confirmed, and the log says a stale answer was seen.
inline void turn_auto_answer_on_over_a_held_first_read(SettingManagerView& settings,
                                                       const plugin_fakes::FakePluginConfig& host,
                                                       const plugin_fakes::FakePluginLogger& logger,
                                                       const std::string& serial, const std::string& product,
                                                       const std::string& version)
{
    const std::string schema = R"({"productDisplayName": ")" + product + R"(", "version": "1", "configurations": {
  "Call.AutoAnswer": {
    "schema": {"type": "string", "owner": "user", "default": "Off", "enum": ["Off", "On"], "enumHid": [0, 1],
               "zrp": {"dataType": "integer", "dataSize": 1, "id": 9}},
    "renderingHints": {"displayType": "dropdown", "displayValues": {"AutoAnswer": {"value": "AutoAnswer"}}}}}})";
    send_schema(serial, product, version, schema);
    EXPECT_TRUE(testing_support::eventually([&] { return host.messagesWithCmd("getZrConfig").size() == 1u; }));
    settings.drain();

    Json::Value change;
    change["serial_num"] = serial;
    change["cmd_content"] = R"({"setting": {"Call.AutoAnswer": {"value": "On"}}})";
    host_sends("updateSetting", change);
    EXPECT_EQ(current_setting(host, "Call.AutoAnswer", 1), "On");
    EXPECT_TRUE(logger.contains("answer to a read sent before the change of Call.AutoAnswer, still waiting"));
}

class AccessoryFixture : public family_tests::PluginRig {
protected:
    void prepare() override
    {
        headset_plugin::set_pause_function([log = pauses](std::chrono::milliseconds wait) {
            std::lock_guard lock(log->mutex);
            log->pauses.push_back(static_cast<int>(wait.count()));
        });
    }

    void cleanUp() override { sims.clear(); }

    // Plugs an accessory of the product in and waits until the device manager filed it with its
    // family object. Room devices (vendor page) answer on the vendor page, the rest on the
    // consumer page. Everything the open-time queries wrote is then answered and forgotten. The
    // headset serial is "ACC-<usbSerial>" unless the identity names another.
    SimAccessory& plug(int productId, const std::string& usbSerial, SimAccessory::Identity identity = {},
                       std::string tokenKey = {}, const std::function<void(SimAccessory&)>& prepare = {})
    {
        testing_support::SimHidIdentity id;
        id.productId = static_cast<uint16_t>(productId);
        id.serialNumber = usbSerial;
        id.product = identity.model;
        id.path = "/dev/hidraw-" + usbSerial;
        const bool room = productId >= 2821 && productId <= 2851;
        // A headset serial of its own unless the test names one: setting records are kept by that
        // serial for the whole process, and an accessory of an earlier test (its first reads still
        // announced when it was unplugged) would otherwise share them.
        if (identity.serial == SimAccessory::Identity{}.serial) {
            identity.serial = "ACC-" + usbSerial;
        }
        // Prepared before it is on the bus, where a running enumeration may list it at once.
        bus->add(id, room ? testing_support::simAccessoryVendorPage() : testing_support::simAccessoryUpgradePage(),
                 [&](const std::shared_ptr<testing_support::SimHidDevice>& sim) {
                     sims.push_back(std::make_unique<SimAccessory>(sim, std::move(identity), std::move(tokenKey)));
                     if (prepare) {
                         prepare(*sims.back());
                     }
                 });
        monitor->inject(id.path);
        EXPECT_TRUE(testing_support::eventually([&] {
            auto found = filed(usbSerial);
            return found && found->get_base_device() != nullptr;
        }));
        settle();
        newRequests(*sims.back());
        pauses->taken();
        return *sims.back();
    }

    // One accessory per product, plugged on first use with a serial of its own; cameras (35, 37)
    // report the camera type, and every accessory unscrambles tokens with the default key.
    SimAccessory& accessory(int productId)
    {
        auto found = byProduct_.find(productId);
        if (found != byProduct_.end()) {
            return *found->second;
        }
        SimAccessory::Identity identity;
        identity.deviceType = productId == 35 || productId == 37 ? 32 : 16;
        serials_[productId] = uniqueSerial("U" + std::to_string(productId));
        SimAccessory& made = plug(productId, serials_[productId], identity, headset_plugin::kDefaultScrambleKey);
        byProduct_[productId] = &made;
        return made;
    }
    std::string serialOf(int productId)
    {
        accessory(productId);
        return serials_[productId];
    }
    std::shared_ptr<headset_plugin::device> deviceOf(int productId) { return filed(serialOf(productId)); }
    headset_plugin::accessories_device& familyOf(int productId) { return family(serialOf(productId)); }

    headset_plugin::accessories_device& family(const std::string& usbSerial)
    {
        auto found = filed(usbSerial);
        auto* made = found ? dynamic_cast<headset_plugin::accessories_device*>(found->get_base_device().get()) : nullptr;
        if (made == nullptr) {
            throw std::runtime_error("no accessories object for " + usbSerial);
        }
        return *made;
    }

    // The accessory's reader has handled every report sent before this call, the worker every task
    // those reports posted, and the device's write queue every request they made, with the
    // accessory's answers. A probe report queues behind the reports before it on the same reader.
    // An answer can lead to another request, and the queue paces its writes (an identity request
    // still queued from the plug-in can be answered after a report a test sent), so rounds go on
    // until one ends with the queue empty and nothing more written to the accessory.
    void settle(SimAccessory* sim = nullptr)
    {
        SimAccessory& target = sim ? *sim : *sims.back();
        auto owner = filedBySim(target);
        for (int round = 0;; ++round) {
            const size_t before = target.requests().size();
            drainWorker();
            if (owner && !owner->is_room_device()) {
                // A setting the accessory reports as is; tests leave it alone.
                static constexpr int kProbeUsage = 72;
                const int probe = owner->get_zrp_setting(kProbeUsage) == 1 ? 2 : 1;
                target.setValue(kProbeUsage, {static_cast<uint8_t>(probe)});
                target.send({0x21, 0x01, kProbeUsage, static_cast<uint8_t>(probe)});
                EXPECT_TRUE(testing_support::eventually([&] { return owner->get_zrp_setting(kProbeUsage) == probe; }))
                    << "probe " << probe << ", setting " << owner->get_zrp_setting(kProbeUsage)
                    << ", headset serial " << owner->get_headset_serial();
            }
            if (owner) {
                EXPECT_TRUE(testing_support::eventually([&] { return !owner->hid_writes_pending(); }));
            }
            if (round >= 1 && target.requests().size() == before) {
                break;
            }
            if (round == kSettleRounds) {
                ADD_FAILURE() << "the accessory was still being written to after " << kSettleRounds << " rounds";
                break;
            }
        }
        drainWorker();
    }
    static constexpr int kSettleRounds = 20;

    // Setting records outlive their device, keyed by serial for the whole process: a serial of its
    // own keeps a test from finding what an earlier one stored.
    static std::string uniqueSerial(const std::string& prefix)
    {
        static std::atomic<int> next{0};
        return prefix + "-" + std::to_string(++next);
    }

    std::shared_ptr<headset_plugin::device> filedBySim(SimAccessory& sim)
    {
        const auto& serial = sim.device().identity().serialNumber;
        return serial ? filed(*serial) : nullptr;
    }

    // What was written since the last call, trailing zeros dropped.
    std::vector<HidBytes> newRequests(SimAccessory& sim)
    {
        auto all = sim.requests();
        const std::size_t seen = seen_[&sim];
        seen_[&sim] = all.size();
        return std::vector<HidBytes>(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
    }

    std::vector<std::unique_ptr<SimAccessory>> sims;
    std::shared_ptr<PauseLog> pauses = std::make_shared<PauseLog>();

private:
    std::map<SimAccessory*, std::size_t> seen_;
    std::map<int, SimAccessory*> byProduct_;
    std::map<int, std::string> serials_;
};

} // namespace accessory_tests
