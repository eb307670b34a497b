/*
 * Passes host calls on to the loaded plug-ins. A host method builds a log line and hands it with a
 * lambda to forward, which logs the line and runs the lambda on the registered interfaces in
 * registration order, inside the object's ForwardGate. Plug-in results are dropped, except the
 * text getHeadsetStat fetches. Interfaces and stop functions must be added before calls arrive,
 * because the lists are read without a lock. At shut-down the gate closes first, then the stop
 * functions run.
 */
#include "Accessories/AccessoriesManager/AccessoriesWrappers.h"

#include "Utilities/RootLogger.h"

#include <regex>

namespace accessories {

bool ForwardGate::pass(const std::function<void()>& forward)
{
    {
        // The closed check and the increment share one lock, so close() either counts this forward
        // and waits for it, or this forward sees mClosed and is refused.
        std::lock_guard lock(mMutex);
        if (mClosed) {
            return false;
        }
        ++mInFlight;
    }
    // The destructor undoes the increment even when forward() throws; otherwise close() would wait
    // forever. With a nested forward the count goes 1, 2, 1, 0, and only the last step wakes
    // close().
    struct Leave {
        ForwardGate& gate;
        ~Leave()
        {
            std::lock_guard lock(gate.mMutex);
            if (--gate.mInFlight == 0) {
                gate.mIdle.notify_all();
            }
        }
    } leave{*this};
    forward();
    return true;
}

void ForwardGate::close()
{
    std::unique_lock lock(mMutex);
    // Set before the wait so that no new forward can keep the count above zero. The wait releases
    // mMutex, which lets running forwards leave. A forward that re-enters after this point is
    // refused, while the outer one still finishes.
    mClosed = true;
    mIdle.wait(lock, [this] { return mInFlight == 0; });
}

bool ForwardGate::closed() const
{
    std::lock_guard lock(mMutex);
    return mClosed;
}

void writePluginLogLine(const std::string& text, int type)
{
    switch (type) {
    case 0: DOVRA_LOG_WARN(text); break;
    case 1: DOVRA_LOG_INFO(text); break;
    case 2: DOVRA_LOG_DEBUG(text); break;
    case 3: DOVRA_LOG_ERROR(text); break;
    default: break;
    }
}

std::string normalizeHeadsetName(const std::string& name)
{
    // Built once, on first use. The greedy ".*" swallows everything up to the last occurrence of
    // the word, in any letter case, and the replacement fixes the spelling: "Ann's airpods Pro"
    // becomes "AirPods Pro". Text after the word stays, and a name with none of the words comes
    // back unchanged.
    static const std::pair<std::regex, const char*> kWords[] = {
        {std::regex(".*AirPods", std::regex::ECMAScript | std::regex::icase), "AirPods"},
        {std::regex(".*iPhone", std::regex::ECMAScript | std::regex::icase), "iPhone"},
        {std::regex(".*Beats", std::regex::ECMAScript | std::regex::icase), "Beats"},
    };
    std::string text = name;
    for (const auto& [pattern, word] : kWords) {
        text = std::regex_replace(text, pattern, word);
    }
    return text;
}

namespace {

std::string deviceCallLine(const std::string& device_id, const std::string& cid)
{
    return "device_id: [" + device_id + "], cid: [" + cid + "]";
}

} // namespace

AccessoriesWrapper::~AccessoriesWrapper()
{
    DOVRA_LOG_DEBUG("");
}

void AccessoriesWrapper::addPluginCallback(plugin_control::IPluginCallControlCallback* callback)
{
    mPluginCallbacks.push_back(callback);
}

void AccessoriesWrapper::addStopPlugin(std::function<void()> stop)
{
    mStopPluginVector.push_back(std::move(stop));
}

void AccessoriesWrapper::stopPlugins()
{
    // Closed before mStopMutex is taken, and on every call, so even a repeated call returns only
    // when no forward is running.
    mGate.close();
    std::lock_guard lock(mStopMutex);
    DOVRA_LOG_INFO("mStopPluginVector size=[" + std::to_string(mStopPluginVector.size()) + "]");
    if (mStopped) {
        return;
    }
    // Marked before the loop, so a stop function that throws does not cause a second run later. A
    // concurrent caller waits on mStopMutex until the loop is over, then returns.
    mStopped = true;
    for (const auto& stop : mStopPluginVector) {
        DOVRA_LOG_INFO("stop plugin");
        stop();
    }
}

void AccessoriesWrapper::forward(const std::string& line,
                                 const std::function<void(plugin_control::IPluginCallControlCallback&)>& call)
{
    // Logged before the gate is asked, so the line also appears for a call that the closed gate
    // drops.
    DOVRA_LOG_INFO(line);
    mGate.pass([&] {
        for (auto* callback : mPluginCallbacks) {
            call(*callback);
        }
    });
}

void AccessoriesWrapper::forwardCall(
    const char*, const std::string& device_id, const std::string& cid,
    void (plugin_control::IPluginCallControlCallback::*op)(const std::string&, const std::string&))
{
    // Calling through the interface's member pointer dispatches virtually, so each plug-in runs
    // its own override of op.
    forward(deviceCallLine(device_id, cid), [&](auto& callback) { (callback.*op)(device_id, cid); });
}

bool AccessoriesWrapper::setAudioDevice(const std::string& device_id, const std::string& device_name,
                                        const std::string& serial_number)
{
    // Both the log and the plug-ins get the shortened name, not the one the caller passed.
    const auto name = normalizeHeadsetName(device_name);
    forward("device_id: [" + device_id + "], device_name: [" + name + "], serial_number: [" + serial_number + "]",
            [&](auto& callback) { callback.setAudioDevice(device_id, name, serial_number); });
    return true;
}

void AccessoriesWrapper::mute(const std::string& device_id, const std::string& cid)
{
    forwardCall("mute", device_id, cid, &plugin_control::IPluginCallControlCallback::mute);
}

void AccessoriesWrapper::unmute(const std::string& device_id, const std::string& cid)
{
    forwardCall("unmute", device_id, cid, &plugin_control::IPluginCallControlCallback::unmute);
}

void AccessoriesWrapper::createCall(const std::string& device_id, const std::string& cid, int direction)
{
    forward(deviceCallLine(device_id, cid) + ", direction: [" + std::to_string(direction) + "]",
            [&](auto& callback) { callback.createCall(device_id, cid, direction); });
}

void AccessoriesWrapper::incomingCall(const std::string& device_id, const std::string& cid, int ringing)
{
    // The log reduces ringing to true or false, whereas the plug-ins receive the original integer.
    forward(deviceCallLine(device_id, cid) + ", ringing: [" + (ringing ? "true" : "false") + "]",
            [&](auto& callback) { callback.incomingCall(device_id, cid, ringing); });
}

void AccessoriesWrapper::ringbackCall(const std::string& device_id, const std::string& cid)
{
    forwardCall("ringbackCall", device_id, cid, &plugin_control::IPluginCallControlCallback::ringbackCall);
}

void AccessoriesWrapper::connectCall(const std::string& device_id, const std::string& cid)
{
    forwardCall("connectCall", device_id, cid, &plugin_control::IPluginCallControlCallback::connectCall);
}

void AccessoriesWrapper::holdCall(const std::string& device_id, const std::string& cid)
{
    forwardCall("holdCall", device_id, cid, &plugin_control::IPluginCallControlCallback::holdCall);
}

void AccessoriesWrapper::resumeCall(const std::string& device_id, const std::string& cid)
{
    forwardCall("resumeCall", device_id, cid, &plugin_control::IPluginCallControlCallback::resumeCall);
}

void AccessoriesWrapper::endCall(const std::string& device_id, const std::string& cid)
{
    forwardCall("endCall", device_id, cid, &plugin_control::IPluginCallControlCallback::endCall);
}

void AccessoriesWrapper::getHeadsetStat(const std::string& device_id, std::string& stat)
{
    DOVRA_LOG_INFO("device_id: [" + device_id + "]");
    bool found = false;
    // Uses the gate directly because forward() cannot stop early: the first plug-in that leaves
    // stat non-empty wins and later ones are not asked. The return leaves only the lambda.
    mGate.pass([&] {
        for (auto* callback : mPluginCallbacks) {
            callback->getHeadsetStat(device_id, stat);
            if (!stat.empty()) {
                DOVRA_LOG_INFO("device_id: [" + device_id + "], statstr: [" + stat + "]");
                found = true;
                return;
            }
        }
    });
    // Reached with no plug-ins, with no answer from them, or with a closed gate. The caller then
    // gets the marker text instead of an empty string.
    if (!found) {
        stat = "<NONE>";
        DOVRA_LOG_ERROR("device_id: [" + device_id + "] not found headset stat");
    }
}

void AccessoriesWrapper::callStateSync(const std::string& device_id,
                                       const std::vector<plugin_control::ICallInfo>& calls, int num_calls)
{
    forward("device_id: [" + device_id + "], num_calls: [" + std::to_string(num_calls) + "]",
            [&](auto& callback) { callback.callStateSync(device_id, calls, num_calls); });
}

void AccessoriesWrapper::registerPluginControl(std::shared_ptr<plugin_control::IPluginCallController> controller)
{
    // Held weakly, so registering does not keep the controller alive; once its owners release it,
    // getPluginControl() answers null.
    mPluginControl = controller;
}

std::shared_ptr<plugin_control::IPluginCallController> AccessoriesWrapper::getPluginControl()
{
    return mPluginControl.lock();
}

void AccessoriesConfigWrapper::addPluginCallback(plugin_control::IPluginConfigCallback* callback)
{
    mPluginCallbacks.push_back(callback);
}

void AccessoriesConfigWrapper::forward(const std::string& line,
                                       const std::function<void(plugin_control::IPluginConfigCallback&)>& call)
{
    DOVRA_LOG_INFO(line);
    // This object has a gate of its own, so closing the call-control one does not stop
    // configuration calls; closeForwarding() must be called here too.
    mGate.pass([&] {
        for (auto* callback : mPluginCallbacks) {
            call(*callback);
        }
    });
}

void AccessoriesConfigWrapper::set_registration(bool registered)
{
    forward(std::string("reg: [") + (registered ? "true" : "false") + "]",
            [&](auto& callback) { callback.set_registration(registered); });
}

int AccessoriesConfigWrapper::upgradeFirmware(const std::string& device_id, const std::string& firmware_path,
                                              const std::string& firmware_sha256)
{
    // The checksum goes to the plug-ins but not into the log. The 0 returned below says nothing
    // about their results or whether the gate let the call through.
    forward("device_id: [" + device_id + "], firmware_path: [" + firmware_path + "]",
            [&](auto& callback) { callback.upgradeFirmware(device_id, firmware_path, firmware_sha256); });
    return 0;
}

bool AccessoriesConfigWrapper::checkUpgradeVersion(const std::string& device_id, const std::string& model,
                                                   const std::string& ready_version,
                                                   const std::string& firmware_path)
{
    forward("device_id: [" + device_id + "], model: [" + model + "], readyVersion: [" + ready_version +
                "], firmwarePath: [" + firmware_path + "]",
            [&](auto& callback) { callback.checkUpgradeVersion(device_id, model, ready_version, firmware_path); });
    return true;
}

void AccessoriesConfigWrapper::setDoNotDisturb(const std::string& device_id, int value)
{
    forward("device_id: [" + device_id + "], doNotDisturb: [" + std::to_string(value) + "]",
            [&](auto& callback) { callback.setDoNotDisturb(device_id, value); });
}

void AccessoriesConfigWrapper::uiToDeviceChannel(const std::string& json)
{
    // The log line is fixed text, so the payload itself is not logged.
    forward("send json_payload to plugin", [&](auto& callback) { callback.uiToDeviceChannel(json); });
}

void AccessoriesConfigWrapper::registerDeviceAvailabilityHook(plugin_control::DeviceAvailabilityHook hook)
{
    forward("register availability hook for vendor & product",
            [&](auto& callback) { callback.registerDeviceAvailabilityHook(hook); });
}

void AccessoriesConfigWrapper::setPluginConfig(const std::weak_ptr<plugin_control::IPluginConfig>& config)
{
    // Replacing a weak_ptr while another thread locks it is a data race, so the setter and getter
    // share this mutex.
    std::lock_guard lock(mConfigMutex);
    mPluginConfig = config;
}

std::shared_ptr<plugin_control::IPluginConfig> AccessoriesConfigWrapper::getPluginConfig()
{
    std::lock_guard lock(mConfigMutex);
    // Null once the configuration object is gone; otherwise the returned pointer keeps it alive
    // while the caller uses it.
    return mPluginConfig.lock();
}

} // namespace accessories
