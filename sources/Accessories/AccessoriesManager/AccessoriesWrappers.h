#pragma once

// The two host objects that stand in for the loaded device plug-ins: each keeps the plug-in
// interfaces the loader registered and fans every host call out to them in order.

#include <plugin_control/plugin_interfaces.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace accessories {

// Lets forwards into the plug-in run until the plug-in is about to stop. After close() returns no
// forward is running and none starts, so the plug-in's interfaces (invalid once its stop function
// has run) are never touched again. A forward may re-enter (the plug-in answering on the calling
// thread), so this counts forwards in flight instead of holding a lock through them.
class ForwardGate {
public:
    // Runs `forward` unless the gate is closed; answers whether it ran.
    bool pass(const std::function<void()>& forward);
    // Closes the gate and waits for the forwards in flight. Must not be called from inside one.
    void close();
    bool closed() const;

private:
    mutable std::mutex mMutex;
    std::condition_variable mIdle;
    int mInFlight = 0;   // guarded by mMutex
    bool mClosed = false; // guarded by mMutex
};

// Writes one plug-in log line at the level its type selects: 0 Warn, 1 Info, 2 Debug, 3 Error;
// any other type writes nothing.
void writePluginLogLine(const std::string& text, int type);

// "<prefix>AirPods<rest>" and the like become "AirPods<rest>" (case-insensitive).
std::string normalizeHeadsetName(const std::string& name);

// It is no call controller itself: that face would never reach a plug-in, and its endCall,
// holdCall and resumeCall share their signatures with the forwarding ones.
class AccessoriesWrapper : public plugin_control::IPluginCallControlCallback,
                           public plugin_control::IPluginLogger,
                           public std::enable_shared_from_this<AccessoriesWrapper> {
public:
    ~AccessoriesWrapper() override;

    // Filled during the load run on the initialising thread only.
    void addPluginCallback(plugin_control::IPluginCallControlCallback* callback);
    void addStopPlugin(std::function<void()> stop);
    // Runs every stop function once, in order; later calls run nothing. Closes the gate first,
    // so no forward is inside the plug-in while it stops.
    void stopPlugins();
    void closeForwarding() { mGate.close(); }

    // IPluginCallControlCallback: logged, then forwarded to every plug-in.
    bool setAudioDevice(const std::string& device_id, const std::string& device_name,
                        const std::string& serial_number) override;
    bool reserved1() override { return false; }
    bool reserved2() override { return false; }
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
    void callStateSync(const std::string& device_id, const std::vector<plugin_control::ICallInfo>& calls,
                       int num_calls) override;
    void registerPluginControl(std::shared_ptr<plugin_control::IPluginCallController> controller) override;
    std::shared_ptr<plugin_control::IPluginCallController> getPluginControl() override;

    void log(const std::string& text, int type) override { writePluginLogLine(text, type); }

private:
    void forward(const std::string& line, const std::function<void(plugin_control::IPluginCallControlCallback&)>& call);
    void forwardCall(const char* name, const std::string& device_id, const std::string& cid,
                     void (plugin_control::IPluginCallControlCallback::*op)(const std::string&, const std::string&));

    std::weak_ptr<plugin_control::IPluginCallController> mPluginControl;
    // Borrowed from the plug-in; valid until its stop function has run.
    std::vector<plugin_control::IPluginCallControlCallback*> mPluginCallbacks;
    std::vector<std::function<void()>> mStopPluginVector;
    std::mutex mStopMutex;
    bool mStopped = false; // guarded by mStopMutex
    ForwardGate mGate;
};

class AccessoriesConfigWrapper : public plugin_control::IPluginConfigCallback,
                                 public plugin_control::IPluginLogger,
                                 public std::enable_shared_from_this<AccessoriesConfigWrapper> {
public:
    void addPluginCallback(plugin_control::IPluginConfigCallback* callback);
    // After this no call reaches a plug-in; waits for the calls in flight.
    void closeForwarding() { mGate.close(); }

    void set_registration(bool registered) override;
    bool setConfigSetting(const std::string&, int, int) override { return false; }
    int getConfigSetting(const std::string&, int) override { return -1; }
    bool getHeadsetVersion(const std::string&, std::string&) override { return false; }
    bool getHeadsetModel(const std::string&, std::string&) override { return false; }
    int upgradeFirmware(const std::string& device_id, const std::string& firmware_path,
                        const std::string& firmware_sha256) override;
    bool checkUpgradeVersion(const std::string& device_id, const std::string& model,
                             const std::string& ready_version, const std::string& firmware_path) override;
    void setDoNotDisturb(const std::string& device_id, int value) override;
    int resetDevice(const std::string&) override { return false; }
    bool isResettable(const std::string&) override { return false; }
    int requestHeadsetLog(const std::string&, const std::string&) override { return -1; }
    void uiToDeviceChannel(const std::string& json) override;
    void registerDeviceAvailabilityHook(plugin_control::DeviceAvailabilityHook hook) override;
    void setPluginConfig(const std::weak_ptr<plugin_control::IPluginConfig>& config) override;
    std::shared_ptr<plugin_control::IPluginConfig> getPluginConfig() override;
    void setUpgradeSource(int) override {}
    void rebootHeadset() override {}

    void log(const std::string& text, int type) override { writePluginLogLine(text, type); }

private:
    void forward(const std::string& line, const std::function<void(plugin_control::IPluginConfigCallback&)>& call);

    std::mutex mConfigMutex;
    std::weak_ptr<plugin_control::IPluginConfig> mPluginConfig; // guarded by mConfigMutex
    std::vector<plugin_control::IPluginConfigCallback*> mPluginCallbacks;
    ForwardGate mGate;
};

} // namespace accessories
