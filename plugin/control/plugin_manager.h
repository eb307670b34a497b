#pragma once

#include "control/plugin_services.h"
#include "plugin_control/plugin_interfaces.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace headset_plugin {
class headset_ccm;
}

namespace plugin_control {

inline constexpr const char* kPluginControlVersion = "10.0.0.32";
inline constexpr int kRefreshIntervalSeconds = 10;
inline constexpr int kRefreshPeriodSeconds = 14400;
inline constexpr int kNoRefreshSlot = 65535;

// The plug-in's one manager: both host interfaces, the start and stop of every other part of the
// plug-in, and the route of every log line to the host. Always owned by a shared pointer.
class PluginManager final : public IPluginCallControlCallback,
                            public IPluginConfigCallback,
                            public std::enable_shared_from_this<PluginManager> {
public:
    // Starts the device manager, the management manager, the condition executor, the UI bridge,
    // the refresh timer, the UVC manager and the setting manager, in that order.
    explicit PluginManager(const std::weak_ptr<IPluginLogger>& logger);
    ~PluginManager() override;

    PluginManager(const PluginManager&) = delete;
    PluginManager& operator=(const PluginManager&) = delete;

    // Stops the timer, setting manager, UVC manager, management manager, condition executor,
    // UI bridge and device manager in that order, then drops the singleton. Runs without one too.
    static void stopPluginManager();

    // IPluginCallControlCallback
    bool setAudioDevice(const std::string& device_id, const std::string& device_name,
                        const std::string& serial_number) override;
    bool reserved1() override;
    bool reserved2() override;
    void mute(const std::string& device_id, const std::string& cid) override;
    void unmute(const std::string& device_id, const std::string& cid) override;
    void createCall(const std::string& device_id, const std::string& cid, int direction) override;
    void incomingCall(const std::string& device_id, const std::string& cid, int ringing) override;
    void ringbackCall(const std::string& device_id, const std::string& cid) override;
    void connectCall(const std::string& device_id, const std::string& cid) override;
    void holdCall(const std::string& device_id, const std::string& cid) override;
    void resumeCall(const std::string& device_id, const std::string& cid) override;
    void endCall(const std::string& device_id, const std::string& cid) override;
    void getHeadsetStat(const std::string& device_id, std::string& stat) override;
    void callStateSync(const std::string& device_id, const std::vector<ICallInfo>& calls, int num_calls) override;
    void registerPluginControl(std::shared_ptr<IPluginCallController> controller) override;
    std::shared_ptr<IPluginCallController> getPluginControl() override;

    // IPluginConfigCallback
    void set_registration(bool registered) override;
    bool setConfigSetting(const std::string& device_id, int type, int value) override;
    int getConfigSetting(const std::string& device_id, int usage_id) override;
    bool getHeadsetVersion(const std::string& device_id, std::string& version) override;
    bool getHeadsetModel(const std::string& device_id, std::string& model) override;
    int upgradeFirmware(const std::string& device_id, const std::string& firmware_path,
                        const std::string& firmware_sha256) override;
    bool checkUpgradeVersion(const std::string& device_id, const std::string& model, const std::string& ready_version,
                             const std::string& firmware_path) override;
    void setDoNotDisturb(const std::string& device_id, int value) override;
    int resetDevice(const std::string& serial) override;
    bool isResettable(const std::string& device_id) override;
    int requestHeadsetLog(const std::string& device_id, const std::string& log_path) override;
    void uiToDeviceChannel(const std::string& json) override;
    void registerDeviceAvailabilityHook(DeviceAvailabilityHook hook) override;
    void setPluginConfig(const std::weak_ptr<IPluginConfig>& config) override;
    std::shared_ptr<IPluginConfig> getPluginConfig() override;
    void setUpgradeSource(int source) override;
    void rebootHeadset() override;

    // The host's logger locked; empty when it is gone.
    std::shared_ptr<IPluginLogger> lockLogger() const;

    // The refresh timer's callback: one refresh slot has passed.
    void onRefreshTick(int slot);
    // The timer's current slot, kNoRefreshSlot when there is no timer.
    int currentSlot() const;
    void stopRefreshTimer();

    // Binds a configuration pull of a device to the refresh slots.
    void setPullConfig(const std::string& serial, int config, int interval);

    // Whether the host's device id names the active audio or video device: it contains the
    // active id (not the reverse). Logs its finding.
    bool is_active_device(const std::string& device_id);

    // Rebuilds the headset state from the host's calls and writes the LED byte to the active
    // headset.
    void updateHeadsetLedState();
    // The LEDs, then the do-not-disturb state the host last set, to the active headset.
    void synHeadsetState();
    // A filtered headset key (or feature code 16 join, 32 do-not-disturb change) of the device with
    // this serial becomes a request to the host's call controller. Runs on a HID reader thread.
    void handleKeyEvent(int keycode, const std::string& serial);

private:
    friend class host_command_dispatch;

    void startSettingManager(const plugin_services& services);
    // One call event of the host that changes a call's state: the call list, the call analytics,
    // then the LEDs when the host names the active device.
    void applyCallEvent(const char* operation, const std::string& device_id, const std::string& cid, int state);
    // A key's action to the host's call controller, when the host registered one.
    void requestCallAction(int action, const std::string& device_id, const std::string& cid);
    // The headset reported a do-not-disturb change: tell the host, unless it is the echo of its own.
    void reportDoNotDisturbChange(const std::string& serial);

    // Written on the host's thread while device threads lock them for reports.
    mutable std::mutex host_mutex_;
    std::weak_ptr<IPluginCallController> call_control_; // guarded by host_mutex_
    std::weak_ptr<IPluginConfig> config_;               // guarded by host_mutex_
    const std::weak_ptr<IPluginLogger> logger_;         // never replaced

    // Made by the constructor, destroyed with the manager; serialises its own state.
    std::unique_ptr<headset_plugin::headset_ccm> headset_ccm_;
    // Host threads may sync at once; only the first sync pushes the headset state.
    std::atomic<bool> call_state_synced_{false};
    std::shared_ptr<headset_plugin::mgmt_api> mgmt_;
    std::unique_ptr<tick_timer> refresh_timer_; // set by the constructor only
    std::atomic<bool> dnd_state_{false};
    std::atomic<bool> dnd_from_host_{false};
    // The host may send commands from several threads at once, and re-entrantly from inside a reply.
    std::mutex refresh_times_mutex_;
    std::map<std::string, std::int64_t> refresh_times_; // guarded by refresh_times_mutex_
};

// The singleton, made on first use with the logger of that call; later loggers are ignored.
std::shared_ptr<PluginManager> getOrCreatePluginManager(const std::weak_ptr<IPluginLogger>& logger);
// The singleton or nothing; never creates.
std::shared_ptr<PluginManager> currentPluginManager();

// The manager a report made on this thread goes to: inside a reporting_scope the manager that scope
// names (nothing once that manager is gone), elsewhere the singleton. Work a device manager runs
// reports through the plug-in manager it serves, so work left over from one plug-in generation can
// never reach the host of the next.
std::shared_ptr<PluginManager> reportingPluginManager();

// Binds the reports of the calling thread to one plug-in manager while it lives; scopes nest.
class reporting_scope {
public:
    explicit reporting_scope(std::weak_ptr<PluginManager> target);
    ~reporting_scope();

    reporting_scope(const reporting_scope&) = delete;
    reporting_scope& operator=(const reporting_scope&) = delete;

    // The manager this scope names; empty once it is gone.
    std::shared_ptr<PluginManager> target() const { return target_.lock(); }

private:
    std::weak_ptr<PluginManager> target_;
    const reporting_scope* enclosing_;
};
bool isPluginStopping();
// The singleton's logger locked; empty without a singleton or when the logger is gone.
std::shared_ptr<IPluginLogger> getPluginLogger();
// The device layer's key callback: hands the key to the singleton, when there is one. Returns 0.
int forwardKeyEvent(std::uint16_t keycode, const std::string& serial);

std::shared_ptr<IPluginCallControlCallback> createPluginControl(const std::weak_ptr<IPluginLogger>& logger);
std::shared_ptr<IPluginConfigCallback> createPluginConfig(const std::weak_ptr<IPluginLogger>& logger);
void stopPluginControl();

// Set once the host turns on multi-device upgrades; survives stops and new managers.
extern std::atomic<bool> multiple_upgrade_enabled;

} // namespace plugin_control

namespace headset_plugin {

// The hook the management manager calls to have an HTTP request sent; nothing leaves through it.
int plugin_http_request(int request_type, std::int64_t context, const std::string& data, int sequence);

// Adapter facts for the settings pages, answered by the device manager.
void get_zib_pair_info(const std::string& serial, int* pair_state, bool* connected, bool* connecting);
void get_zib_connected(const std::string& serial, std::string& first, std::string& second);
std::vector<std::string> get_zib_history(const std::string& serial);

} // namespace headset_plugin
