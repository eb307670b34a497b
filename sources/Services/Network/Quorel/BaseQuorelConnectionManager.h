#pragma once

#include "Services/Network/NetworkEventArgs.h"
#include "Services/Network/PhasedTimerCalculator.h"
#include "Services/Network/QuorelConnection.h"
#include "Utilities/ConditionWait.h"
#include "Utilities/Guid.h"
#include "Utilities/Handle.h"
#include "Utilities/Overrideable.h"
#include "Utilities/TimerManager/TimerManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class ICoreFramework;

namespace pplx {
class scheduler_interface;
}

namespace network {

class ITaskManager;
class ProxyManager;
class QuorelNetworkConnectionCallbackProxy;
class RestrictedNetworkSupervisor;
class SerialTaskManager;

// Where connections come from when the client object supplies none: one made in this process
// (name, callbacks) and one run by a child process (name, core, callbacks). The in-process one
// makes a QuorelNetworkConnection; the child-process one makes a QuorelProcess.
extern dovra::overrideable<std::shared_ptr<IQuorelNetworkConnection>(
    const std::string&, const std::shared_ptr<IQuorelNetworkConnectionCallback>&)>
    makeInProcessQuorelConnection;
extern dovra::overrideable<std::shared_ptr<IQuorelNetworkConnection>(
    const std::string&, dovra::handle<ICoreFramework>, const std::shared_ptr<IQuorelNetworkConnectionCallback>&)>
    makeChildProcessQuorelConnection;
// Makes each manager's restricted-network supervisor from the manager's core.
extern dovra::overrideable<std::shared_ptr<RestrictedNetworkSupervisor>(dovra::handle<ICoreFramework>)>
    makeRestrictedNetworkSupervisor;

// Keeps one logical connection to the cloud event service alive: counts the references callers
// obtain and release, connects once obtained (refreshing the token or registering the device
// first when needed), hands connection events to the hub in the order produced through a serial
// queue and incoming events through the task pool, and reconnects after a loss on phased,
// jittered delays. One connection object at a time; its callbacks come through a proxy that the
// manager detaches when it drops the connection.
//
// It also checks an idle connection about once a minute (and notices a stuck one), follows the
// network and power events it is given, holds back suspension until the connection is down, and
// takes part in sign-out and shutdown.
//
// Abstract: the hooks are the main manager's. Always made shared. Callable from any thread;
// mDataAccessMutex serialises state changes, connection creation and the connection callbacks,
// and is never held while a hub function runs. After shutdown returns no code of the manager runs:
// its tasks, timers and completions enter through mActivity, which shutdown closes and drains.
class BaseQuorelConnectionManager : public IQuorelConnectionManager,
                                    public IQuorelNetworkConnectionCallback,
                                    public std::enable_shared_from_this<BaseQuorelConnectionManager> {
public:
    enum QuorelState : int32_t { Disconnected = 0, Connecting = 1, Connected = 2 };
    // "Disconnected,", "Connecting,", "Connected", else "".
    static std::string stateText(int32_t state);

    // `scheduler` runs the manager's tasks; the task pool when empty.
    BaseQuorelConnectionManager(std::string name, dovra::handle<ICoreFramework> core,
                                std::weak_ptr<IQuorelNetwork> network,
                                std::shared_ptr<IAuthenticationManager> authenticationManager,
                                std::shared_ptr<ProxyManager> proxyManager,
                                std::shared_ptr<IMicroServices> microServices,
                                QuorelConnectionEventFunction connectionEventFunction,
                                QuorelEventArrivedFunction eventArrivedFunction, std::u16string url,
                                std::vector<int32_t> phases,
                                std::shared_ptr<pplx::scheduler_interface> scheduler = nullptr);
    ~BaseQuorelConnectionManager() override;
    BaseQuorelConnectionManager(const BaseQuorelConnectionManager&) = delete;
    BaseQuorelConnectionManager& operator=(const BaseQuorelConnectionManager&) = delete;

    void initialQuorelConnect() override;
    void obtainQuorelConnection(const std::string& label, bool forceConnection, bool userAction) override;
    void releaseQuorelConnection(const std::string& label, bool userAction) override;
    int getReconnectPhase() override;
    bool wasDisconnectedAt(int64_t timeMs) override;
    int64_t getConnectedSince() override;
    // The toggle "desktop-in-process-quorel-ga": unset, "1" or "true" in any case answer true;
    // anything else, and no core or feature settings, false. Read afresh at every call.
    bool useInProcessConnection() override;
    dovra::guid getId() const override;
    // The subclass's base URL with "clientTimestamp" (wall-clock ms) and
    // "quorelRegistrationStatus=true"; empty when the base is.
    std::u16string getConnectionUrl() override;
    std::shared_ptr<RestrictedNetworkSupervisor> getRestrictedNetworkSupervisor() override;
    std::u16string getUrl() const override;

    // Stops the serial queue (waiting for a running piece) and the task manager, then signs out;
    // terminates and suspension functions run on the calling thread from then on.
    void shutdown(int64_t timeoutMs) override;
    void onNetworkEvent(NetworkEventArgs event) override;
    // 1 (resumed from sleep) reconnects afresh; other events are ignored.
    void onPowerEvent(int event) override;
    // Closes the connection, waiting up to `timeoutMs` for its loss when it is up, and disconnects.
    // From now on a loss is neither reported nor followed by a reconnection. Blocks: never call it
    // on the thread that delivers the connection's callbacks.
    void signOut(int64_t timeoutMs) override;
    // Dropped without a connection.
    void sendMessage(const std::u16string& message) override;
    // True while Disconnected (`onSafeToSuspend` is dropped); otherwise keeps the function for the
    // next change to Disconnected and answers false.
    bool prepareForSuspension(std::function<void(bool)> onSafeToSuspend) override;

    // The connection's callbacks: dispatched to the task pool while useInProcessConnection()
    // answers true, else handled on the calling thread.
    void onQuorelConnectionLost(const QuorelDisconnectReason& reason) override;
    void onQuorelConnected(const QuorelConnected& details) override;
    void onFailedToCreateConnection(const QuorelResponse& response) override;
    void onQuorelEventArrived(const std::shared_ptr<QuorelMessage>& message) override;
    // Nothing here, on the calling thread; the main manager passes it to its time synchroniser.
    void onServerTime(const std::string& serverTime) override;

    // Skipped while connect() runs; otherwise disconnects and makes a connect attempt.
    void forceConnect(bool resetReconnectionPhase);
    // Cancels both timers, drops the connection and fires Disconnected; ignored while connect()
    // runs and before the first obtain.
    void disconnectQuorel(bool resetReconnectionPhase);

    int32_t state() const { return mState; }
    int32_t refCount() const { return mRefCount; }
    const std::string& label() const { return mLabel; }

protected:
    // The main manager's hooks.
    virtual void registerAndContinue(std::function<void()> onRegistered) = 0;
    virtual void reconnectWebSocket() = 0;
    virtual bool isRestOnlyMode() = 0;
    virtual bool canDisconnectWhenUnused() = 0;
    virtual std::u16string getConnectionBaseUrl() = 0;
    virtual void onConnectionLostHook(const QuorelDisconnectReason& reason) = 0;
    virtual void adjustFailureReason(QuorelDisconnectReason& reason, const QuorelResponse& response) = 0;
    virtual void onConnectionObjectCreated(std::shared_ptr<IQuorelNetworkConnection> connection) = 0;
    virtual bool reRegisterIfRequired(std::function<void()> onRegistered) = 0;
    virtual void onDisconnectFlagsHook(NetworkEventArgs& flags, const QuorelDisconnectReason& reason) = 0;
    virtual void onConnectedHook() = 0;
    virtual void onConnectedDetails(const QuorelConnected& details) = 0;

    void fireQuorelConnectionEvent(const QuorelConnectionEvent& event, const NetworkEventArgs& flags);
    void fireQuorelEventArrived(const std::shared_ptr<QuorelEvent>& event);
    virtual std::shared_ptr<IQuorelNetworkConnection> createConnection(
        std::shared_ptr<IQuorelNetworkConnectionCallback> callbacks);
    // The periodic connectivity check; started on every Connected. With mDataAccessMutex held.
    void startConnectivityCheckTimer();
    void _checkConnectivity();
    // A copy of mQuorelConnection, for calling it without the lock.
    std::shared_ptr<IQuorelNetworkConnection> currentConnection();
    void _pingQuorel();
    void _pongQuorel();
    void _reconnectIfLoggedIn();
    void _reconnectOrPing();
    // With mDataAccessMutex held.
    void _fireSuspensionCallbacks();

    // Posted work holds the manager weakly and does nothing once it is gone.
    void asynchronously(const std::string& name, std::function<void()> work);
    void asynchronouslyInSeries(const std::string& name, std::function<void()> work);
    void runAsyncOrInline(const std::string& name, bool async, std::function<void()> work);

    // The common entry of every (re)connect.
    void _tryReconnect();
    // With mDataAccessMutex held.
    void _setState(QuorelState state);
    void _startReconnectionTimer();
    void _onConnectionLost(const QuorelDisconnectReason& reason);
    void _onFailedToCreateConnection(const QuorelResponse& response);
    void _terminateExistingConnection();
    void _resetQuorelConnection();

    const std::string mName;
    std::string mLabel;
    const dovra::guid mId;
    const dovra::handle<ICoreFramework> mCore;
    const std::weak_ptr<IQuorelNetwork> mNetwork;
    const std::shared_ptr<IAuthenticationManager> mAuthenticationManager;
    const std::shared_ptr<ProxyManager> mProxyManager;
    const std::shared_ptr<IMicroServices> mMicroServices;
    const QuorelConnectionEventFunction mQuorelConnectionEventFunction;
    const QuorelEventArrivedFunction mQuorelEventArrivedFunction;
    const std::u16string mUrl;
    TimerUtils::PhasedTimerCalculator mQuorelReconnectTimerCalculator; // guarded by mDataAccessMutex
    std::mutex mDataAccessMutex;
    std::atomic<int32_t> mState{Disconnected};
    std::atomic<bool> mObtained{false};
    std::atomic<bool> mConnectingQuorelConnection{false};
    std::atomic<int32_t> mRefCount{0};
    std::atomic<bool> mAuthError{false};
    std::atomic<bool> mMaintenanceShutdown{false};
    std::atomic<bool> mKelvoError{false};
    std::atomic<bool> mSigningOut{false};
    std::atomic<bool> mShuttingDown{false};
    bool mResetInline = false;
    std::shared_ptr<IQuorelNetworkConnection> mQuorelConnection;          // guarded by mDataAccessMutex
    std::shared_ptr<QuorelNetworkConnectionCallbackProxy> mCallbackProxy; // guarded by mDataAccessMutex
    TimerHandle mConnectivityCheckTimer;
    TimerHandle mReconnectionTimer;
    TimerHandle mConnectionTimer;
    std::shared_ptr<dovra::condition_wait> mSignOutWait;
    std::atomic<int64_t> mConnectedSinceMs{0};
    std::atomic<int32_t> mConnectionCounter{0};
    bool mTimeoutServerPings = false;
    std::shared_ptr<ITaskManager> mTaskManager;
    std::shared_ptr<SerialTaskManager> mSerialQueue;
    std::shared_ptr<RestrictedNetworkSupervisor> mRestrictedNetworkSupervisor;
    std::mutex mConnectivityCheckMutex; // only try-locked, by the periodic check
    std::mutex mSuspensionMutex;        // taken after mDataAccessMutex, never before it
    std::vector<std::function<void(bool)>> mSuspensionFunctions; // guarded by mSuspensionMutex

    // Work that runs for the manager on another thread's behalf (its tasks, timer callbacks and
    // completions) enters here; shutdown closes it and waits for what is inside.
    class Activity {
    public:
        // False once closed.
        bool enter();
        void leave();
        // Refuses new entries and waits, up to `bound`, for those inside on other threads.
        bool closeAndWait(std::chrono::milliseconds bound);

    private:
        std::mutex mMutex;
        std::condition_variable mLeft;
        bool mClosed = false;                    // guarded by mMutex
        std::multiset<std::thread::id> mInside; // guarded by mMutex
    };
    // Runs `work` unless the manager has shut down.
    template <typename Work>
    void whileActive(Work&& work)
    {
        if (!mActivity.enter()) {
            return;
        }
        struct Leave {
            Activity& activity;
            ~Leave() { activity.leave(); }
        } leave{mActivity};
        work();
    }
    Activity mActivity;

private:
    void asyncConnect();
    void fetchBearerToken(std::function<void()> onReady);
    void connect();
    void onProxyAddress(const std::u16string& url, const std::weak_ptr<IQuorelNetworkConnection>& connection,
                        const std::string& proxy);
    // Has the proxy manager ask the user for this proxy's credentials; a forced connect follows the
    // answer.
    void askForProxyCredentials(const std::string& proxy);
    void scheduleConnectionTimer();
    void onConnectionTimer();
    void _onReconnectionTimer();
    void handleConnected(const QuorelConnected& details);
    void handleEventArrived(const std::shared_ptr<QuorelMessage>& message);
    std::shared_ptr<ITimerManager> timers();
};

} // namespace network
