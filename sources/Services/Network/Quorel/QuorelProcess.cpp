/*
 * Turns the connection's calls into records on a command pipe to a child process, and takes the
 * child's records in through onEventReceived. initialize must succeed before anything is sent: it
 * opens the pipes, starts the child, then sets up the watch on it. A state event passes
 * receiveStatePayload, onStatePayload and handleStatePayload, which keep it in line until its JSON
 * payload is whole. mChannelsOpen and mDisconnecting gate the sending side, and mDisconnecting
 * also cuts incoming events down to the loss report. Tasks, timer and channel callbacks hold weak
 * references, so they do not keep the object alive while idle.
 */
#include "Services/Network/Quorel/QuorelProcess.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/Quorel/QuorelChildLauncher.h"
#include "Services/Network/SerialTaskManager.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/RootLogger.h"
#include "Utilities/SourceLocation.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"

#include "platform/process_launcher.h"

#include <cpprest/json.h>

#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <unistd.h>

namespace network {

namespace {

using quorelipc::Command;
using quorelipc::ConnectRequest;
using quorelipc::Event;

// Both read once per process: every channel of this process is "<pid>_<n>".
std::atomic<uint64_t> gChannelCounter{0};

const std::string& processIdText()
{
    static const std::string text = std::to_string(getpid());
    return text;
}

const char* flagText(bool value)
{
    return value ? "1" : "0";
}

// Copies `text` with its terminating zero when it is shorter than the field; otherwise the field
// stays empty and a Warn line names it (never the text: some fields are secrets).
template <std::size_t N>
void copyText(char (&field)[N], const std::string& text, const char* name)
{
    // The last byte is kept for the zero: with N = 8 a text of 7 bytes is copied and ends at
    // field[7], while one of 8 is refused. Cutting it instead would hand the child a different
    // token or address.
    if (text.size() >= N) {
        DOVRA_LOG_WARN(std::string("Connect request field ") + name + " is " + std::to_string(text.size()) +
                       " bytes, more than its " + std::to_string(N - 1) + "; sent empty");
        return;
    }
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
}

// Readers of a payload member: a missing member or one of another type reads as empty, 0 or false.
std::u16string textOf(const web::json::value& payload, const char* name)
{
    // at() throws on a missing name, so both tests come before it.
    if (!payload.is_object() || !payload.has_field(name)) {
        return {};
    }
    const auto& member = payload.at(name);
    return member.is_string() ? StringUtils::utf8ToWide(member.as_string()) : std::u16string();
}

bool flagOf(const web::json::value& payload, const char* name)
{
    if (!payload.is_object() || !payload.has_field(name)) {
        return false;
    }
    const auto& member = payload.at(name);
    return member.is_boolean() && member.as_bool();
}

int32_t integerOf(const web::json::value& payload, const char* name)
{
    if (!payload.is_object() || !payload.has_field(name)) {
        return 0;
    }
    const auto& member = payload.at(name);
    // The range is asked before converting, so a number that does not fit reads as 0 instead of
    // being cut: 3000000000 gives 0 here, while integer64Of returns it whole.
    return member.is_number() && member.as_number().is_int32() ? member.as_number().to_int32() : 0;
}

int64_t integer64Of(const web::json::value& payload, const char* name)
{
    if (!payload.is_object() || !payload.has_field(name)) {
        return 0;
    }
    const auto& member = payload.at(name);
    return member.is_number() && member.as_number().is_int64() ? member.as_number().to_int64() : 0;
}

std::string dataIdOf(const Event& event)
{
    // strnlen stops at the end of the array, so an id that fills dataId without a terminating zero
    // is still read within its bounds.
    return std::string(event.dataId, ::strnlen(event.dataId, sizeof(event.dataId)));
}

// Wipes a decrypted secret before its memory is given back.
void wipe(std::string& text)
{
    // clear() alone sets the length to 0 and can leave the old characters in memory, so they are
    // overwritten first, while size() still tells how many there are.
    if (!text.empty()) {
        dovra::secure_zero(text.data(), text.size());
    }
    text.clear();
}

// Deleter for the request built in connectToQuorel. Being tied to the pointer, it overwrites the
// whole structure on every way out of that function, a thrown exception included.
struct WipingDelete {
    void operator()(ConnectRequest* request) const noexcept
    {
        dovra::secure_zero(request, sizeof(ConnectRequest));
        delete request;
    }
};

} // namespace

QuorelProcess::QuorelProcess(const std::string& name, dovra::handle<ICoreFramework> core,
                             std::shared_ptr<IQuorelNetworkConnectionCallback> callback)
    : QuorelProcess(name, std::move(core), std::move(callback), Options())
{
}

// Takes the framework's task manager, or makes one when the framework is gone or gives none, so
// mTaskManager is not null afterwards. The serial queue runs on that same manager and is already
// started. Pipes and child come only with initialize.
QuorelProcess::QuorelProcess(const std::string& name, dovra::handle<ICoreFramework> core,
                             std::shared_ptr<IQuorelNetworkConnectionCallback> callback, Options options)
    : mInstanceName(name + "/Process"), mCore(std::move(core)), mCallback(std::move(callback)),
      mOptions(std::move(options))
{
    if (const auto framework = mCore.reference().lock()) {
        mTaskManager = framework->getTaskManager("quorel");
    }
    if (!mTaskManager) {
        mTaskManager = std::make_shared<TaskManager>("quorel");
    }
    mStateQueue = SerialTaskManager::create("QuorelProcess", mTaskManager, 0, SerialTaskManager::State::Started);
    DOVRA_LOG_DEBUG("constructing");
}

// Ends a connection whose owner did not call terminate; after an explicit call this one returns at
// once. Exceptions are caught because one leaving a destructor ends the program. By now the weak
// references in tasks and callbacks no longer lock, so none of them can newly enter the object.
QuorelProcess::~QuorelProcess()
{
    DOVRA_LOG_DEBUG("destructing");
    try {
        terminate();
    } catch (const std::exception& exception) {
        DOVRA_LOG_WARN(std::string("Exception in destructor: ") + exception.what());
    } catch (...) {
        DOVRA_LOG_WARN("Exception in destructor");
    }
}

// The order matters: the child is given the name of pipes that must already exist. When the launch
// fails, closing the channel also clears mChannelsOpen, so later calls send nothing.
int32_t QuorelProcess::initialize()
{
    if (!openChannels()) {
        return 100;
    }
    if (launchProcess()) {
        return 0;
    }
    closeChannels();
    return 200;
}

std::string QuorelProcess::ipcId() const
{
    std::lock_guard lock(mHandlesMutex);
    return mIpcId;
}

int32_t QuorelProcess::childPid() const
{
    std::lock_guard lock(mHandlesMutex);
    return mProcess ? mProcess->pid() : 0;
}

// Opens both pipes under a name not used before in this process: with pid 4321 the first channel
// is 4321_1 and the next 4321_2, whichever object asks. The name is stored before the pipes open,
// since launchProcess reads it back through ipcId().
bool QuorelProcess::openChannels()
{
    DOVRA_LOG_DEBUG("Opening Channels.");
    const std::string ipcId = processIdText() + "_" + std::to_string(++gChannelCounter);
    {
        std::lock_guard lock(mHandlesMutex);
        mIpcId = ipcId;
    }
    // mChannel is a member, so a strong reference in its callback would form a cycle and the
    // destructor would never run.
    std::weak_ptr<QuorelProcess> self = weak();
    // Created here, before the child exists: names someone made before us are refused.
    const bool opened = mChannel.open(
        quorelipc::commandPipeName(ipcId), quorelipc::eventPipeName(ipcId),
        [self](const std::string& packetId, const Event& event) {
            if (const auto live = self.lock()) {
                live->onEventReceived(packetId, event);
            }
        },
        ipc::open_role::creator);
    // Until this is set, sendCommand, connectToQuorel and sendMessage return without touching the
    // channel.
    mChannelsOpen = opened;
    DOVRA_LOG_DEBUG(std::string("Done. mChannelsOpen=") + (opened ? "true" : "false"));
    return opened;
}

// Starts the child, then the monitor, which needs the child's pid, and last the heartbeat timer,
// whose window depends on whether there is a monitor. Only a failed launch returns false; a
// missing monitor just selects the other window.
bool QuorelProcess::launchProcess()
{
    std::string applicationDirectory;
    if (const auto framework = mCore.reference().lock()) {
        applicationDirectory = framework->getApplicationDirectory();
    }
    std::shared_ptr<platform::LaunchedProcess> process =
        launchChildProcess(applicationDirectory, applicationDirectory, ipcId(), mInstanceName);
    if (!process) {
        DOVRA_LOG_ERROR("Failed to launch Quorel process.");
        return false;
    }
    DOVRA_LOG_INFO("Successfully started Quorel process.");
    std::weak_ptr<QuorelProcess> self = weak();
    // The task manager is captured on its own, so the exit callback can post its task without
    // locking the object; the task then asks whether the object still lives.
    const std::shared_ptr<ITaskManager> tasks = mTaskManager;
    // The monitor's thread only hands the news on: the loss is reported from a task, so that a
    // terminate waiting for the monitor to stop never waits for the manager.
    auto onExit = [self, tasks] {
        tasks->createTask(
            "onProcessDied",
            [self] {
                if (const auto live = self.lock()) {
                    live->onProcessDied();
                }
            },
            {}, dovra::source::location(__FILE__, __LINE__, "onProcessDied"));
    };
    std::shared_ptr<platform::IProcessMonitor> monitor;
    if (mOptions.monitorFactory) {
        monitor = mOptions.monitorFactory(process->pid(), onExit);
    } else {
        monitor = platform::createProcessMonitor(process->pid(), onExit,
                                                 [](const std::string& line) { DOVRA_LOG_DEBUG(line); });
    }
    {
        // childPid and closeHandles may run on other threads, so both handles are stored in one
        // step.
        std::lock_guard lock(mHandlesMutex);
        mProcess = std::move(process);
        mProcessMonitor = monitor;
    }
    std::chrono::milliseconds window = mOptions.unmonitoredWindow;
    // With a monitor the heartbeat only has to find a child that hangs, so by default it gets
    // 200000 ms. Without one it is the only sign of a death, and the default window is 10000 ms.
    if (monitor) {
        DOVRA_LOG_INFO("Managed to setup process based child process monitoring, setting up heartbeat for hang "
                       "detection.");
        window = mOptions.monitoredWindow;
    } else {
        DOVRA_LOG_INFO("Unable to setup process based child process monitoring, falling back to heartbeat based one.");
    }
    setupHeartBeatBasedChildProcessMonitoring(window);
    return true;
}

// Starts the repeating tick that looks for heartbeats. Without a framework or a timer manager
// there is no tick, and heartBeatWindow() stays 0. mTimerMutex is held from the check to the
// assignment, so two calls cannot both create a timer.
void QuorelProcess::setupHeartBeatBasedChildProcessMonitoring(std::chrono::milliseconds window)
{
    const auto framework = mCore.reference().lock();
    const auto timers = framework ? framework->getTimerManager() : nullptr;
    if (!timers) {
        return;
    }
    std::lock_guard lock(mTimerMutex);
    if (mHeartBeatTimer.isActive()) {
        return;
    }
    mHeartBeatWindowMs = window.count();
    std::weak_ptr<QuorelProcess> self = weak();
    mHeartBeatTimer = timers->createTimer(
        window, window,
        [self] {
            if (const auto live = self.lock()) {
                live->onHeartBeatTick();
            }
        },
        dovra::source::location(__FILE__, __LINE__, "setupHeartBeatBasedChildProcessMonitoring"));
}

// Asks whether a heartbeat came since the last tick, then clears the flag for the next one. With a
// window of 10 s, a heartbeat at 11 s satisfies the tick at 20 s, and silence after it is found at
// 30 s, so a hang shows between one and two windows after the last heartbeat. The flag starts
// false: the first heartbeat must come within the first window.
void QuorelProcess::onHeartBeatTick()
{
    if (!mHeartBeatReceived) {
        DOVRA_LOG_INFO("Received no heartbeat from the Quorel process for some time, we consider it dead and "
                       "restarting it.");
        onProcessDied();
    }
    mHeartBeatReceived = false;
}

// Installs the same callback as openChannels before passing the packet on, so a record can reach
// onEventReceived even on an object whose pipes were not opened.
void QuorelProcess::handleEventPacket(const quorelipc::EventPacket& packet)
{
    std::weak_ptr<QuorelProcess> self = weak();
    mChannel.setRecordCallback([self](const std::string& packetId, const Event& event) {
        if (const auto live = self.lock()) {
            live->onEventReceived(packetId, event);
        }
    });
    mChannel.handlePacket(packet);
}

// Runs for each record of the child. While disconnecting, only ConnectionLost is reported, at once
// and without waiting for its payload. Otherwise heartbeats are answered, state events join the
// line, and the other texts go to the callback when they are whole.
void QuorelProcess::onEventReceived(const std::string&, const Event& event)
{
    if (mDisconnecting) {
        // The payloads of ignored events are still taken, so their chunks are never read as records.
        if (event.dataSize > 0 && event.type != Event::HeartBeat) {
            mChannel.receiveString(dataIdOf(event), event.dataSize, false, {});
        }
        if (event.type != Event::ConnectionLost) {
            return;
        }
        DOVRA_LOG_DEBUG("Quorel connection lost while disconnecting which is expected.");
        QuorelDisconnectReason reason;
        // This loss was asked for, so the reason is made here rather than read from the payload,
        // and it tells the manager not to reconnect.
        reason.avoidReconnect = true;
        mCallback->onQuorelConnectionLost(reason);
        return;
    }
    std::weak_ptr<QuorelProcess> self = weak();
    switch (event.type) {
    case Event::HeartBeat:
        // The reply is sent from a task because a send waits while the command pipe is full. The
        // thread that reads events must not wait on a child that may itself be waiting for its
        // events to be read.
        mTaskManager->createTask(
            "onEventReceived",
            [self] {
                if (const auto live = self.lock()) {
                    live->sendCommand([](Command& command) { command.type = Command::HeartBeat; }, false);
                }
            },
            {}, dovra::source::location(__FILE__, __LINE__, "onEventReceived"));
        // Read and cleared by onHeartBeatTick. It is set whether or not the reply gets through:
        // the child's own record is the sign of life.
        mHeartBeatReceived = true;
        DOVRA_LOG_DEBUG("HEARTBEAT DETECTED!!!");
        return;
    case Event::ConnectionLost:
        DOVRA_LOG_DEBUG("Quorel connection lost event received via IPC.");
        receiveStatePayload(event);
        return;
    case Event::CertsRejected:
    case Event::Connected:
    case Event::ConnectFailed:
        receiveStatePayload(event);
        return;
    case Event::EventArrived:
        // These texts take no place in mPendingStates, so this class keeps no order among them or
        // between them and the state events.
        mChannel.receiveString(dataIdOf(event), event.dataSize, true, [self](const std::string& text) {
            if (const auto live = self.lock()) {
                auto message = std::make_shared<QuorelMessage>();
                message->message = text;
                // Stamped when the whole text is in, not when its record arrived.
                message->receivedAt = dovra::time::getSteadyTimeMs();
                live->mCallback->onQuorelEventArrived(message);
            }
        });
        return;
    case Event::ServerTime:
        mChannel.receiveString(dataIdOf(event), event.dataSize, true, [self](const std::string& text) {
            if (const auto live = self.lock()) {
                live->mCallback->onServerTime(text);
            }
        });
        return;
    }
}

// The state events keep the order of their records: each takes a place in line when its record
// arrives, and payloads are handed to the serial queue only from the front of the line.
void QuorelProcess::receiveStatePayload(const Event& event)
{
    const bool refused = event.dataSize > ipc::kMaxPayloadSize; // its chunks are dropped, it never completes
    uint64_t sequence = 0;
    // A refused event must not join the line: its entry would never get a payload, and the state
    // events behind it would wait for ever. receiveString is still called for it, so that its
    // chunks are dropped.
    if (!refused) {
        // The place is taken before receiveString, so the entry exists whenever the payload
        // callback runs. The lock ends with this block because onStatePayload takes the same
        // mutex, which is not recursive.
        std::lock_guard lock(mStateMutex);
        sequence = mNextStateSequence++;
        mPendingStates.push_back({sequence, event.type, std::nullopt});
    }
    std::weak_ptr<QuorelProcess> self = weak();
    mChannel.receiveString(dataIdOf(event), event.dataSize, false, [self, sequence, refused](const std::string& text) {
        const auto live = self.lock();
        if (live && !refused) {
            live->onStatePayload(sequence, text);
        }
    });
}

// Stores the payload in its entry, then hands on the complete entries at the front. If Connected
// (0) and ConnectionLost (1) wait and the payload of 1 comes first, entry 0 stops the loop and
// nothing goes out; when the payload of 0 comes, both go, 0 and then 1.
void QuorelProcess::onStatePayload(uint64_t sequence, std::string text)
{
    std::lock_guard lock(mStateMutex);
    for (auto& pending : mPendingStates) {
        if (pending.sequence == sequence) {
            pending.payload = std::move(text);
            break;
        }
    }
    std::weak_ptr<QuorelProcess> self = weak();
    // The test is whether the optional holds a value, not whether the text has content, so an
    // empty payload counts as arrived and does not block the line. The tasks are created with
    // mStateMutex held; otherwise two threads emptying the line could queue them in the wrong
    // order.
    while (!mPendingStates.empty() && mPendingStates.front().payload) {
        PendingState ready = std::move(mPendingStates.front());
        mPendingStates.pop_front();
        mStateQueue->createTask("onEventReceived", [self, type = ready.type, payload = std::move(*ready.payload)] {
            if (const auto live = self.lock()) {
                live->handleStatePayload(type, payload);
            }
        });
    }
}

// A payload that is not JSON throws out of the queue's task, which logs it; no callback is made.
void QuorelProcess::handleStatePayload(Event::Type type, const std::string& text)
{
    // Valid JSON that is not an object does not throw: the readers then give their defaults, and
    // the callback is still made, with empty fields.
    const web::json::value payload = web::json::value::parse(text);
    switch (type) {
    case Event::ConnectionLost: {
        QuorelDisconnectReason reason;
        reason.quorelUrl = textOf(payload, "quorelUrl");
        reason.avoidReconnect = flagOf(payload, "avoidReconnect");
        reason.maintenanceShutdown = flagOf(payload, "maintenanceShutdown");
        reason.authError = flagOf(payload, "authError");
        reason.kelvoError = flagOf(payload, "kelvoError");
        reason.closeStatus = integerOf(payload, "closeStatus");
        reason.connectStartTime = integer64Of(payload, "connectStartTime");
        mCallback->onQuorelConnectionLost(reason);
        return;
    }
    case Event::CertsRejected: {
        DOVRA_LOG_DEBUG("Quorel certs rejected received via IPC.");
        QuorelResponse response;
        response.errorCode = integerOf(payload, "errorCode");
        response.certificateDetails = textOf(payload, "value");
        response.quorelUrl = textOf(payload, "quorelUrl");
        response.proxyUrl = textOf(payload, "proxyUrl");
        response.certificateError = integerOf(payload, "certificateError");
        response.mitmCertificate = flagOf(payload, "mitmCertificate");
        // Both failure events end in onFailedToCreateConnection, and this flag tells a rejected
        // certificate from a ConnectFailed. The payload's "value" goes to certificateDetails here
        // and to value there.
        response.certPinningFailed = true;
        response.httpStatusCode = 0;
        response.connectStartTime = 0;
        mCallback->onFailedToCreateConnection(response);
        return;
    }
    case Event::Connected: {
        QuorelConnected details;
        details.quorelUrl = textOf(payload, "quorelUrl");
        details.date = textOf(payload, "date");
        details.certificateError = integerOf(payload, "certificateError");
        details.mitmCertificate = flagOf(payload, "mitmCertificate");
        details.restrictedNetwork = flagOf(payload, "restrictedNetwork");
        mCallback->onQuorelConnected(details);
        return;
    }
    case Event::ConnectFailed: {
        QuorelResponse response;
        response.errorCode = integerOf(payload, "errorCode");
        response.value = textOf(payload, "value");
        response.quorelUrl = textOf(payload, "quorelUrl");
        response.proxyUrl = textOf(payload, "proxyUrl");
        response.connectStartTime = integer64Of(payload, "connectStartTime");
        response.httpStatusCode = integerOf(payload, "httpStatusCode");
        response.certificateError = integerOf(payload, "certificateError");
        response.mitmCertificate = flagOf(payload, "mitmCertificate");
        response.certPinningFailed = false;
        mCallback->onFailedToCreateConnection(response);
        return;
    }
    // onEventReceived puts only the four types above in line, so no other type is expected here.
    default:
        return;
    }
}

// The gate for commands that carry no payload. `isTerminate` lets a command pass once
// mDisconnecting is set; disconnect and terminate both set that flag before they send, so both
// pass true, for Disconnect as well as for Terminate.
void QuorelProcess::sendCommand(const Fill& fill, bool isTerminate)
{
    if (!mChannelsOpen) {
        DOVRA_LOG_DEBUG(std::string("Not sending command, because channels are closed. IsTerminateCmd: ") +
                        flagText(isTerminate));
        return;
    }
    DOVRA_LOG_DEBUG(std::string("About to send Quorel command: ") + flagText(isTerminate));
    if (mDisconnecting && !isTerminate) {
        return;
    }
    // `fill` is captured by reference, so the channel has to run this lambda before send returns.
    // The type is logged after fill because fill is what sets it.
    mChannel.send(quorelipc::kCommandSenderId, [&fill](Command& command) {
        fill(command);
        DOVRA_LOG_DEBUG("Quorel command sent: " + std::to_string(static_cast<int32_t>(command.type)));
    });
}

void QuorelProcess::fillConnectRequest(ConnectRequest& request, const std::string& url, const std::string& bearerToken,
                                       const std::string& proxyAddress, const std::string& proxyUser,
                                       const std::string& proxyPassword, const std::string& userAgent,
                                       bool itClientTracking, int64_t connectStartTime, bool timeoutServerPings)
{
    // connectToQuorel sends the structure as raw bytes, so padding and the unused tail of each
    // field must be zeroed too, or leftover memory would travel with them. The zeros also make a
    // refused field read as an empty string.
    std::memset(static_cast<void*>(&request), 0, sizeof(request));
    copyText(request.quorelUrl, url, "quorelUrl");
    copyText(request.bearerToken, bearerToken, "bearerToken");
    copyText(request.proxyAddress, proxyAddress, "proxyAddress");
    copyText(request.proxyUser, proxyUser, "proxyUser");
    copyText(request.proxyPassword, proxyPassword, "proxyPassword");
    copyText(request.userAgent, userAgent, "userAgent");
    request.itClientTracking = itClientTracking;
    request.connectStartTime = connectStartTime;
    request.timeoutServerPings = timeoutServerPings;
}

void QuorelProcess::connectToQuorel(const std::u16string& url, const dovra::encrypted_dovra_string& bearerToken,
                                    const std::u16string& proxyAddress, const std::u16string& proxyUser,
                                    const dovra::encrypted_dovra_string& proxyPassword,
                                    const std::u16string& userAgent, bool itClientTracking, int64_t connectStartTime,
                                    bool timeoutServerPings)
{
    // Checked here because sendData does not pass through sendCommand and its gate. Returning this
    // early also leaves the secrets undecrypted.
    if (!mChannelsOpen || mDisconnecting) {
        return;
    }
    // The request holds the secrets in clear: it lives only here and is wiped before it goes.
    const std::unique_ptr<ConnectRequest, WipingDelete> request(new ConnectRequest);
    std::string token;
    std::string password;
    // When decrypt gives nothing the token stays empty, and the request is still sent with that
    // field empty; the password below behaves the same way.
    if (const auto plain = bearerToken.decrypt()) {
        token = StringUtils::wideToUtf8(*plain);
    }
    if (const auto plain = proxyPassword.decrypt()) {
        password = StringUtils::wideToUtf8(*plain);
    }
    fillConnectRequest(*request, StringUtils::wideToUtf8(url), token, StringUtils::wideToUtf8(proxyAddress),
                       StringUtils::wideToUtf8(proxyUser), password, StringUtils::wideToUtf8(userAgent),
                       itClientTracking, connectStartTime, timeoutServerPings);
    // The clear copies are overwritten as soon as the request holds them, before a send that may
    // wait on a full pipe.
    wipe(token);
    wipe(password);
    mChannel.sendData(quorelipc::kCommandSenderId, Command::Connect, request.get(), sizeof(ConnectRequest), {});
}

void QuorelProcess::pingQuorel()
{
    if (mDisconnecting) {
        return;
    }
    sendCommand([](Command& command) { command.type = Command::Ping; }, false);
}

void QuorelProcess::pongQuorel()
{
    if (mDisconnecting) {
        return;
    }
    sendCommand([](Command& command) { command.type = Command::Pong; }, false);
}

void QuorelProcess::sendMessage(const std::u16string& message)
{
    if (!mChannelsOpen || mDisconnecting) {
        return;
    }
    // Only the length is logged, in UTF-16 units: a character outside the basic plane counts as 2.
    DOVRA_LOG_DEBUG("Sending Message length=" + std::to_string(message.size()));
    // Converted by length, as the in-process connection does; a text is sent whole or not at all.
    // One with no UTF-8 form (an unpaired surrogate) is refused, never altered, and so is one
    // holding a zero unit, which the child's string records cannot carry.
    const std::optional<std::string> utf8 = StringUtils::wideToUtf8Exact(message);
    if (!utf8) {
        DOVRA_LOG_ERROR("Refusing to send a message that holds an unpaired surrogate.");
        return;
    }
    if (utf8->find('\0') != std::string::npos) {
        DOVRA_LOG_ERROR("Refusing to send a message that holds a zero character.");
        return;
    }
    if (!mChannel.sendString(quorelipc::kCommandSenderId, Command::SendMessage, *utf8, {})) {
        DOVRA_LOG_ERROR("The message could not be sent to the event channel's process.");
    }
}

// Asks the child to disconnect but leaves pipes, monitor and timer in place, so its ConnectionLost
// can still come back through onEventReceived. Only the first call sends, and none does after
// terminate, which sets the same flag.
void QuorelProcess::disconnect()
{
    bool expected = false;
    if (!mDisconnecting.compare_exchange_strong(expected, true)) {
        return;
    }
    DOVRA_LOG_DEBUG("sending Disconnect message");
    sendCommand([](Command& command) { command.type = Command::Disconnect; }, true);
    DOVRA_LOG_DEBUG("Done");
}

// Runs once, and also after disconnect, because it has a flag of its own. The watches go first:
// the child's exit is now expected and should not be reported as a loss. The pipes close only
// after Terminate has been sent. When the channels are not open the send is skipped and the
// remaining steps still run.
void QuorelProcess::terminate()
{
    bool expected = false;
    if (!mTerminated.compare_exchange_strong(expected, true)) {
        return;
    }
    DOVRA_LOG_DEBUG("terminating");
    mDisconnecting = true;
    closeHandles();
    stopHeartBeatTimer();
    DOVRA_LOG_DEBUG("sending Terminate message");
    // A child that stopped reading leaves the pipe full: Terminate then takes the oldest command's
    // slot instead of waiting, and closing the channel wakes every sender still waiting. The
    // commands the child has not read yet stay in the region for it, Terminate among them, and an
    // event it is writing now still finds its slots, so it goes on to read Terminate; only the
    // content of the free slots is cleared.
    mChannel.quorelipc::CommandSender::overwrite.store(true);
    sendCommand([](Command& command) { command.type = Command::Terminate; }, true);
    // Both calls must come before closeChannels, since they decide what closing leaves in the
    // region for the child.
    mChannel.quorelipc::CommandSender::keepUnreadOnClose();
    mChannel.quorelipc::EventReceiver::keepUnreadOnClose();
    closeChannels();
    // The queue stops last, after the channel whose payloads feed it has been closed.
    mStateQueue->stop(false);
    DOVRA_LOG_DEBUG("Done");
}

// Reached from the monitor's task or from a heartbeat tick. Both watches are removed before the
// loss is reported. No new child is started and the pipes stay open until terminate; what follows
// is up to the receiver of the callback. The reason is a default one, without the avoidReconnect
// that a requested disconnect sets.
void QuorelProcess::onProcessDied()
{
    DOVRA_LOG_DEBUG("Quorel process died.");
    closeHandles();
    stopHeartBeatTimer();
    DOVRA_LOG_DEBUG("Issuing onQuorelConnectionLost callback");
    mCallback->onQuorelConnectionLost(QuorelDisconnectReason{});
    DOVRA_LOG_DEBUG("Done");
}

// The flag goes first, so new senders turn back before the channel closes; those already waiting
// in a send are woken by close().
void QuorelProcess::closeChannels()
{
    DOVRA_LOG_DEBUG("Closing Channels.");
    mChannelsOpen = false;
    mChannel.close();
    DOVRA_LOG_DEBUG("Done.");
}

// Swapping under the lock and releasing after it keeps a slow release from blocking childPid and
// ipcId. A second caller finds null pointers and has nothing to release, and childPid returns 0
// from the swap on.
void QuorelProcess::closeHandles()
{
    DOVRA_LOG_DEBUG("Closing Handles");
    std::shared_ptr<platform::IProcessMonitor> monitor;
    std::shared_ptr<platform::LaunchedProcess> process;
    {
        std::lock_guard lock(mHandlesMutex);
        monitor.swap(mProcessMonitor);
        process.swap(mProcess);
    }
    // The monitor first: it stops watching before the process is given up to the reaper.
    monitor.reset();
    process.reset();
    DOVRA_LOG_DEBUG("Done");
}

// Takes the same lock as the setup, so the handle is never reset while it is being assigned.
void QuorelProcess::stopHeartBeatTimer()
{
    DOVRA_LOG_DEBUG("Stopping mHeartBeatTimer.");
    std::lock_guard lock(mTimerMutex);
    mHeartBeatTimer.reset();
}

} // namespace network
