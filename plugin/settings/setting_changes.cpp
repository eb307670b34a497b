// Setting changes from the host and the device's answers: a change converted by the schema and
// written, its confirmation numbered past the reads still in flight, custom reports, the language
// list and a device's update.

#include "settings/setting_mgmt.h"

#include "settings/accessories_data_channel.h"
#include "settings/compact_json.h"
#include "settings/json_read.h"
#include "settings/setting_mgmt_detail.h"
#include "settings/settings_log.h"

#include <cstdlib>
#include <thread>

namespace plugin_setting_mgmt {
namespace {

constexpr const char* kSettingResponseTask = "setting response";

} // namespace

using namespace std::chrono_literals;
using detail::kAdapterProduct;

// Converts each change by the schema while holding the configuration lock, then writes it to the
// device with the lock released. Only a final change registers a wait for the device's answer; one
// that is not final is written and forgotten. Content that does not parse or has no "setting"
// object is ignored.
void setting_mgmt::update_setting(const std::string& serial, const std::string& content, bool final)
{
    auto configuration = find_config(serial);
    if (!configuration) {
        SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::update_setting", "WARN: can't find the device[%s] - no config found",
                     serial.c_str());
        return;
    }
    Json::Value root;
    if (!headset_plugin::parse_json(content, root)) {
        return;
    }
    const Json::Value* changes = json_read::member(root, "setting");
    if (changes == nullptr || !changes->isObject()) {
        return;
    }
    for (const auto& name : changes->getMemberNames()) {
        const Json::Value& entry = (*changes)[name];
        const Json::Value* found_value = json_read::member(entry, "value");
        // A change may carry only "auto"; a null value then stands for the missing one.
        const Json::Value value = found_value ? *found_value : Json::Value();
        const Json::Value* automatic = json_read::member(entry, "auto");
        AUTO_SETTING request = AUTO_NONE;
        if (automatic != nullptr) {
            // Only the JSON boolean true asks for on. If "auto" is present with anything else, it
            // asks for off, and if it is absent the mode is left alone.
            request = automatic->isBool() && automatic->asBool() ? AUTO_ON : AUTO_OFF;
        }

        bool adapter = false;
        std::string anchor;
        // The callbacks below only note what is to be written. A request that is not marked wanted
        // is skipped later.
        write_request change;
        write_request anchor_change;
        {
            std::lock_guard lock(config_mutex_);
            adapter = configuration->product().find(kAdapterProduct) != std::string::npos;
            if (adapter) {
                configuration->apply_zib_setting(name, json_read::value_text(value),
                                                 [&](int usage_id, const std::string&, const zrp_data& zrp) {
                                                     change = write_request{true, usage_id, -1, -1, zrp};
                                                 });
            } else {
                configuration->apply_setting(name, value, request, anchor,
                                             [&](int usage_id, int protocol, int flag, const zrp_data& zrp) {
                                                 change = write_request{true, usage_id, protocol, flag, zrp};
                                             });
                // Applying a change can name a second setting that must be written along with it.
                // Its last known text, or its default when there is none, is turned into a number:
                // with texts "Off" and "On", numbers 0 and 1 and a default of "Off", that is 0.
                if (!anchor.empty()) {
                    if (auto anchored = configuration->find_setting(anchor)) {
                        const std::string& text =
                            anchored->last_text.empty() ? anchored->default_value : anchored->last_text;
                        configuration->apply_setting(anchor, anchored->enum_value_of(text),
                                                     [&](int usage_id, int protocol, int flag, const zrp_data& zrp) {
                                                         anchor_change = write_request{true, usage_id, protocol, flag, zrp};
                                                     });
                    }
                }
            }
        }
        if (adapter) {
            if (change.wanted) {
                zib_setting_writer write;
                {
                    // The writer is copied under its lock and called without it, so a slow write
                    // does not block others that need the callbacks.
                    std::lock_guard lock(callbacks_mutex_);
                    write = write_zib_setting_cb_;
                }
                // Without a writer the result is -1, so no wait is recorded.
                const apply_zrp_result result =
                    write ? write(serial, name, change.usage_id, json_read::value_text(value), change.zrp) : -1;
                // The lock was free during the write, so the configuration is looked up again and
                // may be gone by now. The 0 passed as answer number lies below every number the
                // tally gives out, as those start at 1.
                std::lock_guard lock(config_mutex_);
                const auto current = configurations_.find(serial);
                if (result == 0 && current != configurations_.end()) {
                    current->second->update_setting_list(name, change.usage_id, 0, now() + answer_wait_);
                }
            }
            // The adapter takes one change per message.
            return;
        }
        for (const write_request* request_made : {&change, &anchor_change}) {
            if (!request_made->wanted) {
                continue;
            }
            // A negative value means the conversion gave no number, and the host's own text is
            // sent; a converted 3 is sent as "3".
            const std::string text =
                request_made->value >= 0 ? std::to_string(request_made->value) : json_read::value_text(value);
            // The device's answer may be handled on its reader thread before the write returns: the
            // wait for it starts before the write and ends again when no answer is coming. Answers
            // to reads sent before the write still carry the old value and do not end it.
            std::shared_ptr<config_data> awaiting;
            if (final) {
                awaiting = request_made == &anchor_change ? configuration : find_config(serial);
                if (awaiting) {
                    awaiting->update_setting_list(name, request_made->usage_id,
                                                  first_answer_after_reads(serial, request_made->usage_id),
                                                  now() + answer_wait_);
                }
            }
            const apply_zrp_result result =
                write_setting(serial, name, request_made->usage_id, text, request_made->auto_flag, request_made->zrp);
            if (!final) {
                continue;
            }
            // A failed write brings no answer, so the wait registered above is withdrawn.
            if (result != 0 && awaiting) {
                awaiting->remove_setting_list(name);
            }
            // For result 1 a report is scheduled a second later, since no answer will trigger one.
            if (result == 1) {
                post_report(1000ms, serial, false);
            }
        }
    }
}

// Numbers the answer at once on the calling thread and leaves the rest to a posted task. The
// number travels with the task, so answers that arrive before it runs cannot change it.
void setting_mgmt::setting_data_response(const std::string& serial, int usage_id)
{
    SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::setting_data_response",
                 "setting response received for serial[%s] and usage %d", serial.c_str(), usage_id);
    std::uint64_t answer = 0;
    {
        std::lock_guard lock(answers_mutex_);
        answer_tally& tally = answers_[{serial, usage_id}];
        answer = ++tally.answered;
        // The device can also send answers no read asked for, such as push events; the check keeps
        // the count from going below zero.
        if (tally.reads_in_flight > 0) {
            --tally.reads_in_flight;
        }
    }
    post(kSettingResponseTask, [serial, usage_id, answer](setting_mgmt& self) {
        self.handle_setting_data_response(serial, usage_id, answer);
    });
}

// Must be called before the answer to the read can arrive. An answer that came first would find no
// read to take off, and the count would stay one too high.
void setting_mgmt::setting_read_requested(const std::string& serial, int usage_id)
{
    std::lock_guard lock(answers_mutex_);
    ++answers_[{serial, usage_id}].reads_in_flight;
}

// Counts the answer so that the numbering moves on, but posts no task, so no report follows. With
// 4 answered and one read in flight a write waits for answer 6; this call makes it 5 answered, and
// the write's own answer becomes 6.
void setting_mgmt::setting_read_unreadable(const std::string& serial, int usage_id)
{
    SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::setting_read_unreadable",
                 "unreadable answer for serial[%s] and usage %d", serial.c_str(), usage_id);
    std::lock_guard lock(answers_mutex_);
    const auto found = answers_.find({serial, usage_id});
    // Without a read in flight it answers nothing the numbering waits for.
    if (found == answers_.end() || found->second.reads_in_flight == 0) {
        return;
    }
    ++found->second.answered;
    --found->second.reads_in_flight;
}

// Gives the number of the first answer that can belong to a write made now. With 4 answered and 2
// reads in flight, answers 5 and 6 belong to the reads and the result is 7. It stays 7 as they
// arrive, because each one raises one count and lowers the other. A usage not seen before gives 1.
std::uint64_t setting_mgmt::first_answer_after_reads(const std::string& serial, int usage_id)
{
    std::lock_guard lock(answers_mutex_);
    const auto found = answers_.find({serial, usage_id});
    if (found == answers_.end()) {
        return 1;
    }
    return found->second.answered + static_cast<std::uint64_t>(found->second.reads_in_flight) + 1;
}

// Runs in the posted task and decides whether the answer leads to a report, and to which kind.
void setting_mgmt::handle_setting_data_response(const std::string& serial, int usage_id, std::uint64_t answer)
{
    auto configuration = find_config(serial);
    if (!configuration) {
        return;
    }
    std::string product;
    {
        std::lock_guard lock(config_mutex_);
        product = configuration->product();
    }
    // The waiting list comes first in the condition so that it sees every answer, even one the
    // other two tests would accept. An answer that meets none of the three is dropped.
    const bool due = configuration->update_setting_list(usage_id, answer, now()) ||
                     configuration->is_push_event_notification(usage_id) || product == kAdapterProduct;
    if (!due) {
        return;
    }
    std::shared_ptr<schema_data> record;
    std::unique_ptr<schema_data> copy;
    {
        std::lock_guard lock(config_mutex_);
        record = configuration->find_setting_by_usage(usage_id);
        // A setting without a display type is not shown on the pages and gets a custom report. It
        // is copied here because custom_report_ready asks the device and must do so without the
        // lock.
        if (record && record->display_type == DISPLAY_NONE) {
            copy = std::make_unique<schema_data>(*record);
        }
    }
    if (copy) {
        const std::string report = custom_report_ready(serial, *copy);
        if (report.empty()) {
            return;
        }
        device_->send_json(report);
        return;
    }
    // Usage 64 gets its report half a second later, all others without delay.
    post_report(usage_id == 64 ? 500ms : 0ms, serial, false);
}

// Builds the "customReport" message, or an empty text when the device gives no value. A record
// without enum numbers is not read at all and is reported with action -1.
std::string setting_mgmt::custom_report_ready(const std::string& serial, const schema_data& record)
{
    int action = -1;
    if (record.has_enum_values()) {
        const zrp_data zrp = record.zrp_binding();
        int second = -1;
        // A negative target is what read_zrp leaves when the schema names none. That form of the
        // read can fill two values, the other only action.
        if (zrp.targetId < 0) {
            device_->get_zrp_setting(serial, record.usage_id, &action, zrp.dataSize, &second);
        } else {
            device_->get_zrp_setting(serial, record.usage_id, zrp.targetId, &action, zrp.dataSize);
        }
        // One value of 0 or more is enough to report, though the message carries only action. In
        // the read with a target, second stays -1 and action alone decides.
        if (action < 0 && second < 0) {
            SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::custom_report_ready", "no value retrieved for %d, ignored",
                         record.usage_id);
            return {};
        }
    }
    Json::Value content;
    content["usage"] = record.usage_id;
    content["action"] = action;
    Json::Value message;
    message["cmd"] = "customReport";
    message["msg_type"] = "advanceSetting";
    message["serial"] = serial;
    message["cmd_content"] = content;
    return headset_plugin::write_compact(message);
}

// Generates the texts under the configuration lock and sends them after it is released. refresh
// and updates_only have no effect for the adapter, which has its own generator.
void setting_mgmt::report_setting_data(const std::string& serial, bool refresh, bool updates_only)
{
    std::string json;
    std::string local;
    bool adapter = false;
    {
        std::lock_guard lock(config_mutex_);
        const auto found = configurations_.find(serial);
        if (found == configurations_.end()) {
            return;
        }
        const auto& configuration = found->second;
        adapter = configuration->product() == kAdapterProduct;
        if (adapter) {
            configuration->generate_setting_zib(*device_, serial, json);
        } else {
            configuration->generate_setting(*device_, json, local, refresh, updates_only, now());
        }
        // A change whose answer is still to come keeps waiting: its answer brings the next report.
        configuration->prune_setting_list(now());
    }
    // Sent after the lock: the host may answer on this thread with a command that needs it.
    device_->send_json(json);
    // Only generate_setting fills the second text, so the adapter sends a single message.
    if (!adapter) {
        device_->send_json(local);
    }
}

// Answers with an object that maps each locale to its display name, next to the serial. The reply
// is called after the lock is released, and nothing is sent if it is empty.
void setting_mgmt::request_language_list(const std::string& serial, const json_sender& reply)
{
    auto configuration = find_config(serial);
    if (!configuration) {
        SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::request_language_list", "can't find device with serial[%s]",
                     serial.c_str());
        return;
    }
    Json::Value params;
    params["serial"] = serial;
    {
        std::lock_guard lock(config_mutex_);
        for (const auto& [display, locale] : configuration->get_language_list()) {
            params[locale] = display;
        }
    }
    Json::Value message;
    message["cmd"] = "reportLanguageList";
    message["msg_type"] = "advanceSetting";
    message["params"] = params;
    if (reply) {
        reply(headset_plugin::write_compact(message));
    }
}

// Acts only on "disconnected". A device may have several connections, and its configuration is
// kept until the last one is removed.
void setting_mgmt::on_device_updated(const std::string& serial, const std::string& status,
                                     const std::string& connection_type)
{
    if (status != "disconnected") {
        return;
    }
    auto configuration = find_config(serial);
    if (!configuration) {
        return;
    }
    // Held from removing the connection to erasing the entry, so no other holder of the lock sees
    // a configuration left without connections.
    std::lock_guard lock(config_mutex_);
    if (configuration->remove_connection(connection_type) != 0) {
        return;
    }
    SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::on_device_updated", "all connections were removed");
    const auto found = configurations_.find(serial);
    // Another configuration may have been stored under this serial since the lookup; only the one
    // that lost its connections is erased.
    if (found != configurations_.end() && found->second == configuration) {
        configurations_.erase(found);
    }
    // Taken while config_mutex_ is held. Code that needs both locks must take them in this order,
    // or two threads could block each other.
    std::lock_guard urls(url_mutex_);
    device_urls_.erase(serial);
}

} // namespace plugin_setting_mgmt
