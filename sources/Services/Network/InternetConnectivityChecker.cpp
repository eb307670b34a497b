/*
 * Turns network events into probe runs and failed runs into timed retries. An event starts a run
 * at the front of EndpointTypes; each answer is judged by status and body, and a failure passes
 * the run to the next endpoint until the last one arms the timer, whose firing starts another run
 * one phase later. The phase and the timer change together under mMutex, which must be released
 * before a probe is sent, because the answer may be handled on the same thread and lock it again.
 */
#include "Services/Network/InternetConnectivityChecker.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/BearerKinds.h"
#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/Assert.h"
#include "Utilities/PolicyValues.h"
#include "Utilities/RootLogger.h"

#include <algorithm>
#include <utility>

namespace network {

namespace {

// The order drives a run: the front endpoint is asked first, and a failure at the back one ends
// the run and arms the timer. A type without an entry in the probe table would be asked with an
// empty URL and could only pass with a 503.
const std::vector<EndpointType> EndpointTypes{EndpointType::Varen, EndpointType::Microsoft, EndpointType::Apple};
const std::vector<int32_t> kCheckerPhases{2, 4, 8, 16, 32};

constexpr const char* kPolicyKey = "Software\\Varen\\Varen Perivox";
constexpr const char* kProbeUrlValue = "ConnectivityProbeUrl";
constexpr const char* kProbeBodyValue = "ConnectivityProbeBody";
constexpr uint16_t kServiceUnavailable = 503;

ConnectivityProbeTable defaultProbeTable()
{
    ConnectivityProbeTable table;
    ConnectivityProbe& varen = table[EndpointType::Varen];
    varen.url = RegistryUtils::readString(RegistryUtils::Root::LocalMachine, kPolicyKey, kProbeUrlValue).value_or("");
    const auto body = RegistryUtils::readString(RegistryUtils::Root::LocalMachine, kPolicyKey, kProbeBodyValue);
    // A missing or empty policy value leaves expectedBody empty, which isInternetConfirmed never
    // accepts as a match. Adding the line feed regardless would let a blank line pass as proof.
    if (body && !body->empty()) {
        varen.expectedBody = *body + "\n";
    }
    table[EndpointType::Microsoft] = {"http://www.msftncsi.com/ncsi.txt", "Microsoft NCSI"};
    table[EndpointType::Apple] = {"https://captive.apple.com/hotspot-detect.html",
                                  "<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>\n"};
    return table;
}

std::string boolText(bool value)
{
    return value ? "true" : "false";
}

// The body as the request manager kept it: text for text/* answers, bytes for */*.
std::string bodyText(const RestResponse& response)
{
    if (response.dataType() == RestResponse::DataType::raw) {
        const auto& bytes = response.rawBody();
        return std::string(bytes.begin(), bytes.end());
    }
    return response.textBody();
}

} // namespace

dovra::overrideable<ConnectivityProbeTable()> connectivityProbeTable(&defaultProbeTable);

std::string endpointLogName(EndpointType type)
{
    switch (type) {
    case EndpointType::Varen:
        return "Varen";
    case EndpointType::Microsoft:
        return "Microsoft";
    case EndpointType::Apple:
        return "Apple";
    }
    return "";
}

// The probe table is read once, here, so a later change of policy or override does not reach an
// existing checker. As mProbes is const, the probe code reads it without mMutex.
InternetConnectivityChecker::InternetConnectivityChecker(dovra::handle<ICoreFramework> core,
                                                         std::shared_ptr<IHttpRequestManager> http)
    : mCore(std::move(core)), mHttpRequestManager(http), mProbes(connectivityProbeTable()), mCalculator(kCheckerPhases)
{
}

int32_t InternetConnectivityChecker::phase() const
{
    std::lock_guard lock(mMutex);
    return mCalculator.getPhase();
}

bool InternetConnectivityChecker::retryPending() const
{
    std::lock_guard lock(mMutex);
    return mTimer.isActive();
}

void InternetConnectivityChecker::onNetworkEvent(NetworkEventArgs event)
{
    DOVRA_LOG_DEBUG("Received network event: " + networkEventName(event));
    // Cases only note that a run is wanted. Starting it inside their lock could deadlock, since a
    // probe that fails on this thread reaches onProbeFailed, which locks the non-recursive mMutex.
    bool startRun = false;
    switch (event) {
    case NetworkEventArgs::NetworkLost: {
        std::lock_guard lock(mMutex);
        cancelTimer("No network connection, cancelling mTimer.");
        mNetworkState = NoNetwork;
        mCalculator.resetPhase();
        break;
    }
    case NetworkEventArgs::NetworkRestored: {
        std::lock_guard lock(mMutex);
        mNetworkState = NetworkRestored;
        // Starting again from phase 0 means that a failure of this run is followed by the shortest
        // wait, not by one left over from an earlier outage.
        mCalculator.resetPhase();
        startRun = true;
        break;
    }
    case NetworkEventArgs::InternetRestored: {
        std::lock_guard lock(mMutex);
        mNetworkState = InternetRestored;
        cancelTimer("Internet connection restored. Cancelling mTimer.");
        break;
    }
    case NetworkEventArgs::NetworkProxySettingsChanged:
    case NetworkEventArgs::NetworkRouteChanged:
    case NetworkEventArgs::NotifyAddrChange: {
        std::lock_guard lock(mMutex);
        // Read before the reset, since afterwards the old phase is lost. With a retry pending in
        // phase 3 (16 s), the timer is set anew for phase 0 (2 s); one already in phase 0 is left
        // alone, so a burst of route changes cannot keep pushing it back.
        const int32_t previousPhase = mCalculator.getPhase();
        mCalculator.resetPhase();
        if (!mTimer.isActive()) {
            startRun = true;
        } else if (previousPhase > 0) {
            // A change of route makes a long wait pointless: the pending run moves to phase 0.
            nextConnectivityTimer();
        }
        break;
    }
    case NetworkEventArgs::QuorelConnectionLost:
        // Losing the event channel casts doubt on the internet only if it was held to be up; in
        // the other states this event starts nothing. The state is atomic, so it is read without
        // mMutex.
        startRun = mNetworkState == InternetRestored;
        break;
    case NetworkEventArgs::QuorelConnectionRestored: {
        if (mNetworkState != InternetRestored) {
            DOVRA_LOG_DEBUG("Quorel connected, ignore internet connectivity check.");
        }
        std::lock_guard lock(mMutex);
        cancelTimer("Internet connection restored. Cancelling mTimer.");
        break;
    }
    default:
        break;
    }
    // Outside the mutex: a request manager that is shutting down may answer on this thread.
    if (startRun) {
        handleNetworkRestoredOnPlatform();
    }
}

void InternetConnectivityChecker::handleNetworkRestoredOnPlatform()
{
    DOVRA_ASSERT(!EndpointTypes.empty());
    bool expected = false;
    // Events and the timer can get here on different threads; the exchange tests and sets the flag
    // in one step, so only one of two simultaneous callers goes on.
    if (!mCheckInProgress.compare_exchange_strong(expected, true)) {
        DOVRA_LOG_DEBUG("Skipping. A Check is already in progress");
        return;
    }
    const EndpointType first = EndpointTypes.front();
    std::weak_ptr<InternetConnectivityChecker> weakSelf = weak_from_this();
    internetConnectivityCheck(first, first == EndpointType::Apple, [weakSelf] {
        if (const auto self = weakSelf.lock()) {
            self->mCheckInProgress = false;
        }
    });
}

void InternetConnectivityChecker::internetConnectivityCheck(EndpointType type, bool isFinalCheckOfPhase,
                                                            std::function<void()> onDone)
{
    DOVRA_LOG_DEBUG("Checking for internet connectivity. Endpoint [" + endpointLogName(type) +
                    "], isFinalCheckOfPhase [" + boolText(isFinalCheckOfPhase) + "]");
    const auto found = mProbes.find(type);
    const std::string url = found == mProbes.end() ? std::string() : found->second.url;
    RestRequest request(HttpMethod::GET, url, "", web::json::value::null(), {}, {kServiceUnavailable});
    request.useSharedClient = false;
    request.tokenType = kNoCredentialsTokenType;
    request.endpoint = "internetConnectivityCheck";
    // The probe hosts are configuration: no log line names them.
    request.uriLogging = UriLogging::none;

    std::weak_ptr<InternetConnectivityChecker> weakSelf = weak_from_this();
    // The type and the final flag travel with the completion by value, so the answer is judged as
    // the probe was sent, whatever the checker has done since.
    auto completion = [weakSelf, type, isFinalCheckOfPhase, onDone = std::move(onDone)](const RestResponse& response) {
        const auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        DOVRA_LOG_DEBUG("handle response for internet connectivity. Endpoint [" + endpointLogName(type) +
                        "], isFinalCheckOfPhase [" + boolText(isFinalCheckOfPhase) + "]");
        self->handleProbeResponse(type, isFinalCheckOfPhase, response);
        if (onDone) {
            onDone();
        }
    };

    // With the manager gone the completion runs on the calling thread, and each failure sends the
    // next probe from inside the last: Varen, Microsoft and Apple fail nested, then the timer is
    // armed.
    const auto http = mHttpRequestManager.lock();
    if (!http) {
        // Without a request manager nobody answers: the probe fails here, as a network error would.
        completion(RestResponse::noHttpClient());
        return;
    }
    http->submitRestRequest(request, std::move(completion), DOVRA_SOURCE_LOCATION);
}

void InternetConnectivityChecker::handleProbeResponse(EndpointType type, bool isFinalCheckOfPhase,
                                                      const RestResponse& response)
{
    if (!isInternetConfirmed(type, response)) {
        onProbeFailed(type, isFinalCheckOfPhase);
        return;
    }
    {
        // The lock covers only the reset; on the failure path above, onProbeFailed takes the same
        // mutex itself.
        std::lock_guard lock(mMutex);
        mCalculator.resetPhase();
    }
    if (mNetworkState == InternetRestored) {
        DOVRA_LOG_DEBUG("Already connected, exit connectivity checks.");
    }
}

bool InternetConnectivityChecker::isInternetConfirmed(EndpointType type, const RestResponse& response) const
{
    const uint16_t status = response.httpStatusCode();
    if (status == 0) {
        DOVRA_LOG_WARN("Error reaching connectivity endpoint: " + endpointLogName(type));
        return false;
    }
    // A 503 confirms the internet whatever its body. Other non-zero statuses are not looked at
    // further: the body alone decides, so a captive portal's 200 with its own login page fails.
    if (status == kServiceUnavailable) {
        return true;
    }
    const auto found = mProbes.find(type);
    const std::string expected = found == mProbes.end() ? std::string() : found->second.expectedBody;
    // The comparison is exact, down to the closing line feed. The check for empty keeps an
    // endpoint without a configured body from being confirmed by an empty answer.
    if (!expected.empty() && bodyText(response) == expected) {
        return true;
    }
    DOVRA_LOG_WARN("Unexpected body found in response from endpoint: " + endpointLogName(type));
    return false;
}

void InternetConnectivityChecker::onProbeFailed(EndpointType type, bool isFinalCheckOfPhase)
{
    // The state and the retry change under one lock, so a network event is handled either before
    // both or after both.
    if (isFinalCheckOfPhase) {
        std::lock_guard lock(mMutex);
        mNetworkState = NoNetwork;
        nextConnectivityTimer();
        return;
    }
    auto next = std::find(EndpointTypes.begin(), EndpointTypes.end(), type);
    // A type not in the list leaves the iterator at the end, where advancing it would be
    // undefined.
    if (next != EndpointTypes.end()) {
        ++next;
    }
    const bool wrapped = next == EndpointTypes.end();
    if (wrapped) {
        next = EndpointTypes.begin();
    }
    // After Varen the next is Microsoft, with Apple still behind it, so the flag is false; after
    // Microsoft the next is Apple, the back of the list, so it is true and a failure there arms
    // the timer.
    const bool isFinal = !wrapped && next + 1 == EndpointTypes.end() && next != EndpointTypes.begin();
    internetConnectivityCheck(*next, isFinal, nullptr);
}

void InternetConnectivityChecker::nextConnectivityTimer()
{
    const auto delay = mCalculator.nextDelay();
    DOVRA_LOG_DEBUG("Scheduling next check in " + std::to_string(delay.count()) + "ms");
    const auto core = mCore.reference().lock();
    const auto timers = core ? core->getTimerManager() : nullptr;
    // Without the framework or its timer manager no retry is armed, and checking resumes only with
    // a network event that starts a run.
    if (!timers) {
        return;
    }
    std::weak_ptr<InternetConnectivityChecker> weakSelf = weak_from_this();
    mTimer = timers->createOneShotTimer(
        delay,
        [weakSelf] {
            if (const auto self = weakSelf.lock()) {
                self->onTimerFired();
            }
        },
        DOVRA_SOURCE_LOCATION);
}

void InternetConnectivityChecker::onTimerFired()
{
    {
        std::lock_guard lock(mMutex);
        // Advancing before the run makes its failure wait longer than the last: a first failure
        // waits 2 s in phase 0, and if the run after it fails too, the wait is 4 s. The lock ends
        // before the run starts, as that may need it again.
        mCalculator.advancePhase();
    }
    handleNetworkRestoredOnPlatform();
}

void InternetConnectivityChecker::cancelTimer(const char* message)
{
    // Returning early keeps the log to retries that were really called off. The phase is not
    // touched, so a caller that wants the back-off to start over resets it itself.
    if (!mTimer.isActive()) {
        return;
    }
    DOVRA_LOG_DEBUG(message);
    mTimer.reset();
}

} // namespace network
