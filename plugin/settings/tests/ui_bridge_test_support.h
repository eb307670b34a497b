#pragma once

// A scripted plug-in core for the UI bridge's tests: it captures every message the bridge hands to
// send_json and every device action, and answers device facts from what a test set up. Also a
// capture of the plug-in's log lines for the few behaviours that show only there.

#include "testing/plugin/plugin_log_capture.h"
#include "settings/compact_json.h"
#include "settings/ui_mgr.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

class FakeUiHost final : public headset_plugin_ui::ui_device_api {
    template <typename Reader>
    auto read(Reader reader)
    {
        std::lock_guard lock(mutex_);
        return reader(facts_);
    }
    void act(std::string action)
    {
        std::lock_guard lock(mutex_);
        actions_.push_back(std::move(action));
    }

public:
    // Facts a test sets before the bridge asks; read under the lock on every call.
    struct Facts {
        std::map<std::string, bool> flags;
        std::set<std::string> active_ids;
        std::string active_audio_id;
        std::string active_id;
        std::map<std::string, std::string> ids_by_serial;
        std::map<std::string, std::string> types;
        std::map<std::string, std::string> models;
        std::map<std::string, std::string> versions;
        std::map<std::string, int> product_ids;
        bool resettable = false;
        std::map<int, int> settings;
        std::set<std::string> in_call;
        std::set<std::string> upgrading;
        int log_request_result = 0;
    };

    template <typename Change>
    void set(Change change)
    {
        std::lock_guard lock(mutex_);
        change(facts_);
    }

    // Messages sent to the host, in order.
    std::vector<std::string> sent() const
    {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // The parsed messages whose "cmd" is that command.
    std::vector<Json::Value> sent(const std::string& cmd) const
    {
        std::vector<Json::Value> kept;
        for (const auto& text : sent()) {
            Json::Value root;
            if (headset_plugin::parse_json(text, root) && root["cmd"].asString() == cmd) {
                kept.push_back(root);
            }
        }
        return kept;
    }
    // Device actions ("reset dev-1", "set 2 5", "upgrade SER /fw", "log  /tmp/x 0", "call_end set").
    std::vector<std::string> actions() const
    {
        std::lock_guard lock(mutex_);
        return actions_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        sent_.clear();
        actions_.clear();
    }

    // Holds the next send_json calls until release (a handler that is still running).
    void hold_sends()
    {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release_sends()
    {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        released_.notify_all();
    }
    bool send_waiting() const
    {
        std::lock_guard lock(mutex_);
        return send_waiting_;
    }

    void send_json(const std::string& json) override
    {
        std::unique_lock lock(mutex_);
        send_waiting_ = holding_;
        released_.wait(lock, [this] { return !holding_; });
        send_waiting_ = false;
        sent_.push_back(json);
    }
    bool get_feature_flag(const std::string& name) override { return read([&](Facts& f) { return f.flags[name]; }); }
    bool is_device_active(const std::string& id) override
    {
        return read([&](Facts& f) { return f.active_ids.count(id) > 0; });
    }
    std::string get_active_audio_device_id() override { return read([](Facts& f) { return f.active_audio_id; }); }
    std::string get_active_device_id() override { return read([](Facts& f) { return f.active_id; }); }
    std::string get_device_id(const std::string& serial) override
    {
        return read([&](Facts& f) { return f.ids_by_serial[serial]; });
    }
    int get_device_product_id(const std::string& key) override
    {
        return read([&](Facts& f) { return f.product_ids[key]; });
    }
    std::string get_headset_model(const std::string& key) override { return read([&](Facts& f) { return f.models[key]; }); }
    std::string get_headset_version(const std::string& key) override
    {
        return read([&](Facts& f) { return f.versions[key]; });
    }
    std::string get_headset_type(const std::string& key) override { return read([&](Facts& f) { return f.types[key]; }); }
    bool is_resettable() override { return read([](Facts& f) { return f.resettable; }); }
    bool reset_device(const std::string& id) override
    {
        act("reset " + id);
        return true;
    }
    std::map<int, int> get_all_config_settings() override { return read([](Facts& f) { return f.settings; }); }
    int get_config(int config_id) override
    {
        return read([&](Facts& f) { return f.settings.count(config_id) ? f.settings[config_id] : -1; });
    }
    void set_config(int config_id, int value) override
    {
        act("set " + std::to_string(config_id) + " " + std::to_string(value));
    }
    int request_headset_log(const std::string& id, const std::string& file, int mode) override
    {
        act("log " + id + " " + file + " " + std::to_string(mode));
        return read([](Facts& f) { return f.log_request_result; });
    }
    bool is_device_in_call(const std::string& serial) override
    {
        return read([&](Facts& f) { return f.in_call.count(serial) > 0; });
    }
    void set_call_end_callback() override { act("call_end set"); }
    void clear_call_end_callback() override { act("call_end cleared"); }
    int start_upgrade(const std::string& serial, const std::string& path, const std::string& sha) override
    {
        act("upgrade " + serial + " " + path + " " + sha);
        return 0;
    }
    bool is_upgrading_in_progress(const std::string& serial) override
    {
        return read([&](Facts& f) { return f.upgrading.count(serial) > 0; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    Facts facts_;                      // guarded by mutex_
    std::vector<std::string> sent_;    // guarded by mutex_
    std::vector<std::string> actions_; // guarded by mutex_
    bool holding_ = false;             // guarded by mutex_
    bool send_waiting_ = false;        // guarded by mutex_
};

// A running bridge over a scripted core, with the plug-in's log lines captured.
class UiBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin_log_capture::install();
        host->set([](FakeUiHost::Facts& f) {
            f.active_ids = {"dev-1"};
            f.active_audio_id = "dev-1";
            f.active_id = "dev-1";
        });
    }
    void TearDown() override
    {
        bridge.reset();
        plugin_log_capture::uninstall();
    }

    void start(headset_plugin_ui::upgrader_timing timing = {})
    {
        bridge = std::make_unique<headset_plugin_ui::ui_bridge>(host, std::move(timing));
        bridge->start_ui_mgr();
    }

    static bool logged(const std::string& part) { return plugin_log_capture::logged(part); }

    // The "update_content" of each message of that command, parsed.
    std::vector<Json::Value> contents(const std::string& cmd) const
    {
        std::vector<Json::Value> kept;
        for (const auto& message : host->sent(cmd)) {
            Json::Value content;
            headset_plugin::parse_json(message["params"]["update_content"].asString(), content);
            kept.push_back(content);
        }
        return kept;
    }

    std::shared_ptr<FakeUiHost> host = std::make_shared<FakeUiHost>();
    std::unique_ptr<headset_plugin_ui::ui_bridge> bridge;
};

} // namespace
