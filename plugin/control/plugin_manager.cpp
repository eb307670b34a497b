#include "control/plugin_manager.h"
#include "platform/kept.h"

#include "control/call_state.h"
#include "control/device_link.h"
#include "control/device_mgr.h"
#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "control/plugin_log.h"
#include "control/plugin_service_facade.h"
#include "control/zrp_value.h"
#include "device/telephony.h"
#include "device/plugin_threads.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <variant>

namespace plugin_control {

std::atomic<bool> multiple_upgrade_enabled{false};

namespace {

std::atomic<bool> plugin_stopping{false};

// Serialises create and stop against each other. Held while the manager is constructed, so it is
// never taken by anything the constructor or the stop steps call.
std::mutex lifecycle_mutex;

// Read by every report and log line on every plug-in thread while a stop may reset it.
std::mutex instance_mutex;
platform::kept<std::shared_ptr<PluginManager>> plugin_manager_instance_kept;
std::shared_ptr<PluginManager>& plugin_manager_instance = *plugin_manager_instance_kept; // guarded by instance_mutex

// The calling thread's innermost reporting_scope, when it is inside one. A plain pointer: the
// scope holds what it names, and a thread's end (or an exit() on it) has nothing to destroy here.
thread_local const reporting_scope* current_scope = nullptr;

plugin_setting_mgmt::apply_zrp_result writeZrpSetting(const std::string& serial, const std::string& /*key*/,
                                                      int usage_id, const std::string& value, int auto_mode,
                                                      const plugin_setting_mgmt::zrp_data& zrp)
{
    switch (zrp.dataType) {
    case 1:
    case 2: {
        // A text that is not a number would otherwise reach the device as 0.
        const std::optional<int> number = headset_plugin::parse_zrp_value(value, zrp.dataType);
        if (!number) {
            plugin_log("ZadudadOzezor: %s: usage_id %d, value is not a number, not applied\n",
                       "plugin_control::PluginManager::write_setting_cb", usage_id);
            return -1;
        }
        return apply_zrp_setting(serial, usage_id, zrp.targetId, *number, zrp.dataSize, auto_mode);
    }
    case 3:
        return apply_zrp_setting(serial, usage_id, zrp.targetId, value);
    default:
        return -1;
    }
}

plugin_setting_mgmt::apply_zrp_result writeZibSetting(const std::string& serial, const std::string& /*key*/,
                                                      int usage_id, const std::string& value,
                                                      const plugin_setting_mgmt::zrp_data& zrp)
{
    return apply_zib_setting(serial, usage_id, value, zrp.dataSize);
}

void writeTypedSetting(const std::string& serial, const std::string& key, int usage_id,
                       const plugin_setting_mgmt::typed_setting_value& value, const plugin_setting_mgmt::zrp_data& zrp)
{
    if (key == "Firmware.Channel") {
        // A channel that is not a text is as good as an empty one.
        const auto* channel = std::get_if<std::string>(&value);
        if (channel == nullptr || channel->empty()) {
            return;
        }
        if (auto channels = current_plugin_services().data_channel) {
            channels->build_channel(serial, *channel, [](const std::string& json) { headset_plugin::send_json(json); });
        }
    }
    switch (zrp.dataType) {
    case 1:
        if (const auto* number = std::get_if<int>(&value)) {
            apply_zrp_setting(serial, usage_id, zrp.targetId, *number, zrp.dataSize, 0);
        }
        return;
    case 2:
        if (const auto* flag = std::get_if<bool>(&value)) {
            apply_zrp_setting(serial, usage_id, zrp.targetId, *flag ? 1 : 0, zrp.dataSize, 0);
        }
        return;
    case 3:
        if (const auto* text = std::get_if<std::string>(&value)) {
            apply_zrp_setting(serial, usage_id, zrp.targetId, *text);
        }
        return;
    default:
        return;
    }
}

} // namespace

PluginManager::PluginManager(const std::weak_ptr<IPluginLogger>& logger)
    : logger_(logger)
{
    install_device_link();
    const plugin_services services = current_plugin_services();

    start_device_mgr(1);
    set_keys_from_inactive_devices(0);
    set_registration(true);
    headset_ccm_ = std::make_unique<headset_plugin::headset_ccm>();
    if (services.mgmt) {
        mgmt_ = services.mgmt->get_or_create_mgmt_mgr();
    }
    set_upgrade_control(1);
    set_app_host_mode(1);
    headset_plugin::register_key_callback(forwardKeyEvent);
    if (services.conditions) {
        services.conditions->start();
    }
    if (services.ui) {
        services.ui->start_ui_mgr();
    }
    if (services.make_refresh_timer) {
        refresh_timer_ = services.make_refresh_timer(kRefreshIntervalSeconds, kRefreshPeriodSeconds);
    }
    if (refresh_timer_) {
        // The stop sequence joins the tick thread before this object can go, so `this` outlives it.
        refresh_timer_->start([this](int slot) { onRefreshTick(slot); });
    }
    if (services.uvc) {
        services.uvc->start_uvc_mgr();
    }
    startSettingManager(services);

    // Not delivered: plugin_log finds the logger through the singleton, published after this returns.
    plugin_log("ZadudadOzezor: %s: Plugin control version ******%s******\n", "plugin_control::PluginManager::PluginManager",
               kPluginControlVersion);
}

PluginManager::~PluginManager() = default;

void PluginManager::startSettingManager(const plugin_services& services)
{
    if (!services.setting_mgmt) {
        return;
    }
    services.setting_mgmt->start_setting_mgmt(
        writeZrpSetting,
        [](const std::string& serial, const std::vector<std::pair<int, int>>& items) { batch_reset(serial, items); },
        writeZibSetting);
    services.setting_mgmt->register_typed_setting_writer(writeTypedSetting);
}

void PluginManager::stopPluginManager()
{
    std::lock_guard lifecycle(lifecycle_mutex);
    plugin_log("ZadudadOzezor: %s:\n", "plugin_control::PluginManager::stopPluginManager");
    plugin_stopping = true;

    auto instance = currentPluginManager();
    if (instance) {
        instance->stopRefreshTimer();
    }
    const plugin_services services = current_plugin_services();
    if (services.setting_mgmt) {
        services.setting_mgmt->stop_setting_mgmt();
    }
    if (services.uvc) {
        services.uvc->stop_uvc_mgr();
    }
    if (services.mgmt) {
        services.mgmt->stop_mgmt_mgr();
    }
    if (services.conditions) {
        services.conditions->stop();
    }
    if (services.ui) {
        services.ui->stop_ui_mgr();
    }
    stop_device_mgr();

    if (instance) {
        std::lock_guard lock(instance_mutex);
        plugin_manager_instance.reset();
    }
    // When nothing else holds the manager, its destructor runs here.
    instance.reset();
    // An object that ended on its own thread let that thread go: the host may unload the library
    // once this returns, so no thread of the plug-in may still be on its way out.
    headset_plugin::await_plugin_threads();
    headset_plugin::set_plugin_in_use(false);
}

std::shared_ptr<IPluginLogger> PluginManager::lockLogger() const
{
    return logger_.lock();
}

void PluginManager::onRefreshTick(int slot)
{
    // The device manager always counts 1,440 slots, whatever the timer was built with.
    tick_fired(slot, 1440);
    headset_plugin::tick_to_end(slot);
}

int PluginManager::currentSlot() const
{
    return refresh_timer_ ? refresh_timer_->current_slot() : kNoRefreshSlot;
}

void PluginManager::stopRefreshTimer()
{
    if (refresh_timer_) {
        refresh_timer_->stop();
    }
}

void PluginManager::setPullConfig(const std::string& serial, int config, int interval)
{
    set_pull_config(serial, config, interval, currentSlot(), kRefreshIntervalSeconds, kRefreshPeriodSeconds);
}

void PluginManager::registerPluginControl(std::shared_ptr<IPluginCallController> controller)
{
    std::shared_ptr<IPluginCallController> live;
    {
        std::lock_guard lock(host_mutex_);
        call_control_ = controller;
        live = call_control_.lock();
    }
    if (live) {
        live->onPluginRegistered("");
    }
    plugin_log("ZadudadOzezor: %s: Plugin control version ******%s******\n",
               "plugin_control::PluginManager::registerPluginControl", kPluginControlVersion);
}

std::shared_ptr<IPluginCallController> PluginManager::getPluginControl()
{
    std::lock_guard lock(host_mutex_);
    return call_control_.lock();
}

void PluginManager::setPluginConfig(const std::weak_ptr<IPluginConfig>& config)
{
    std::lock_guard lock(host_mutex_);
    config_ = config;
}

std::shared_ptr<IPluginConfig> PluginManager::getPluginConfig()
{
    std::lock_guard lock(host_mutex_);
    return config_.lock();
}

std::shared_ptr<PluginManager> getOrCreatePluginManager(const std::weak_ptr<IPluginLogger>& logger)
{
    std::lock_guard lifecycle(lifecycle_mutex);
    if (auto existing = currentPluginManager()) {
        return existing;
    }
    plugin_stopping = false;
    // From here on an exit() on any thread leaves every value of the plug-in to its threads.
    headset_plugin::set_plugin_in_use(true);
    std::shared_ptr<PluginManager> created;
    try {
        created = std::make_shared<PluginManager>(logger);
    } catch (...) {
        headset_plugin::set_plugin_in_use(false);
        throw;
    }
    {
        std::lock_guard lock(instance_mutex);
        plugin_manager_instance = created;
    }
    // Only now does the manager exist to be reported to; what the device manager did during the
    // construction found no one, as it would without this binding.
    if (auto devices = headset_plugin::current_device_mgr()) {
        devices->serve(created);
    }
    return created;
}

std::shared_ptr<PluginManager> currentPluginManager()
{
    std::lock_guard lock(instance_mutex);
    return plugin_manager_instance;
}

std::shared_ptr<PluginManager> reportingPluginManager()
{
    if (current_scope) {
        return current_scope->target();
    }
    return currentPluginManager();
}

reporting_scope::reporting_scope(std::weak_ptr<PluginManager> target)
    : target_(std::move(target)), enclosing_(current_scope)
{
    current_scope = this;
}

reporting_scope::~reporting_scope()
{
    current_scope = enclosing_;
}

bool isPluginStopping()
{
    return plugin_stopping;
}

std::shared_ptr<IPluginLogger> getPluginLogger()
{
    auto manager = currentPluginManager();
    return manager ? manager->lockLogger() : nullptr;
}

std::shared_ptr<IPluginCallControlCallback> createPluginControl(const std::weak_ptr<IPluginLogger>& logger)
{
    plugin_log("ZadudadOzezor: %s:\n", "plugin_control::createPluginControl");
    return getOrCreatePluginManager(logger);
}

std::shared_ptr<IPluginConfigCallback> createPluginConfig(const std::weak_ptr<IPluginLogger>& logger)
{
    plugin_log("ZadudadOzezor: %s:\n", "plugin_control::createPluginConfig");
    return getOrCreatePluginManager(logger);
}

void stopPluginControl()
{
    PluginManager::stopPluginManager();
}

int write_plugin_log(const char* format, va_list args)
{
    if (isPluginStopping()) {
        return 0;
    }
    auto logger = getPluginLogger();
    if (!logger) {
        return 0;
    }
    char buffer[kPluginLogBufferSize];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    logger->log(std::string(buffer), kPluginLogType);
    return 0;
}

} // namespace plugin_control

namespace headset_plugin {

int plugin_http_request(int /*request_type*/, std::int64_t /*context*/, const std::string& /*data*/, int /*sequence*/)
{
    plugin_log("ZadudadOzezor: %s:\n", "headset_plugin::plugin_http_request");
    return 0;
}

void get_zib_pair_info(const std::string& serial, int* pair_state, bool* connected, bool* connecting)
{
    ::get_zib_pair_info(serial, pair_state, connected, connecting);
}

void get_zib_connected(const std::string& serial, std::string& first, std::string& second)
{
    ::get_zib_connected(serial, first, second);
}

std::vector<std::string> get_zib_history(const std::string& serial)
{
    return ::get_zib_history(serial);
}

} // namespace headset_plugin
