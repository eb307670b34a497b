#pragma once

#include "Services/Network/NetworkEventArgs.h"
#include "Services/Network/PhasedTimerCalculator.h"
#include "Utilities/Handle.h"
#include "Utilities/Overrideable.h"
#include "Utilities/TimerManager/TimerManager.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ICoreFramework;

namespace network {

class IHttpRequestManager;
class RestResponse;

// The endpoints that can confirm the internet, in the order they are asked.
enum class EndpointType : int32_t {
    Varen = 0,     // the maker's own reachability probe, over HTTPS
    Microsoft = 1, // the operating-system vendor's connectivity status file, plain HTTP
    Apple = 2,     // another vendor's captive-portal detection page, over HTTPS
};

// "Varen", "Microsoft", "Apple"; empty for any other value.
std::string endpointLogName(EndpointType type);

// Where one probe asks, and the exact body that proves the answer came from the real endpoint
// rather than from a captive portal in between.
struct ConnectivityProbe {
    std::string url;
    std::string expectedBody;
};
using ConnectivityProbeTable = std::map<EndpointType, ConnectivityProbe>;

// The probe table a checker takes when it is made: the maker's probe from the machine policy
// (REG_SZ "ConnectivityProbeUrl" and the GUID text "ConnectivityProbeBody", answered with a line
// feed after it; without them that probe always fails), the two vendors' probes as constants.
// Tests point it at loopback servers.
extern dovra::overrideable<ConnectivityProbeTable()> connectivityProbeTable;

// Confirms, after the network comes back or changes, that the internet is really reachable: a
// run probes the endpoints in order until one answers its expected body (or 503), and when none
// does the next run waits on a phased back-off timer ({2, 4, 8, 16, 32} s, the last repeating)
// until a probe succeeds or a network event cancels the timer. The checker announces nothing; it
// only keeps the event channel's network state.
//
// Events come on the hub's thread, probe answers on the task pool, the timer on a task. Completions
// and the timer hold the checker weakly: made by the hub with make_shared, it lives as long as the
// hub, and once it is gone they do nothing.
class InternetConnectivityChecker : public std::enable_shared_from_this<InternetConnectivityChecker> {
public:
    // 1 no network or the last run failed, 2 network back but the internet not confirmed, 3 the
    // internet is back.
    enum NetworkState : int32_t { NoNetwork = 1, NetworkRestored = 2, InternetRestored = 3 };

    InternetConnectivityChecker(dovra::handle<ICoreFramework> core, std::shared_ptr<IHttpRequestManager> http);
    virtual ~InternetConnectivityChecker() = default;
    InternetConnectivityChecker(const InternetConnectivityChecker&) = delete;
    InternetConnectivityChecker& operator=(const InternetConnectivityChecker&) = delete;

    // Every network event the hub hears, after its own handling.
    virtual void onNetworkEvent(NetworkEventArgs event);

    int32_t networkState() const { return mNetworkState; }
    int32_t phase() const;
    bool checkInProgress() const { return mCheckInProgress; }
    bool retryPending() const;

protected:
    const dovra::handle<ICoreFramework> mCore;
    const std::weak_ptr<IHttpRequestManager> mHttpRequestManager;

private:
    // Starts a probe run unless one is under way.
    void handleNetworkRestoredOnPlatform();
    // Sends one probe; `onDone` runs after its answer was handled.
    void internetConnectivityCheck(EndpointType type, bool isFinalCheckOfPhase, std::function<void()> onDone);
    void handleProbeResponse(EndpointType type, bool isFinalCheckOfPhase, const RestResponse& response);
    bool isInternetConfirmed(EndpointType type, const RestResponse& response) const;
    void onProbeFailed(EndpointType type, bool isFinalCheckOfPhase);
    // Schedules the next run after the current phase's delay; the caller holds mMutex.
    void nextConnectivityTimer();
    void onTimerFired();
    // Cancels a pending next run, logging `message` when there was one; the caller holds mMutex.
    void cancelTimer(const char* message);

    const ConnectivityProbeTable mProbes;
    std::atomic<bool> mCheckInProgress{false};
    std::atomic<int32_t> mNetworkState{NoNetwork};

    // Held while a decision reads and changes the phase and the timer together.
    mutable std::mutex mMutex;
    TimerUtils::PhasedTimerCalculator mCalculator; // guarded by mMutex
    TimerHandle mTimer;                            // guarded by mMutex
};

} // namespace network
