// The setting manager's life: its worker and waits, its device URLs, the process-wide instance with
// the flat interface over it, and the core's view (setting_mgmt_link). The host's configurations
// and schemas are handled in setting_schemas.cpp, setting changes and their answers in
// setting_changes.cpp.

#include "settings/setting_mgmt.h"
#include "platform/kept.h"
#include "platform/policy_store.h"

#include "settings/accessories_data_channel.h"
#include "settings/compact_json.h"
#include "settings/json_read.h"
#include "settings/setting_mgmt_detail.h"
#include "settings/settings_log.h"

#include <cstdlib>
#include <thread>

namespace plugin_setting_mgmt {
namespace {

// Keeps one shared setting manager for the process and routes calls to it. A call enters through
// setting_mgmt_link or a free function, which copies the shared reference under instance_mutex and
// calls the manager with that lock released, so a stop on another thread cannot destroy the
// manager in mid-call. Work that must not run on the caller's thread goes through post to the
// worker, and stopping_ is tested when a task is posted, when it starts and after a report's
// delay. The environment has to be set before the start that creates the manager, and callbacks
// are registered after it. A stop first takes the manager out of instance, then shuts it down.
constexpr const char* kNotInitializedEvent = "ERROR: setting mgmt not initialized, drop event";

using namespace std::chrono_literals;

// The environment is kept apart from the manager: stop_setting_mgmt leaves it in place, so the
// next start and the free request_zr_config still find it.
std::mutex environment_mutex;
platform::kept<setting_environment> environment_in_use_kept;
setting_environment& environment_in_use = *environment_in_use_kept; // guarded by environment_mutex

// Guards the process-wide reference; free functions copy it under the lock and call without it.
std::mutex instance_mutex;
platform::kept<std::shared_ptr<setting_mgmt>> instance_kept;
std::shared_ptr<setting_mgmt>& instance = *instance_kept; // guarded by instance_mutex

// Returns a copy, so the functions inside the environment are called without environment_mutex
// held.
setting_environment current_environment()
{
    std::lock_guard lock(environment_mutex);
    return environment_in_use;
}

// The caller has to keep the returned reference for the whole call, since it may be the one that
// keeps the manager alive. A null `missing` makes the absence silent.
std::shared_ptr<setting_mgmt> manager_or_log(const char* function, const char* missing)
{
    auto manager = current_setting_mgmt();
    if (!manager && missing != nullptr) {
        SETTINGS_LOG(function, "%s", missing);
    }
    return manager;
}

} // namespace

void set_setting_environment(setting_environment environment)
{
    std::lock_guard lock(environment_mutex);
    environment_in_use = std::move(environment);
}

// Read while a manager is constructed, and only if its environment gives no positive answer_wait.
// The result lands in a const member, so a changed machine setting takes effect with the next
// manager.
std::chrono::milliseconds answer_wait_setting()
{
    const auto value = platform::PolicyStore::system().read(platform::PolicyHive::LocalMachine,
                                                            "Software\\Varen\\Varen Perivox", "SettingAnswerWaitSeconds");
    // A number counts by its low 32 bits, as the host reads its own numbers; a text is no number.
    const uint32_t seconds =
        value && value->type != platform::PolicyValueType::String ? static_cast<uint32_t>(value->number & 0xFFFFFFFFu) : 0;
    // A stored 12 gives 12000 ms. A missing value, a text, 0, or 4294967296, whose low 32 bits are
    // 0, gives kAnswerWait, which is 5000 ms.
    return seconds > 0 ? std::chrono::milliseconds(std::chrono::seconds(seconds))
                       : std::chrono::milliseconds(kAnswerWait);
}

// The parameter is moved from first, so the later initializers read environment_ instead. That
// relies on environment_ being declared before device_ and answer_wait_ in the class, because
// members are initialized in declaration order. An absent device is replaced by a plain
// setting_device_api, which is what keeps device_ non-null.
setting_mgmt::setting_mgmt(setting_environment environment)
    : environment_(std::move(environment)),
      device_(environment_.device ? environment_.device : std::make_shared<setting_device_api>()),
      answer_wait_(environment_.answer_wait.count() > 0 ? environment_.answer_wait : answer_wait_setting())
{
    // Without a make_worker function the manager still handles direct calls, but post drops every
    // task.
    if (environment_.make_worker) {
        worker_ = environment_.make_worker();
    }
}

setting_mgmt::~setting_mgmt()
{
    stopping_ = true;
    stop_wake_.notify_all();
    if (!worker_) {
        return;
    }
    // This case arises because a posted task holds a strong reference while it runs. If the other
    // owners let go meanwhile, the destructor runs on the worker's thread as the task ends.
    if (worker_->runs_on_current_thread()) {
        // The last reference went with a task of this worker, which cannot join its own thread.
        headset_plugin::end_worker_from_its_own_task(std::move(worker_));
        return;
    }
    // Ends the worker explicitly, while every other member of the manager still exists.
    worker_.reset();
}

// All three are replaced in one hold of the lock, and an empty function is stored as it is.
// write_setting copies its callback out under the same lock, so replacing one cannot destroy a
// function while it is being called.
void setting_mgmt::set_callbacks(zrp_setting_writer write, batch_reset_callback batch_reset,
                                 zib_setting_writer zib_write)
{
    std::lock_guard lock(callbacks_mutex_);
    write_setting_cb_ = std::move(write);
    batch_reset_cb_ = std::move(batch_reset);
    write_zib_setting_cb_ = std::move(zib_write);
}

void setting_mgmt::set_apply_value_callback(typed_setting_writer apply_value)
{
    std::lock_guard lock(callbacks_mutex_);
    apply_value_cb_ = std::move(apply_value);
}

void setting_mgmt::shut_down()
{
    {
        // The flag is set under stop_mutex_ so that it cannot change between the moment wait tests
        // it and the moment it blocks. Without the lock the notification could fall into that gap,
        // and the worker would sleep out its full delay while stop waits for it.
        std::lock_guard lock(stop_mutex_);
        stopping_ = true;
    }
    stop_wake_.notify_all();
    // Called from one of the worker's own tasks, this must not wait for that task to finish. The
    // flag alone then makes the queued tasks return without doing their work.
    if (worker_ && !worker_->runs_on_current_thread()) {
        worker_->stop();
    }
    // The upgrade records' progress threads report to the host that is going away: each is
    // stopped and joined outside upgrade_mutex_, which a progress report never needs.
    std::vector<std::shared_ptr<upgrade_data>> records;
    {
        // Copying the shared pointers keeps each record alive after the lock is released, even if
        // its map entry is removed meanwhile.
        std::lock_guard lock(upgrade_mutex_);
        for (const auto& [serial, record] : upgrades_) {
            records.push_back(record);
        }
    }
    for (const auto& record : records) {
        record->shut_down_progress();
    }
}

bool setting_mgmt::runs_on_worker() const
{
    return worker_ && worker_->runs_on_current_thread();
}

std::chrono::steady_clock::time_point setting_mgmt::now() const
{
    return environment_.now ? environment_.now() : std::chrono::steady_clock::now();
}

void setting_mgmt::wait(std::chrono::milliseconds duration)
{
    // A supplied wait decides itself when it returns, and a stop does not wake it from here.
    // Callers therefore test stopping_ again afterwards.
    if (environment_.wait) {
        environment_.wait(duration);
        return;
    }
    std::unique_lock lock(stop_mutex_);
    // The predicate is tested before blocking, so a wait begun after the stop returns at once, and
    // a spurious wake-up goes back to waiting for the rest of the duration.
    stop_wake_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

// Needs a manager owned by a shared_ptr: for any other object weak_from_this is empty and the task
// would end without running its work.
void setting_mgmt::post(const std::string& name, std::function<void(setting_mgmt&)> work)
{
    if (!worker_ || stopping_) {
        SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::post", " no worker, drop task %s", name.c_str());
        return;
    }
    // The task holds only a weak reference. A strong one would make a cycle, with the manager
    // owning the worker, the worker its queue and the queue the manager, so queued tasks would
    // keep a released manager alive.
    worker_->post_task(name, [weak = weak_from_this(), work = std::move(work)] {
        auto self = weak.lock();
        // Repeats the test made when posting, because the manager may have been stopped or
        // destroyed while the task was queued. The strong reference taken here keeps it alive
        // until the work returns.
        if (!self || self->stopping_) {
            return true;
        }
        work(*self);
        return true;
    });
}

// The delay is spent on the worker itself, so it also holds back the tasks queued behind it: with
// two reports of 200 ms posted together, the second goes out no sooner than 400 ms after the
// posting.
void setting_mgmt::post_report(std::chrono::milliseconds delay, const std::string& serial, bool refresh)
{
    post(detail::kReportTask, [delay, serial, refresh](setting_mgmt& self) {
        if (delay.count() > 0) {
            self.wait(delay);
        }
        if (!self.stopping_) {
            self.report_setting_data(serial, refresh, false);
        }
    });
}

// The returned pointer keeps the configuration alive, but its contents are still guarded by
// config_mutex_, so a caller has to take that lock again to read or change them. It must not hold
// the lock when calling this, as the mutex is not recursive.
std::shared_ptr<config_data> setting_mgmt::find_config(const std::string& serial)
{
    std::lock_guard lock(config_mutex_);
    const auto found = configurations_.find(serial);
    return found == configurations_.end() ? nullptr : found->second;
}

apply_zrp_result setting_mgmt::write_setting(const std::string& serial, const std::string& key, int usage_id,
                                             const std::string& value, int auto_mode, const zrp_data& zrp)
{
    zrp_setting_writer write;
    {
        std::lock_guard lock(callbacks_mutex_);
        write = write_setting_cb_;
    }
    // Without a registered writer nothing is written and the result is -1. The call is made
    // outside callbacks_mutex_, so the writer may itself lead to set_callbacks without a deadlock.
    return write ? write(serial, key, usage_id, value, auto_mode, zrp) : -1;
}

// Device URLs --------------------------------------------------------------------------------------

bool setting_mgmt::set_device_url(const std::string& serial, const std::string& url)
{
    if (serial.empty()) {
        SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::set_device_url", "WARN empty serial, drop request");
        return false;
    }
    // An empty URL is accepted but does not erase the known one: after "S1" was stored with "u1",
    // a call with "S1" and "" returns true and get_device_url("S1") still gives "u1".
    if (!url.empty()) {
        std::lock_guard lock(url_mutex_);
        device_urls_[serial] = url;
    }
    return true;
}

// An empty result means the serial has no URL, since set_device_url stores no empty ones.
std::string setting_mgmt::get_device_url(const std::string& serial)
{
    std::lock_guard lock(url_mutex_);
    const auto found = device_urls_.find(serial);
    return found == device_urls_.end() ? std::string() : found->second;
}

std::string setting_mgmt::get_device_serial_by_url(const std::string& url)
{
    std::lock_guard lock(url_mutex_);
    // The map is keyed by serial, so this walks all entries and compares whole URLs. If "A1" and
    // "B2" share a URL, the answer is "A1", the first in the map's key order.
    for (const auto& [serial, stored] : device_urls_) {
        if (stored == url) {
            return serial;
        }
    }
    return {};
}

void setting_mgmt::on_config_changed(const std::string& url)
{
    SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::on_config_changed", "ENTER");
    const std::string serial = get_device_serial_by_url(url);
    // A URL that was never registered through set_device_url has no serial, and the change is
    // dropped. The lookup has released url_mutex_ by now, so the request is sent without it.
    if (!serial.empty()) {
        request_zr_config(serial, url);
    }
}

void setting_mgmt::request_zr_config(const std::string& serial, const std::string& url)
{
    headset_plugin::accessories_data_channel channel;
    // The callback captures its own reference to the device and not `this`, so it does not depend
    // on the manager's lifetime. device_ is never null, hence no test before sending.
    auto device = device_;
    channel.build_zr_config_request(url, "", "", serial, "",
                                    [device](const std::string& json) { device->send_json(json); });
}

// Process-wide instance and flat interface -----------------------------------------------------------

std::shared_ptr<setting_mgmt> current_setting_mgmt()
{
    std::lock_guard lock(instance_mutex);
    return instance;
}

void start_setting_mgmt(zrp_setting_writer write, batch_reset_callback batch_reset, zib_setting_writer zib_write)
{
    SETTINGS_LOG("plugin_setting_mgmt::start_setting_mgmt", "enter");
    std::shared_ptr<setting_mgmt> manager;
    {
        std::lock_guard lock(instance_mutex);
        // Creation happens under the lock, so two simultaneous starts share one manager. A start
        // while one exists keeps it, along with its environment, and only replaces the callbacks.
        // The environment's make_worker runs inside this lock too, so it must not call the free
        // functions that look up the manager: that would deadlock.
        if (!instance) {
            instance = std::make_shared<setting_mgmt>(current_environment());
        }
        manager = instance;
    }
    manager->set_callbacks(std::move(write), std::move(batch_reset), std::move(zib_write));
}

// The writer is not remembered when there is no manager, so this has to follow start_setting_mgmt,
// and again after a stop and a new start.
void set_apply_setting_callback(typed_setting_writer apply_value)
{
    if (auto manager = current_setting_mgmt()) {
        manager->set_apply_value_callback(std::move(apply_value));
    }
}

void stop_setting_mgmt()
{
    SETTINGS_LOG("plugin_setting_mgmt::stop_setting_mgmt", "enter");
    std::shared_ptr<setting_mgmt> manager;
    {
        std::lock_guard lock(instance_mutex);
        // Taken out under the lock, so new calls find no manager from here on and a second stop
        // has nothing to do.
        manager = std::move(instance);
        instance.reset();
    }
    if (manager) {
        // Runs without instance_mutex because it waits for a running task, and that task may call
        // a free function that needs the mutex. Holding it here would leave each waiting for the
        // other.
        manager->shut_down();
    }
}

void device_config_ready(const std::string& serial, const std::string& config)
{
    if (auto manager = manager_or_log("plugin_setting_mgmt::device_config_ready",
                                      "ERROR: setting mgmt not initialized, drop response")) {
        manager->config_ready(serial, config);
    }
}

void on_config_changed(const std::string& url)
{
    if (auto manager = manager_or_log("plugin_setting_mgmt::on_config_changed", kNotInitializedEvent)) {
        manager->on_config_changed(url);
    }
}

// Takes the device from the current environment and not from the manager, so it works before a
// start and after a stop. That device may be null, unlike the manager's own, and the request is
// then dropped.
void request_zr_config(const std::string& serial, const std::string& url)
{
    auto device = current_environment().device;
    headset_plugin::accessories_data_channel channel;
    channel.build_zr_config_request(url, "", "", serial, "", [device](const std::string& json) {
        if (device) {
            device->send_json(json);
        }
    });
}

void schema_file_ready(const std::string& product, const std::string& software_version, const std::string& serial,
                       const std::string& dock_serial, const std::string& connection_type,
                       const std::string& schema_version, const std::string& schema_storage,
                       const std::string& schema)
{
    SETTINGS_LOG("plugin_setting_mgmt::schema_file_ready", "enter, serial[%s]", serial.c_str());
    if (auto manager = current_setting_mgmt()) {
        manager->schema_ready(product, software_version, serial, dock_serial, connection_type, schema_version,
                              schema_storage, schema);
    }
}

void update_setting(const std::string& serial, bool final, const std::string& content)
{
    SETTINGS_LOG("plugin_setting_mgmt::update_setting", "enter");
    if (auto manager = current_setting_mgmt()) {
        // The manager takes the content before the final flag, the reverse of this function's
        // order.
        manager->update_setting(serial, content, final);
    }
}

void request_language_list(const std::string& serial, const json_sender& reply)
{
    SETTINGS_LOG("plugin_setting_mgmt::request_language_list", "enter");
    // Without a manager no reply is sent, so the requester must not count on one.
    if (auto manager = current_setting_mgmt()) {
        manager->request_language_list(serial, reply);
    }
}

void on_device_updated(const std::string& serial, const std::string& status, const std::string& connection_type)
{
    if (auto manager = manager_or_log("plugin_setting_mgmt::on_device_updated", kNotInitializedEvent)) {
        manager->on_device_updated(serial, status, connection_type);
    }
}

void reset_setting(const std::string& serial, const std::string& content, const reset_handler& handler)
{
    SETTINGS_LOG("plugin_setting_mgmt::reset_setting", "enter");
    // The handler is not called when there is no manager.
    if (auto manager = current_setting_mgmt()) {
        manager->restore_default(serial, content, handler);
    }
}

// The device layer calls this and the two functions below with its setting table locked.
// instance_mutex is taken inside that lock but released before the manager is entered, so code
// holding instance_mutex must never call into the device layer.
void setting_data_response(const std::string& serial, int usage_id)
{
    if (auto manager = current_setting_mgmt()) {
        manager->setting_data_response(serial, usage_id);
    }
}

void setting_read_requested(const std::string& serial, int usage_id)
{
    if (auto manager = current_setting_mgmt()) {
        manager->setting_read_requested(serial, usage_id);
    }
}

void setting_read_unreadable(const std::string& serial, int usage_id)
{
    if (auto manager = current_setting_mgmt()) {
        manager->setting_read_unreadable(serial, usage_id);
    }
}

// False means either an empty serial or no manager; the log tells the two apart.
bool set_device_url(const std::string& serial, const std::string& url)
{
    auto manager = manager_or_log("plugin_setting_mgmt::set_device_url", kNotInitializedEvent);
    return manager ? manager->set_device_url(serial, url) : false;
}

// An empty string stands for an unknown serial as well as for a missing manager.
std::string get_device_url(const std::string& serial)
{
    auto manager = manager_or_log("plugin_setting_mgmt::get_device_url", kNotInitializedEvent);
    return manager ? manager->get_device_url(serial) : std::string();
}

std::string get_device_serial_by_url(const std::string& url)
{
    auto manager = manager_or_log("plugin_setting_mgmt::get_device_serial_by_url", kNotInitializedEvent);
    return manager ? manager->get_device_serial_by_url(url) : std::string();
}

// The core's view -----------------------------------------------------------------------------------

void setting_mgmt_link::start_setting_mgmt(zrp_setting_writer zrp_writer, batch_reset_callback batch_reset,
                                           zib_setting_writer zib_writer)
{
    // Has to come before the start, which builds the manager from the environment in use. If a
    // manager already exists it keeps its old one, while the free request_zr_config uses the new
    // device at once.
    set_setting_environment(environment_);
    plugin_setting_mgmt::start_setting_mgmt(std::move(zrp_writer), std::move(batch_reset), std::move(zib_writer));
}

void setting_mgmt_link::register_typed_setting_writer(typed_setting_writer writer)
{
    set_apply_setting_callback(std::move(writer));
}

void setting_mgmt_link::stop_setting_mgmt()
{
    // The namespace qualifier is needed here and in the other forwarding methods: an unqualified
    // name would find the member itself, which hides the free function, and with matching
    // arguments would call itself without end.
    plugin_setting_mgmt::stop_setting_mgmt();
}

void setting_mgmt_link::update_setting(const std::string& serial, bool final, const std::string& content)
{
    plugin_setting_mgmt::update_setting(serial, final, content);
}

void setting_mgmt_link::reset_setting(const std::string& serial, const std::string& content,
                                      std::function<void(const std::string& serial)> handler)
{
    plugin_setting_mgmt::reset_setting(serial, content, handler);
}

void setting_mgmt_link::request_language_list(const std::string& serial, json_sender reply)
{
    plugin_setting_mgmt::request_language_list(serial, reply);
}

void setting_mgmt_link::schema_file_ready(const std::string& product, const std::string& software_version,
                                          const std::string& serial, const std::string& dock_serial,
                                          const std::string& connection_type, const std::string& schema_version,
                                          const std::string& schema_storage, const std::string& content)
{
    plugin_setting_mgmt::schema_file_ready(product, software_version, serial, dock_serial, connection_type,
                                           schema_version, schema_storage, content);
}

void setting_mgmt_link::device_config_ready(const std::string& serial, const std::string& content)
{
    plugin_setting_mgmt::device_config_ready(serial, content);
}

void setting_mgmt_link::on_config_changed(const std::string& device_url)
{
    plugin_setting_mgmt::on_config_changed(device_url);
}

bool setting_mgmt_link::set_device_url(const std::string& serial, const std::string& url)
{
    return plugin_setting_mgmt::set_device_url(serial, url);
}

std::string setting_mgmt_link::get_device_url(const std::string& serial)
{
    return plugin_setting_mgmt::get_device_url(serial);
}

std::string setting_mgmt_link::get_device_serial_by_url(const std::string& url)
{
    return plugin_setting_mgmt::get_device_serial_by_url(url);
}

void setting_mgmt_link::request_zr_config(const std::string& serial, const std::string& device_url)
{
    plugin_setting_mgmt::request_zr_config(serial, device_url);
}

void setting_mgmt_link::on_device_updated(const std::string& serial, const std::string& connection_status,
                                          const std::string& connection_type)
{
    plugin_setting_mgmt::on_device_updated(serial, connection_status, connection_type);
}

void setting_mgmt_link::setting_data_response(const std::string& serial, int usage_id)
{
    plugin_setting_mgmt::setting_data_response(serial, usage_id);
}

void setting_mgmt_link::setting_read_requested(const std::string& serial, int usage_id)
{
    plugin_setting_mgmt::setting_read_requested(serial, usage_id);
}

void setting_mgmt_link::setting_read_unreadable(const std::string& serial, int usage_id)
{
    plugin_setting_mgmt::setting_read_unreadable(serial, usage_id);
}

} // namespace plugin_setting_mgmt
