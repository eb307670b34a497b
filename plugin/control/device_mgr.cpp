#include "control/device_mgr.h"

#include "control/device_link.h"
#include "control/hotplug_thread.h"
#include "control/plugin_log.h"
#include "control/plugin_manager.h"
#include "device/base_device.h"
#include "device/device.h"
#include "platform/hotplug_monitor.h"
#include "device/plugin_threads.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace headset_plugin {

std::shared_ptr<device_mgr> device_mgr::create(const plugin_control::plugin_services& services)
{
    plugin_control::install_device_link();
    std::shared_ptr<mgmt_api> mgmt = services.mgmt ? services.mgmt->get_or_create_mgmt_mgr() : nullptr;
    std::unique_ptr<named_task_worker> worker = services.make_worker ? services.make_worker() : nullptr;
    auto* mgr = new device_mgr(std::move(mgmt), std::move(worker), services.make_hotplug_monitor,
                               services.enumerate_devices);
    auto gone = std::make_shared<std::promise<void>>();
    mgr->destroyed_ = gone->get_future().share();
    std::shared_ptr<device_mgr> made(mgr, [gone](device_mgr* doomed) { destroy(doomed, gone); });
    mgr->delayed_reports_.bind_reports(made->report_binder());
    return made;
}

device_mgr::device_mgr(std::shared_ptr<mgmt_api> mgmt, std::unique_ptr<named_task_worker> worker,
                       monitor_factory make_monitor, enumerate_function enumerate)
    : mgmt_mgr_(std::move(mgmt))
    , worker_(std::move(worker))
    , make_monitor_(std::move(make_monitor))
    , enumerate_(std::move(enumerate))
{
}

device_mgr::~device_mgr()
{
    halt();
}

void device_mgr::destroy(device_mgr* mgr, const std::shared_ptr<std::promise<void>>& gone)
{
    if (!mgr->runs_on_own_thread()) {
        delete mgr;
        gone->set_value();
        return;
    }
    // A task on the worker held the last reference. Destroying the worker joins its thread, which
    // is this one; the worker loop ends by itself once the task returns. A stop from outside never
    // gets here: it joins the worker before it lets the manager go. The plug-in's stop waits for
    // the thread that finishes the destruction. Without one, leaking beats waiting on ourselves
    // forever.
    end_on_another_thread([mgr, gone] {
        delete mgr;
        gone->set_value();
    });
}

void device_mgr::serve(std::weak_ptr<plugin_control::PluginManager> host)
{
    std::lock_guard lock(host_mutex_);
    host_ = std::move(host);
}

std::weak_ptr<plugin_control::PluginManager> device_mgr::host() const
{
    std::lock_guard lock(host_mutex_);
    return host_;
}

void device_mgr::halt()
{
    if (worker_) {
        worker_->stop();
    }
    end_self_reset_checks();
    delayed_reports_.stop();
}

bool device_mgr::runs_on_own_thread() const
{
    return worker_ && worker_->runs_on_current_thread();
}

std::shared_ptr<mgmt_api> device_mgr::get_mgmt_mgr() const
{
    std::lock_guard lock(mgmt_mutex_);
    return mgmt_mgr_;
}

void device_mgr::device_mgr_start()
{
    plugin_log("ZadudadOzezor: %s: start varen headset plugin. \n", "headset_plugin::device_mgr::device_mgr_start");
    start_hotplug_thread(make_monitor_);
    plugin_log("ZadudadOzezor: %s: hid_tracking_func is working.\n", "headset_plugin::device_mgr::device_mgr_start");
}

void device_mgr::device_mgr_stop()
{
    plugin_log("ZadudadOzezor: %s: stop to varen headset plugin. \n", "headset_plugin::device_mgr::device_mgr_stop");
    {
        std::lock_guard lock(mgmt_mutex_);
        mgmt_mgr_.reset();
    }
    // Work that would report to a host that is going away: queued tasks are dropped, a running one
    // and the self-reset checks still waiting are waited for.
    halt();
    stop_tracking_thread();
    // After the devices: a reader can no longer start a family thread while they are joined.
    stop_family_work();
    plugin_log("ZadudadOzezor: %s: completed.\n", "headset_plugin::device_mgr::device_mgr_stop");
}

void device_mgr::stop_tracking_thread()
{
    constexpr const char* kName = "headset_plugin::device_mgr::stop_tracking_thread";
    plugin_log("ZadudadOzezor: %s: try to stop run loop of hid_tracking_func. \n", kName);
    // Walked outside device_mutex_: stopping a device joins its readers, and a reader may be
    // waiting for that lock (a key it read asks which device is active). Nothing files or removes a
    // device any more: the hot-plug thread and the worker have ended.
    std::map<std::string, std::shared_ptr<device>> devices;
    {
        std::lock_guard lock(device_mutex_);
        devices = varen_devices_;
    }
    for (const auto& [serial, tracked] : devices) {
        auto protocol = tracked->get_base_device();
        if (protocol) {
            protocol->varen_app_send_keepalive_ack(0);
        }
        tracked->stop_device_thread();
        if (protocol) {
            protocol->stop_status_thread();
        }
        tracked->join_readers();
    }
    plugin_log("ZadudadOzezor: %s: done \n", kName);
}

family_work::report_binder device_mgr::report_binder()
{
    std::weak_ptr<device_mgr> self = weak_from_this();
    return [self](const std::function<void()>& work) {
        std::weak_ptr<plugin_control::PluginManager> target;
        if (auto mgr = self.lock()) {
            target = mgr->host();
        }
        // Bound even when the manager is gone: the work then reports to no one.
        plugin_control::reporting_scope reports(target);
        work();
    };
}

void device_mgr::report_later(std::chrono::milliseconds delay, std::function<void()> report)
{
    delayed_reports_.start([this, delay, report = std::move(report)] {
        if (delayed_reports_.pause(delay) && report) {
            report();
        }
    });
}

void device_mgr::adopt_family(const std::shared_ptr<base_device>& family)
{
    if (!family) {
        return;
    }
    family->bind_reports(report_binder());
    std::lock_guard lock(families_mutex_);
    families_.erase(std::remove_if(families_.begin(), families_.end(),
                                   [](const std::weak_ptr<base_device>& each) { return each.expired(); }),
                    families_.end());
    families_.push_back(family);
}

void device_mgr::stop_family_work()
{
    std::vector<std::weak_ptr<base_device>> families;
    {
        std::lock_guard lock(families_mutex_);
        families = families_;
    }
    for (const auto& weak : families) {
        if (auto family = weak.lock()) {
            family->stop_family_work();
        }
    }
}

void device_mgr::run_enumeration()
{
    if (enumerate_) {
        plugin_control::reporting_scope reports(host());
        enumerate_(*this);
    }
}

bool device_mgr::is_device_in_call(const std::string& serial)
{
    std::shared_ptr<base_device> protocol;
    {
        std::lock_guard lock(device_mutex_);
        auto found = varen_devices_.find(serial);
        if (found == varen_devices_.end()) {
            return false;
        }
        protocol = found->second->get_base_device();
    }
    if (!protocol) {
        return false;
    }
    const bool idle = protocol->is_call_idle();
    plugin_log("ZadudadOzezor: %s: check call_idle for %s returns %d\n", "headset_plugin::device_mgr::is_device_in_call",
               serial.c_str(), idle ? 1 : 0);
    return !idle;
}

std::uint32_t device_mgr::get_app_id()
{
    std::uint32_t expected = 0;
    app_id_.compare_exchange_strong(expected, static_cast<std::uint32_t>(::getpid()));
    const std::uint32_t id = app_id_;
    plugin_log("ZadudadOzezor: %s: app id is %#x\n", "headset_plugin::device_mgr::get_app_id", id);
    return id;
}

void device_mgr::post_device_task(const std::string& name, std::function<bool()> task)
{
    if (!worker_) {
        return;
    }
    // The worker is stopped before the manager goes, so no task outlives it.
    worker_->post_task(name, [this, task = std::move(task)] {
        plugin_control::reporting_scope reports(host());
        return task ? task() : true;
    });
}

void device_mgr::set_call_end_callback(std::function<void(const char*, int)> callback)
{
    std::lock_guard lock(call_end_mutex_);
    call_end_callback_ = std::move(callback);
}

void device_mgr::clear_call_end_callback()
{
    std::lock_guard lock(call_end_mutex_);
    call_end_callback_ = nullptr;
}

} // namespace headset_plugin
