#pragma once

#include "Services/Network/Quorel/QuorelIpcRecords.h"
#include "Services/Network/QuorelConnection.h"
#include "Utilities/Handle.h"
#include "Utilities/TimerManager/TimerManager.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ICoreFramework;

namespace platform {
class IProcessMonitor;
class LaunchedProcess;
} // namespace platform

namespace network {

class ITaskManager;
class SerialTaskManager;

// The event-channel connection whose websocket runs in a child process ("PerivoxLauncher" in the
// application folder). It creates a command pipe and an event pipe under a fresh name, starts the
// child with that name, turns every call into a command record and every event record of the
// child into a callback. The child is watched by a process monitor when one can be set up, and
// always by the heartbeat it must send once per window.
//
// Always made shared; callable from any thread. Interface calls send on the caller's thread and
// wait while the command pipe is full, except Terminate, which takes the oldest slot instead, so a
// child that stopped reading never holds up terminate (nor the program's exit). The four state
// events (ConnectionLost, CertsRejected, Connected, ConnectFailed) reach the callback one at a time
// through a serial queue, in the order the child sent their records; EventArrived and ServerTime
// go to the task pool. The child is never killed: Terminate is its signal to exit.
class QuorelProcess : public IQuorelNetworkConnection, public std::enable_shared_from_this<QuorelProcess> {
public:
    struct Options {
        // The heartbeat windows with and without a process monitor.
        std::chrono::milliseconds monitoredWindow{200000};
        std::chrono::milliseconds unmonitoredWindow{10000};
        // Watches the child; the platform's monitor unless replaced. Null when it cannot watch.
        std::function<std::shared_ptr<platform::IProcessMonitor>(int32_t pid, std::function<void()> onExit)>
            monitorFactory;
    };

    // `name` is the manager's connection name; the child's instance name is `name` + "/Process".
    QuorelProcess(const std::string& name, dovra::handle<ICoreFramework> core,
                  std::shared_ptr<IQuorelNetworkConnectionCallback> callback);
    QuorelProcess(const std::string& name, dovra::handle<ICoreFramework> core,
                  std::shared_ptr<IQuorelNetworkConnectionCallback> callback, Options options);
    ~QuorelProcess() override;
    QuorelProcess(const QuorelProcess&) = delete;
    QuorelProcess& operator=(const QuorelProcess&) = delete;

    // 0 when the channel is open and the child started; 100 when the channel could not be opened;
    // 200 when the child could not be started (the channel is closed again).
    int32_t initialize() override;
    void connectToQuorel(const std::u16string& url, const dovra::encrypted_dovra_string& bearerToken,
                         const std::u16string& proxyAddress, const std::u16string& proxyUser,
                         const dovra::encrypted_dovra_string& proxyPassword, const std::u16string& userAgent,
                         bool itClientTracking, int64_t connectStartTime, bool timeoutServerPings) override;
    void pingQuorel() override;
    void pongQuorel() override;
    void disconnect() override;
    void terminate() override;
    void sendMessage(const std::u16string& message) override;

    // "<pid>_<n>" of the current channel; empty before initialize.
    std::string ipcId() const;
    // The child's pid, 0 when none runs.
    int32_t childPid() const;
    // The heartbeat window in use; 0 before the child started.
    std::chrono::milliseconds heartBeatWindow() const { return std::chrono::milliseconds(mHeartBeatWindowMs.load()); }

    // Runs one event packet as the event pipe's listener runs it (record or payload chunk).
    void handleEventPacket(const quorelipc::EventPacket& packet);

    // Fills `request` from the texts; a text too long for its field leaves the field empty and
    // logs a Warn line naming the field. The request is cleared first.
    static void fillConnectRequest(quorelipc::ConnectRequest& request, const std::string& url,
                                   const std::string& bearerToken, const std::string& proxyAddress,
                                   const std::string& proxyUser, const std::string& proxyPassword,
                                   const std::string& userAgent, bool itClientTracking, int64_t connectStartTime,
                                   bool timeoutServerPings);

private:
    using Fill = std::function<void(quorelipc::Command&)>;
    // A state event waiting for its payload, in arrival order.
    struct PendingState {
        uint64_t sequence;
        quorelipc::Event::Type type;
        std::optional<std::string> payload;
    };

    bool openChannels();
    bool launchProcess();
    void setupHeartBeatBasedChildProcessMonitoring(std::chrono::milliseconds window);
    void onHeartBeatTick();
    void onEventReceived(const std::string& packetId, const quorelipc::Event& event);
    void receiveStatePayload(const quorelipc::Event& event);
    void onStatePayload(uint64_t sequence, std::string text);
    void handleStatePayload(quorelipc::Event::Type type, const std::string& text);
    void sendCommand(const Fill& fill, bool isTerminate);
    void onProcessDied();
    void closeChannels();
    void closeHandles();
    void stopHeartBeatTimer();
    std::weak_ptr<QuorelProcess> weak() { return weak_from_this(); }

    const std::string mInstanceName;
    const dovra::handle<ICoreFramework> mCore;
    const std::shared_ptr<IQuorelNetworkConnectionCallback> mCallback;
    const Options mOptions;
    std::shared_ptr<ITaskManager> mTaskManager;
    std::shared_ptr<SerialTaskManager> mStateQueue;

    mutable std::mutex mHandlesMutex; // guards mProcess, mProcessMonitor and mIpcId; never held while they are released
    std::shared_ptr<platform::LaunchedProcess> mProcess;
    std::shared_ptr<platform::IProcessMonitor> mProcessMonitor;
    std::string mIpcId;

    quorelipc::Channel mChannel;

    std::mutex mTimerMutex; // guards mHeartBeatTimer
    TimerHandle mHeartBeatTimer;
    std::atomic<int64_t> mHeartBeatWindowMs{0};

    std::mutex mStateMutex; // guards the two below; taken on the listener thread
    uint64_t mNextStateSequence = 0;
    std::deque<PendingState> mPendingStates;

    std::atomic<bool> mDisconnecting{false};
    std::atomic<bool> mHeartBeatReceived{false};
    std::atomic<bool> mChannelsOpen{false};
    std::atomic<bool> mTerminated{false};
};

} // namespace network
