#pragma once

// A product schema with one setting of each kind the manager treats apart, a scripted flat device
// layer (reads answer what the test stored, writes answer what the test scripted) and a started
// setting manager on a real worker whose waits are recorded instead of slept.

#include "control/worker.h"
#include "settings/compact_json.h"
#include "settings/setting_mgmt.h"
#include "testing/plugin/plugin_log_capture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace psm = plugin_setting_mgmt;

// Keys sort as the manager visits them.
constexpr const char* kProductSchema = R"({
  "productDisplayName": "Varen Tessa",
  "version": "7",
  "configurations": {
    "Audible.General.Language": {
      "schema": {"type": "string", "owner": "user", "default": "English",
                 "enum": ["English", "Deutsch"], "enumHid": ["en_US", "de_DE"],
                 "zrp": {"dataType": "string", "id": 20}},
      "renderingHints": {"displayType": "dropdown", "displayValues": {"Language": {"value": "Prompt language"}}}
    },
    "Audio.Adaptive": {
      "schema": {"type": "boolean", "owner": "user", "default": false, "enum": ["Auto", "Off"], "enumHid": [2, 0],
                 "zrp": {"dataType": "integer", "dataSize": 1, "id": 34}},
      "renderingHints": {"displayType": "switch", "anchor": "Audio.Microphone.Gain"}
    },
    "Audio.Microphone.Gain": {
      "access": "public-api",
      "schema": {"type": "string", "owner": "user", "readOnly": true, "hidden": false, "default": "Default",
                 "enum": ["Softer", "Soft", "Default", "Loud", "Louder"], "enumHid": [0, 1, 2, 3, 4],
                 "zrp": {"dataType": "integer", "dataSize": 1, "id": 33}},
      "renderingHints": {"displayType": "dropdown", "displayValues": {"Gain": {"value": "Microphone Gain"}}}
    },
    "Audio.Noise": {
      "schema": {"type": "integer", "owner": "user", "default": 40, "minimum": 0, "maximum": 100,
                 "multipleOf": 10, "zrp": {"dataType": "integer", "dataSize": 1, "id": 64}},
      "renderingHints": {"displayType": "slider", "pullInterval": 300,
                         "displayValues": {"Noise": {"value": "Surrounding noise"}}}
    },
    "Audio.Noise.Auto": {
      "schema": {"type": "boolean", "owner": "user", "default": true, "enum": ["Auto", "Off"],
                 "enumHid": [2, 0]},
      "renderingHints": {"displayType": "switch"}
    },
    "Audio.Sidetone": {
      "schema": {"type": "boolean", "owner": "user", "default": true, "resetReboot": false,
                 "zrp": {"dataType": "boolean", "dataSize": 1, "id": 21}},
      "renderingHints": {"displayType": "switch", "pushEvent": true,
                         "displayValues": {"Sidetone": {"value": "Sidetone"}}}
    },
    "Battery.Level": {
      "schema": {"type": "integer", "owner": "user", "minimum": 0, "maximum": 100, "default": 0,
                 "zrp": {"dataType": "integer", "dataSize": 1, "id": 16}},
      "renderingHints": {"displayType": "label", "displayValues": {"Battery": {"value": "Battery"}}}
    },
    "Camera.Mode_Admin": {
      "schema": {"type": "string", "owner": "both", "default": "Wide", "enum": ["Wide", "Narrow"],
                 "enumHid": [0, 1], "zrp": {"dataType": "integer", "dataSize": 1, "id": 70}},
      "renderingHints": {"displayType": "dropdown"}
    },
    "Camera.Mode_User": {
      "schema": {"type": "string", "owner": "both", "default": "Wide", "enum": ["Wide", "Narrow"],
                 "enumHid": [0, 1], "zrp": {"dataType": "integer", "dataSize": 1, "id": 71}},
      "renderingHints": {"displayType": "dropdown"}
    },
    "Device.Reset": {
      "schema": {"type": "string", "owner": "user", "default": "", "zrp": {"dataType": "integer", "id": 107}},
      "renderingHints": {"displayType": "button"}
    },
    "Firmware.Channel": {
      "schema": {"type": "string", "owner": "admin", "default": "stable"}
    },
    "Security.Lock": {
      "schema": {"type": "integer", "owner": "admin", "default": 3, "minimum": 0, "maximum": 9,
                 "zrp": {"dataType": "integer", "dataSize": 1, "id": 90}},
      "renderingHints": {"displayType": "slider"}
    },
    "Telemetry.Event": {
      "schema": {"type": "integer", "owner": "user", "enum": ["Pressed"], "enumHid": [1],
                 "zrp": {"dataType": "integer", "dataSize": 1, "id": 45}}
    }
  }
})";

// The device layer as the manager sees it: reads answer from the maps, everything sent is kept.
class ScriptedDevice : public psm::setting_device_api {
public:
    // Keeps the raw text in the order of sending until take_sent collects it.
    void send_json(const std::string& json) override
    {
        std::lock_guard lock(mutex);
        sent.push_back(json);
    }
    bool get_feature_flag(const std::string& name) override
    {
        std::lock_guard lock(mutex);
        // The count comes first because operator[] would add an entry for an unknown name. Such a
        // flag reads as false.
        return flags.count(name) != 0 && flags[name];
    }
    std::string get_headset_version(const std::string& serial) override
    {
        std::lock_guard lock(mutex);
        // A serial without an entry gets an empty version, and operator[] adds that empty entry to
        // the map.
        return versions[serial];
    }
    // Usage ids that the test did not store leave both outputs untouched, so the caller goes on
    // with whatever it put there before the call. That is how a device that gives no answer is
    // played.
    void get_zrp_setting(const std::string&, int usage_id, int* value, int, int* auto_value) override
    {
        std::lock_guard lock(mutex);
        const auto found = values.find(usage_id);
        if (found != values.end()) {
            *value = found->second.first;
            *auto_value = found->second.second;
        }
    }
    void get_zrp_setting(const std::string&, int usage_id, int target_id, int* value, int) override
    {
        std::lock_guard lock(mutex);
        // Looks up by usage id and target id together, so the same usage can hold a different
        // value for each target. A missing pair leaves the output as it was.
        const auto found = targets.find({usage_id, target_id});
        if (found != targets.end()) {
            *value = found->second;
        }
    }
    void get_zrp_setting(const std::string&, int usage_id, std::string& text, int) override
    {
        std::lock_guard lock(mutex);
        // As with the numeric reads, an unknown id leaves the caller's text alone, which differs
        // from storing an empty text that overwrites it.
        const auto found = texts.find(usage_id);
        if (found != texts.end()) {
            text = found->second;
        }
    }
    // Unlike the reads by usage id, this one writes its three outputs on each call, so the
    // starting values of the fields below count as an answer.
    void get_zib_pair_info(const std::string&, int* pair_status, bool* connected, bool* connecting) override
    {
        std::lock_guard lock(mutex);
        *pair_status = zib_pairing;
        *connected = zib_connected;
        *connecting = zib_connecting;
    }
    void get_zib_connected(const std::string&, std::string& connected, std::string& connecting) override
    {
        std::lock_guard lock(mutex);
        connected = zib_connected_name;
        connecting = zib_connecting_name;
    }
    std::vector<std::string> get_zib_history(const std::string&) override
    {
        std::lock_guard lock(mutex);
        return zib_history;
    }
    // Records the request and does no polling. A schema with a pullInterval of 300 on usage 64
    // would be recorded as the serial, 64 and 300.
    void set_pull_config(const std::string& serial, int usage_id, int interval) override
    {
        std::lock_guard lock(mutex);
        pulls.emplace_back(serial, usage_id, interval);
    }

    // The usual way to script a read. Without a third argument the automatic mode reads as -1, and
    // a later call for the same usage replaces both numbers.
    void set_value(int usage_id, int value, int auto_value = -1)
    {
        std::lock_guard lock(mutex);
        values[usage_id] = {value, auto_value};
    }
    std::vector<std::string> take_sent()
    {
        std::lock_guard lock(mutex);
        // Takes and clears under one lock, so a message sent at the same moment lands either in
        // this result or in the next one and is not lost.
        return std::exchange(sent, {});
    }

    // Guards the fields below. They are public so that tests can fill them directly, but the
    // worker may be reading at that time, so a direct access needs this lock unless the worker is
    // known to be idle.
    std::mutex mutex;
    std::vector<std::string> sent;
    std::map<std::string, bool> flags;
    std::map<std::string, std::string> versions;
    std::map<int, std::pair<int, int>> values;
    std::map<std::pair<int, int>, int> targets;
    std::map<int, std::string> texts;
    std::vector<std::tuple<std::string, int, int>> pulls;
    int zib_pairing = -1;
    bool zib_connected = false;
    bool zib_connecting = false;
    std::string zib_connected_name;
    std::string zib_connecting_name;
    std::vector<std::string> zib_history;
};

// The manager's worker, shared with the test so it can queue behind the manager's tasks.
class SharedWorker : public headset_plugin::named_task_worker {
public:
    // The manager owns this wrapper through a unique_ptr, while the worker behind it is held
    // jointly with the fixture. When the manager drops its wrapper, the test's pointer stays
    // valid.
    explicit SharedWorker(std::shared_ptr<headset_plugin::Worker> worker) : worker_(std::move(worker)) {}
    void post_task(const std::string& name, std::function<bool()> task) override
    {
        // Goes into the same queue the fixture posts to, which is what lets drain line up behind
        // the manager's tasks.
        worker_->post_task(name, std::move(task));
    }
    bool runs_on_current_thread() const override { return worker_->runs_on_current_thread(); }
    // Stops the worker itself, not just this wrapper, so the test cannot count on its queue
    // afterwards.
    void stop() override { worker_->stop(); }

private:
    std::shared_ptr<headset_plugin::Worker> worker_;
};

// One write as the manager asked for it. Numeric and text writes share this form; text writes have
// no automatic mode and are stored with -1.
struct WriteCall {
    std::string serial;
    std::string key;
    int usage_id;
    std::string value;
    int auto_mode;
};

// Held by shared_ptr and captured by the wait function, so a wait that comes late still finds a
// living log.
struct WaitLog {
    std::mutex mutex;
    std::vector<int> waits; // milliseconds, in order; guarded by mutex
};

class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin_log_capture::install();
        psm::setting_environment environment;
        environment.device = device;
        // Captures a copy of the pointer and not the fixture, as do the wait and clock functions,
        // so the environment does not depend on the fixture's lifetime.
        environment.make_worker = [worker = worker] { return std::make_unique<SharedWorker>(worker); };
        // Returns at once and writes down the length, so tests can check delays without spending
        // the time. It does not move the clock either.
        environment.wait = [log = waits](std::chrono::milliseconds wait) {
            std::lock_guard lock(log->mutex);
            log->waits.push_back(static_cast<int>(wait.count()));
        };
        environment.now = [clock = clock] {
            // Time stands still until a test changes the counter. To let 300 ms pass, it adds 300
            // to the clock, from 1000000 to 1000300.
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock->load()));
        };
        // Has to come before the start, since the manager gets its device and worker from this
        // environment.
        psm::set_setting_environment(environment);
        // The three callbacks take numeric writes, batches and text writes, in this order. They
        // capture the fixture, so the manager has to be stopped before the fixture goes away,
        // which TearDown does.
        psm::start_setting_mgmt(
            [this](const std::string& serial, const std::string& key, int usage_id, const std::string& value,
                   int auto_mode, const psm::zrp_data&) {
                std::lock_guard lock(write_mutex);
                writes.push_back({serial, key, usage_id, value, auto_mode});
                // A usage id without a scripted result answers 1. To script another answer, a test
                // sets results for that id: with results[33] = 0, a write to usage 33 returns 0
                // while others still return 1.
                const auto found = results.find(usage_id);
                return found == results.end() ? 1 : found->second;
            },
            [this](const std::string& serial, const std::vector<std::pair<int, int>>& items) {
                std::lock_guard lock(write_mutex);
                // Batches are kept apart from single writes, so take_writes does not show them.
                batches.emplace_back(serial, items);
            },
            [this](const std::string& serial, const std::string& key, int usage_id, const std::string& value,
                   const psm::zrp_data&) {
                std::lock_guard lock(write_mutex);
                // Uses the same list as the numeric writes, so the order between both kinds can be
                // checked.
                writes.push_back({serial, key, usage_id, value, -1});
                return zib_result;
            });
        psm::set_apply_setting_callback([this](const std::string& serial, const std::string& key, int usage_id,
                                               const psm::typed_setting_value& value, const psm::zrp_data&) {
            std::lock_guard lock(write_mutex);
            // Keeps the key and the typed value but drops the serial, so a test with two devices
            // cannot tell their entries apart here.
            applied.emplace_back(key, value);
        });
    }

    void TearDown() override
    {
        // The manager goes first, while its worker and device are still in place. After that the
        // worker ends, and the empty environment drops the references to this fixture's objects.
        psm::stop_setting_mgmt();
        worker->stop();
        psm::set_setting_environment({});
        plugin_log_capture::uninstall();
    }

    // Every task the manager posted before this call has run.
    // A device's answer is handled on the worker and posts its report from there, so one pass of
    // the queue is not enough: three cover an answer, its report and what the report posts.
    void drain()
    {
        for (int pass = 0; pass < 3; ++pass) {
            // Shared with the task because the wait below can give up. A task that runs after that
            // still finds its promise alive.
            auto done = std::make_shared<std::promise<void>>();
            auto finished = done->get_future();
            worker->post_task("test.drain", [done] {
                done->set_value();
                return true;
            });
            // The limit turns a stuck worker into a failure instead of a hang. A failed ASSERT
            // leaves drain alone, so the calling test carries on unless it checks for fatal
            // failures.
            ASSERT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        }
    }

    // Reads the product schema for the serial and drops what that sent.
    void read_schema(const std::string& serial = "SN-1", const std::string& product = "Varen Tessa 66",
                     const std::string& schema = kProductSchema)
    {
        // Reading happens on the worker, so the drain has to come before the records are dropped;
        // otherwise late messages would show up in the test's own results. Sent messages, waits
        // and writes are cleared, but batches, applied and the device's pulls keep what they hold.
        psm::schema_file_ready(product, "1-2-3", serial, "", "Wired", "7", "cloud", schema);
        drain();
        device->take_sent();
        take_waits();
        take_writes();
    }

    std::shared_ptr<psm::config_data> config(const std::string& serial = "SN-1")
    {
        auto manager = psm::current_setting_mgmt();
        // Gives null once the manager is gone, for instance after a test has stopped it.
        return manager ? manager->find_config(serial) : nullptr;
    }

    std::vector<WriteCall> take_writes()
    {
        std::lock_guard lock(write_mutex);
        // Empties the list, so a second call shows what was written since the first.
        return std::exchange(writes, {});
    }
    std::vector<int> take_waits()
    {
        std::lock_guard lock(waits->mutex);
        // Also cleared on reading, which lets a test check the waits of one step at a time.
        return std::exchange(waits->waits, {});
    }

    // The "updateSetting" messages among what was sent, parsed.
    std::vector<Json::Value> update_messages()
    {
        std::vector<Json::Value> found;
        // Takes everything sent so far, so messages with another cmd are lost here. A test that
        // needs those has to call take_sent itself and filter the result.
        for (const auto& text : device->take_sent()) {
            Json::Value root;
            if (headset_plugin::parse_json(text, root) && root["cmd"] == "updateSetting") {
                found.push_back(root);
            }
        }
        return found;
    }

    std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
    // Created with the fixture and not by the manager, so that drain can post to it directly.
    std::shared_ptr<headset_plugin::Worker> worker = std::make_shared<headset_plugin::Worker>();
    std::shared_ptr<WaitLog> waits = std::make_shared<WaitLog>();
    // The manager's steady time in milliseconds; only the test moves it.
    std::shared_ptr<std::atomic<std::int64_t>> clock = std::make_shared<std::atomic<std::int64_t>>(1000000);
    // Guards the records of the callbacks, which run while the manager works. Tests that read
    // batches or applied directly have to take it, as there is no take function for them.
    std::mutex write_mutex;
    std::vector<WriteCall> writes;                                                     // guarded by write_mutex
    std::map<int, int> results;                                                        // guarded by write_mutex
    std::vector<std::pair<std::string, std::vector<std::pair<int, int>>>> batches;     // guarded by write_mutex
    std::vector<std::pair<std::string, psm::typed_setting_value>> applied;             // guarded by write_mutex
    // The answer to text writes, the same for each usage id. Its default is 0, where numeric
    // writes default to 1.
    int zib_result = 0;
};

// The "setting" member of an "updateSetting" message.
inline Json::Value settings_of(const Json::Value& message)
{
    Json::Value settings;
    // The member holds JSON as text within the message, so it takes a second parse to reach the
    // settings.
    headset_plugin::parse_json(message["params"]["setting"].asString(), settings);
    return settings;
}

} // namespace
