// The registry of data-channel connections over the network hub with faked connection managers:
// clients of one socket share one connection, hear its state as results, and events reach the
// registry's listeners. Connection managers report on the test's thread (fireConnectionEvent), so
// every result a client hears is seen in the step that caused it; the hub's posted work sits on
// the rig's manual scheduler and is drained before anything is counted.

#include "NetworkHubRig.h"

#include "Services/Network/QuorelConnectionHandlerManager.h"
#include "Services/Network/QuorelEvent.h"
#include "Utilities/StringUtils.h"
#include "testing/Eventually.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using hub_testing::HubRig;
using network::QuorelConnectionHandle;
using network::QuorelConnectionHandlerManager;
using network::QuorelDataChannelListener;
using testing_support::FakeQuorelConnectionManager;
using testing_support::LogCapture;
using Listener = QuorelDataChannelListener::Enum;

// Prefix that marks a log line as the registry's own. registryLines matches it at the very start
// of a message and cuts it off, so the expected lines in the tests are written without it.
const std::string kTag = "[QuorelConnectionHandlerManager] - ";

// What the clients heard, in order: "<step>:<client>:ok" or "<step>:<client>:<code>[ <message>]".
class Heard {
public:
    // Makes the result callback for one named client. The callback holds a bare pointer to this
    // Heard, so no result may be delivered once the Heard is gone. The step is read when the
    // result arrives, not when the callback is made: a client that obtains in step 1 and is
    // answered by a report in step 3 is recorded as "3:A:ok".
    QuorelConnectionHandlerManager::ResultCallback tell(const std::string& client)
    {
        return [this, client](const dovra::Result& result) {
            // Results can arrive on the reporter's thread and on client threads at once in the
            // threaded test, so the step is read and the entry appended under one lock.
            std::lock_guard lock(mMutex);
            std::string what = result.isSuccess() ? "ok" : std::to_string(result.errorCode());
            // The message is added only when there is one, which keeps the two error forms apart:
            // 1526 without a message gives "2:N:1526", while 1509 with one gives "2:R:1509 Quorel
            // connection lost.".
            if (!result.errorMessage().empty()) {
                what += " " + result.errorMessage();
            }
            mHeard.push_back(std::to_string(mStep) + ":" + client + ":" + what);
        };
    }
    // Sets the number that later results are recorded under. Tests that never call it see step 0,
    // hence entries such as "0:A:ok".
    void setStep(int step)
    {
        std::lock_guard lock(mMutex);
        mStep = step;
    }
    // Returns a copy made under the lock, so a caller can compare it while further results are
    // still coming in.
    std::vector<std::string> all()
    {
        std::lock_guard lock(mMutex);
        return mHeard;
    }

private:
    std::mutex mMutex;
    int mStep = 0;                   // guarded by mMutex
    std::vector<std::string> mHeard; // guarded by mMutex
};

// The registry's own log lines, as "<level>|<text after the tag>".
std::vector<std::string> registryLines()
{
    std::vector<std::string> lines;
    for (const auto& line : LogCapture::instance().lines()) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: a message that merely quotes the tag further in is left out, as are lines of other
        // components.
        if (line.message.rfind(kTag, 0) == 0) {
            // The tag and its trailing separator go, the level stays. A tagged "Quorel
            // connecting." logged at Info becomes "Info|Quorel connecting.".
            lines.push_back(line.level + "|" + line.message.substr(kTag.size()));
        }
    }
    return lines;
}

// A hub over faked connection managers and a registry made by the hub's default factory, with the
// core handing out the hub as its network manager.
struct RegistryRig {
    // By default the hub's posted work waits on the manual scheduler until it is drained. With
    // realPool set it runs on pool threads, so a test must then wait for its effects instead of
    // counting them at once.
    explicit RegistryRig(bool realPool = false) : hub(realPool)
    {
        // The log capture is one instance shared by the whole process. Without this, lines from an
        // earlier test or table row would show up in registryLines.
        LogCapture::instance().clear();
        hub.build();
        // The registry reaches the hub through the core when a connection is obtained, not through
        // a pointer handed to it here. That is why a test can put another network manager into the
        // core later and have the same registry use it.
        hub.core->setNetworkManager(hub.hub);
        registry = network::NetworkManagerFactories::defaults().handlerManager(dovra::handle<ICoreFramework>(hub.core));
    }
    ~RegistryRig()
    {
        // The registry goes while the core can still hand out the hub. After that the core lets go
        // of the hub, so neither is left holding on through the core when the members are
        // destroyed.
        registry.reset();
        hub.core->setNetworkManager(nullptr);
    }

    // Obtains with a fresh random id and turns the registry's output parameter into a return
    // value. The result is null when the hub gave no connection. The callback may already have run
    // by the time this returns, which happens when the socket is connected.
    std::shared_ptr<QuorelConnectionHandle> obtain(const std::string& socket, Listener listener,
                                                   QuorelConnectionHandlerManager::ResultCallback callback)
    {
        std::shared_ptr<QuorelConnectionHandle> handle;
        registry->obtainConnection(socket, handle, std::move(callback), listener, dovra::guid::generate());
        return handle;
    }

    // The connection managers the hub made for `socket`, oldest first.
    std::vector<std::shared_ptr<FakeQuorelConnectionManager>> managersOf(const std::string& socket)
    {
        // A socket that was given up and obtained again has more than one entry here, so callers
        // choose: front() is the first connection manager made, back() the one made last.
        std::vector<std::shared_ptr<FakeQuorelConnectionManager>> found;
        for (const auto& manager : hub.connections->made()) {
            // The hub passes the address on as a wide string while the tests name sockets in
            // UTF-8, so the name is converted before the comparison.
            if (manager->args.url == StringUtils::utf8ToWide(socket)) {
                found.push_back(manager);
            }
        }
        return found;
    }

    // How often any connection manager was asked to connect, and to sign out, once posted work ran.
    int callsContaining(const std::string& part)
    {
        // Connects and sign-outs reach the connection managers through work the hub posts.
        // Counting before the scheduler is drained would miss calls that are still queued.
        hub.drain();
        int count = 0;
        for (const auto& manager : hub.connections->made()) {
            const auto calls = manager->calls();
            // Counts calls, not connection managers: one that was asked to connect twice adds 2.
            count += static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
                // A substring is enough to match, so a caller can leave out trailing arguments:
                // "signOut:" also counts a call recorded as "signOut:500".
                return call.find(part) != std::string::npos;
            }));
        }
        return count;
    }

    // Declared before the registry because members are destroyed in reverse order, so the hub
    // outlives the registry.
    HubRig hub;
    std::shared_ptr<QuorelConnectionHandlerManager> registry;
};

// One action of a table row. The operation decides which of the other fields are read, and the
// helpers below fill in just those that their operation needs.
struct Step {
    enum Op { Obtain, Release, Report } op;
    std::string socket;
    // A plain number instead of the enum, so that rows can also use kinds that have no name, such
    // as 13 and -1.
    int32_t listener = 0; // Obtain, Release
    std::string client;   // Obtain
    // As the rows show: 0 is connecting, 1 restored, 2 lost, 3 failed pinning, 4 failure to
    // connect. 5 marks the socket disconnected without calling a client.
    int32_t kind = 0;     // Report: the connection event's kind
    // Matters for a loss (kind 2): value 4 asks to renegotiate and gives 4410, while value 1 gives
    // 1509.
    int32_t value = 0;    // Report: the value beside it
};

Step obtain(const std::string& socket, int32_t listener, const std::string& client)
{
    return Step{Step::Obtain, socket, listener, client};
}
// The kind need not be among the socket's listeners, and the outcome depends on how many there
// are. With the single listener 0, releasing 9 gives the connection up; with listeners 10 and 11,
// releasing 12 keeps both.
Step release(const std::string& socket, int32_t listener)
{
    return Step{Step::Release, socket, listener, {}};
}
Step report(const std::string& socket, int32_t kind, int32_t value = 0)
{
    // The fields are filled by position, so the unused listener and client need placeholders
    // before kind and value can be given.
    return Step{Step::Report, socket, 0, {}, kind, value};
}

// One row of the table: the steps to play and all that must be seen afterwards. Results and log
// lines are compared whole and in order, so an extra, missing or swapped entry fails the row.
struct RegistryCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> heard;
    // Expected registry log. Listener kinds are listed in ascending order, not in order of
    // arrival: 13 obtained before -1 still prints as "-1,13".
    std::vector<std::string> lines;
    // Stays at 1 when a disconnected socket is connected again, since the existing connection
    // manager is reused. It becomes 2 when a socket is given up and then obtained anew.
    size_t managers;  // connection managers the hub made
    // Can exceed the number of managers: after a report of kind 4 or 5, the next obtain asks the
    // same connection manager to connect once more, giving 2 connects on 1 manager.
    int connects;     // connect() calls that reached a connection manager
    int signOuts;     // connections given up
};

const char* const kAux = "AuxiliaryDevice";

// Each case starts from an empty registry; steps are numbered from 1 in `heard`.
const std::vector<RegistryCase>& registryCases()
{
    // To trace one row, take the failure to connect. Step 1 creates the handle and connects. Step
    // 2 reports kind 4, so X hears "2:X:1531" and the socket is marked disconnected. Step 3 finds
    // the handle present but disconnected and connects again, which makes 2 connects on 1 manager.
    // X2 hears nothing, because no report follows its obtain.
    static const std::vector<RegistryCase> cases{
        {"TwoKindsShareOneHandleAndBothHearTheRestoredConnectionOnce",
         {obtain("s1", 0, "A"), obtain("s1", 1, "B"), report("s1", 1)},
         {"3:A:ok", "3:B:ok"},
         {"Debug|Handle for quorel channel not present: s1. Create a new handle for listener = AuxiliaryDevice",
          "Debug|Handle for quorel channel already present: s1. Reuse the handle with connection state = Connecting "
          "and listener = RemoteDesktopControl, all listeners = AuxiliaryDevice,RemoteDesktopControl",
          "Debug|Handle for this socket already present, and socket conneciting. Nothing to do",
          "Debug|Quorel high speed data channel updated state successfully = 1 with status socket connected",
          "Info|Quorel connection restored.",
          "Debug|Number of listeners to notify for quorel socket = s1 is = 2"},
         1, 1, 0},
        {"AClientOfAConnectedSocketIsAnsweredInsideObtain",
         {obtain("s1", 0, "A"), report("s1", 1), obtain("s1", 2, "C")},
         {"2:A:ok", "3:C:ok"},
         {"Debug|Handle for quorel channel not present: s1. Create a new handle for listener = AuxiliaryDevice",
          "Debug|Quorel high speed data channel updated state successfully = 1 with status socket connected",
          "Info|Quorel connection restored.",
          "Debug|Number of listeners to notify for quorel socket = s1 is = 1",
          "Debug|Handle for quorel channel already present: s1. Reuse the handle with connection state = Connected "
          "and listener = VoiceTranscription, all listeners = AuxiliaryDevice,VoiceTranscription",
          "Debug|Handle for this socket already present, and socket connected already. Just fire notification"},
         1, 1, 0},
        {"TheSameKindTwiceKeepsOneListenerWithTheSecondCallback",
         {obtain("s1", 0, "A"), obtain("s1", 0, "A2"), report("s1", 1)},
         {"3:A2:ok"},
         {"Debug|Handle for quorel channel not present: s1. Create a new handle for listener = AuxiliaryDevice",
          "Debug|Handle for quorel channel already present: s1. Reuse the handle with connection state = Connecting "
          "and listener = AuxiliaryDevice, all listeners = AuxiliaryDevice",
          "Debug|Handle for this socket already present, and socket conneciting. Nothing to do",
          "Debug|Quorel high speed data channel updated state successfully = 1 with status socket connected",
          "Info|Quorel connection restored.",
          "Debug|Number of listeners to notify for quorel socket = s1 is = 1"},
         1, 1, 0},
        {"ReleasingTheOnlyListenerUnderAnotherKindGivesTheConnectionUp",
         {obtain("s1", 0, "A"), release("s1", 9), obtain("s1", 0, "A")},
         {},
         {"Debug|Handle for quorel channel not present: s1. Create a new handle for listener = AuxiliaryDevice",
          "Debug|Release quorel connection for socket = s1 and listener = Whiteboard",
          "Debug|Handle for quorel channel not present: s1. Create a new handle for listener = AuxiliaryDevice"},
         2, 2, 1},
        {"ReleasingOneOfTwoListenersKeepsTheConnection",
         {obtain("s1", 0, "A"), obtain("s1", 3, "M"), release("s1", 0), report("s1", 1)},
         {"4:M:ok"},
         {"Debug|Handle for quorel channel not present: s1. Create a new handle for listener = AuxiliaryDevice",
          "Debug|Handle for quorel channel already present: s1. Reuse the handle with connection state = Connecting "
          "and listener = MeetingReaction, all listeners = AuxiliaryDevice,MeetingReaction",
          "Debug|Handle for this socket already present, and socket conneciting. Nothing to do",
          "Debug|Close quorel connection for socket = s1 and listener = AuxiliaryDevice, all listeners = "
          "MeetingReaction",
          "Debug|Quorel high speed data channel updated state successfully = 1 with status socket connected",
          "Info|Quorel connection restored.",
          "Debug|Number of listeners to notify for quorel socket = s1 is = 1"},
         1, 1, 0},
        {"ReleasingAnUnknownSocketDoesNothing", {release("s9", 0), release("s9", 12)}, {}, {}, 0, 0, 0},
        {"ReleasingAKindNotAmongTwoListenersKeepsBoth",
         {obtain("s1", 10, "F"), obtain("s1", 11, "L"), release("s1", 12)},
         {},
         {"Debug|Handle for quorel channel not present: s1. Create a new handle for listener = FileSharing",
          "Debug|Handle for quorel channel already present: s1. Reuse the handle with connection state = Connecting "
          "and listener = LiveStreaming, all listeners = FileSharing,LiveStreaming",
          "Debug|Handle for this socket already present, and socket conneciting. Nothing to do",
          "Debug|Close quorel connection for socket = s1 and listener = CallEnergy, all listeners = "
          "FileSharing,LiveStreaming"},
         1, 1, 0},
        {"AConnectingReportChangesNothingAndCallsNobody",
         {obtain("s1", 0, "A"), report("s1", 0), obtain("s1", 4, "E")},
         {},
         {"Debug|Handle for quorel channel not present: s1. Create a new handle for listener = AuxiliaryDevice",
          "Info|Quorel connecting.",
          "Debug|Handle for quorel channel already present: s1. Reuse the handle with connection state = Connecting "
          "and listener = MediaEncryption, all listeners = AuxiliaryDevice,MediaEncryption",
          "Debug|Handle for this socket already present, and socket conneciting. Nothing to do"},
         1, 1, 0},
        {"AReportOfKindFiveMarksTheSocketDisconnectedAndTheNextClientConnectsAgain",
         {obtain("s1", 0, "A"), report("s1", 1), report("s1", 5), obtain("s1", 5, "B")},
         {"2:A:ok"},
         {"Debug|Handle for quorel channel not present: s1. Create a new handle for listener = AuxiliaryDevice",
          "Debug|Quorel high speed data channel updated state successfully = 1 with status socket connected",
          "Info|Quorel connection restored.",
          "Debug|Number of listeners to notify for quorel socket = s1 is = 1",
          "Debug|Quorel high speed data channel updated state successfully = 1 with status socket disconnected",
          "Debug|Handle for quorel channel already present: s1. Reuse the handle with connection state = "
          "Disconnected and listener = BreakoutSession, all listeners = AuxiliaryDevice,BreakoutSession",
          "Debug|Handle for this socket already present, but socket is disconnected. Just try to connect again"},
         1, 2, 0},
        {"ALossAskingToRenegotiateGivesEveryListener4410",
         {obtain("s1", 0, "A"), obtain("s1", 6, "H"), report("s1", 2, 4)},
         {"3:A:4410 Renegotiation requested.", "3:H:4410 Renegotiation requested."},
         {"Debug|Handle for quorel channel not present: s1. Create a new handle for listener = AuxiliaryDevice",
          "Debug|Handle for quorel channel already present: s1. Reuse the handle with connection state = Connecting "
          "and listener = LegacyHalvoMessage, all listeners = AuxiliaryDevice,LegacyHalvoMessage",
          "Debug|Handle for this socket already present, and socket conneciting. Nothing to do",
          "Debug|Quorel high speed data channel updated state successfully = 1 with status socket disconnected",
          "Info|Quorel connection lost. Reason:Renegotiation requested.",
          "Debug|Number of listeners to notify for quorel socket = s1 is = 2"},
         1, 1, 0},
        {"AnyOtherLossGives1509",
         {obtain("s1", 7, "R"), report("s1", 2, 1)},
         {"2:R:1509 Quorel connection lost."},
         {"Debug|Handle for quorel channel not present: s1. Create a new handle for listener = RecordingStream",
          "Debug|Quorel high speed data channel updated state successfully = 1 with status socket disconnected",
          "Info|Quorel connection lost. Reason:Quorel connection lost.",
          "Debug|Number of listeners to notify for quorel socket = s1 is = 1"},
         1, 1, 0},
        {"FailedPinningGives1526",
         {obtain("s1", 8, "N"), report("s1", 3)},
         {"2:N:1526"},
         {"Debug|Handle for quorel channel not present: s1. Create a new handle for listener = Annotation",
          "Debug|Quorel high speed data channel updated state successfully = 1 with status socket disconnected",
          "Info|Quorel connection canceled because of cert-pinning failed.",
          "Debug|Number of listeners to notify for quorel socket = s1 is = 1"},
         1, 1, 0},
        {"FailureToConnectGives1531AndAReconnectOnTheNextObtain",
         {obtain("s1", 12, "X"), report("s1", 4), obtain("s1", 12, "X2")},
         {"2:X:1531"},
         {"Debug|Handle for quorel channel not present: s1. Create a new handle for listener = CallEnergy",
          "Debug|Quorel high speed data channel updated state successfully = 1 with status socket disconnected",
          "Error|Failed to connect to quorel.",
          "Debug|Number of listeners to notify for quorel socket = s1 is = 1",
          "Debug|Handle for quorel channel already present: s1. Reuse the handle with connection state = "
          "Disconnected and listener = CallEnergy, all listeners = CallEnergy",
          "Debug|Handle for this socket already present, but socket is disconnected. Just try to connect again"},
         1, 2, 0},
        {"KindsWithoutANamePrintAsNumbers",
         {obtain("s1", 13, "U"), obtain("s1", -1, "V"), release("s1", 13)},
         {},
         {"Debug|Handle for quorel channel not present: s1. Create a new handle for listener = 13",
          "Debug|Handle for quorel channel already present: s1. Reuse the handle with connection state = Connecting "
          "and listener = -1, all listeners = -1,13",
          "Debug|Handle for this socket already present, and socket conneciting. Nothing to do",
          "Debug|Close quorel connection for socket = s1 and listener = 13, all listeners = -1"},
         1, 1, 0},
        {"SocketsAreKeptApart",
         {obtain("s1", 0, "A"), obtain("s2", 0, "B"), report("s2", 1), report("s1", 3)},
         {"3:B:ok", "4:A:1526"},
         {"Debug|Handle for quorel channel not present: s1. Create a new handle for listener = AuxiliaryDevice",
          "Debug|Handle for quorel channel not present: s2. Create a new handle for listener = AuxiliaryDevice",
          "Debug|Quorel high speed data channel updated state successfully = 1 with status socket connected",
          "Info|Quorel connection restored.",
          "Debug|Number of listeners to notify for quorel socket = s2 is = 1",
          "Debug|Quorel high speed data channel updated state successfully = 1 with status socket disconnected",
          "Info|Quorel connection canceled because of cert-pinning failed.",
          "Debug|Number of listeners to notify for quorel socket = s1 is = 1"},
         2, 2, 0},
    };
    return cases;
}

// Plays each row of the table against a new rig, then compares results, log lines and call counts.
// It also checks that clients of one socket were given the same handle, and that the registry asks
// the hub for shared connections under its own adapter name.
TEST(QuorelConnectionHandlerManager, ClientsOfASocketShareItsConnectionAndHearItsState)
{
    for (const RegistryCase& row : registryCases()) {
        // Adds the row's name to failure messages, which would otherwise point at the same few
        // lines for every row.
        SCOPED_TRACE(row.name);
        RegistryRig rig;
        Heard heard;
        // Held weakly: a client that releases its kind drops its handle too.
        std::map<std::string, std::vector<std::weak_ptr<QuorelConnectionHandle>>> handles;
        // Raised before each step is played, so the first step is number 1, as the rows expect.
        int number = 0;
        for (const Step& step : row.steps) {
            heard.setStep(++number);
            // Kinds without an enumerator are cast as they are. The registry has to cope with them
            // and prints them as numbers.
            const auto listener = static_cast<Listener>(step.listener);
            switch (step.op) {
            case Step::Obtain: {
                auto handle = rig.obtain(step.socket, listener, heard.tell(step.client));
                // A failed ASSERT leaves the whole test, so the rows after this one are not
                // played.
                ASSERT_TRUE(handle) << "step " << number;
                // The strong handle ends with this block. From here on the test holds only a weak
                // reference and does not itself keep the connection in use.
                handles[step.socket].push_back(handle);
                break;
            }
            case Step::Release:
                rig.registry->releaseConnection(step.socket, listener);
                break;
            case Step::Report: {
                // The newest connection manager is the one in use when a socket was given up and
                // obtained again; a report from an older one would come from a connection the
                // registry no longer has.
                const auto managers = rig.managersOf(step.socket);
                // Calling back() on an empty vector is undefined, so a row that reports on a
                // socket nobody obtained must stop here.
                ASSERT_FALSE(managers.empty()) << "step " << number;
                // Runs the whole report on this thread. The clients' callbacks have returned
                // before the next step number is set, which is what makes the recorded numbers
                // exact.
                managers.back()->fireConnectionEvent(step.kind, static_cast<NetworkEventArgs>(step.value));
                break;
            }
            }
        }
        EXPECT_EQ(heard.all(), row.heard);
        EXPECT_EQ(registryLines(), row.lines);
        EXPECT_EQ(rig.hub.connections->made().size(), row.managers);
        // This call drains the scheduler first, so connects still queued from the last steps are
        // included.
        EXPECT_EQ(rig.callsContaining("obtainQuorelConnection:NetworkManager::connectToQuorel"), row.connects);
        EXPECT_EQ(rig.callsContaining("signOut:"), row.signOuts);
        // Where a connection was given up, the socket's handles belong to different connections,
        // so they are compared only in rows without a sign-out.
        if (row.signOuts == 0) {
            for (const auto& [socket, kept] : handles) {
                // Two weak pointers share an owner when neither orders before the other. This
                // works even after the handles have expired, when lock() would yield null for each
                // of them and the comparison would prove nothing. The named capture is there
                // because a structured binding cannot be captured directly before C++20.
                EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [&kept = kept](const auto& handle) {
                    return !handle.owner_before(kept.front()) && !kept.front().owner_before(handle);
                })) << socket;
            }
        }
        for (const auto& manager : rig.hub.connections->made()) {
            EXPECT_EQ(manager->kind, network::QuorelConnectionManagerType::Shared);
            EXPECT_EQ(manager->args.name, "QuorelDataChannelAdapter");
        }
    }
}

// Another client of the hub serves the socket already: the hub reports it restored from inside
// the registry's request, on the calling thread, while the registry holds its lock. The request
// completes, the socket is Connected and the new client hears success once, before obtain returns.
TEST(QuorelConnectionHandlerManager, ASocketTheHubServesAlreadyIsConnectedAtOnce)
{
    RegistryRig rig;
    // Asks the hub directly, bypassing the registry, so that a connection for "s1" exists before
    // the registry has heard of the socket.
    auto other = rig.hub.hub->createQuorelConnection(
        "OtherClient", u"s1", [](const dovra::guid&, const network::QuorelConnectionEvent&, const NetworkEventArgs&) {},
        [](const dovra::guid&, const std::shared_ptr<network::QuorelEvent>&) {});
    ASSERT_TRUE(other);
    // Drops whatever was logged while the other client connected, so the lines compared below come
    // from the two obtains.
    LogCapture::instance().clear();
    Heard heard;

    heard.setStep(1);
    const auto handle = rig.obtain("s1", Listener::AuxiliaryDevice, heard.tell("A"));
    ASSERT_TRUE(handle);
    // Equal ids show that the registry was given the connection made for the other client.
    EXPECT_EQ(handle->getId(), other->getId());
    // The test fires no report itself, so this result can only have come from inside the obtain
    // call.
    EXPECT_EQ(heard.all(), std::vector<std::string>{"1:A:ok"});

    heard.setStep(2);
    rig.obtain("s1", Listener::RemoteDesktopControl, heard.tell("B"));
    EXPECT_EQ(heard.all(), (std::vector<std::string>{"1:A:ok", "2:B:ok"}));
    // The order shows the nesting: the state change and the notification are logged after the
    // handle is announced as new, yet within the first obtain. The second obtain finds the socket
    // Connected and answers without another report.
    EXPECT_EQ(registryLines(),
              (std::vector<std::string>{
                  "Debug|Handle for quorel channel not present: s1. Create a new handle for listener = AuxiliaryDevice",
                  "Debug|Quorel high speed data channel updated state successfully = 1 with status socket connected",
                  "Info|Quorel connection restored.",
                  "Debug|Number of listeners to notify for quorel socket = s1 is = 1",
                  "Debug|Handle for quorel channel already present: s1. Reuse the handle with connection state = "
                  "Connected and listener = RemoteDesktopControl, all listeners = AuxiliaryDevice,RemoteDesktopControl",
                  "Debug|Handle for this socket already present, and socket connected already. Just fire notification",
              }));
    // The single connection manager is the one made for the other client; the registry's request
    // added none.
    EXPECT_EQ(rig.hub.connections->made().size(), 1u);
}

// A hub whose factory makes no connection manager at first answers no handle: nothing is kept
// and nobody is called, and the next obtain for the socket asks again.
TEST(QuorelConnectionHandlerManager, NoConnectionFromTheHubKeepsNothingAndTheNextObtainTriesAgain)
{
    RegistryRig rig;
    // The factory refers to this flag instead of copying it, so clearing it later changes what the
    // hub already built from that factory does.
    std::atomic<bool> refuse{true};
    auto factories = rig.hub.factories();
    // Copied before the member is overwritten. The new factory calls this copy; going through the
    // member would make it call itself.
    const auto make = factories.connectionManager;
    factories.connectionManager = [&refuse, make](network::QuorelConnectionManagerType kind,
                                                  network::QuorelConnectionManagerArgs args) {
        // While refusing, the rig's own factory is not reached, so a refused attempt leaves no
        // entry in the list of made connection managers.
        return refuse ? nullptr : make(kind, std::move(args));
    };
    auto refusing = std::make_shared<network::NetworkManager>(rig.hub.core, nullptr, rig.hub.tasks, factories);
    // Replaces the rig's hub in the core. The registry was built earlier but picks up the refusing
    // hub at its next obtain.
    rig.hub.core->setNetworkManager(refusing);
    LogCapture::instance().clear();
    Heard heard;

    // Asked twice to show that the first refusal left no entry behind: the second attempt again
    // finds no handle for the socket.
    EXPECT_FALSE(rig.obtain("s1", Listener::AuxiliaryDevice, heard.tell("A")));
    EXPECT_FALSE(rig.obtain("s1", Listener::AuxiliaryDevice, heard.tell("A")));
    refuse = false;
    const auto handle = rig.obtain("s1", Listener::AuxiliaryDevice, heard.tell("A"));
    ASSERT_TRUE(handle);
    ASSERT_EQ(rig.hub.connections->made().size(), 1u);
    rig.hub.connections->made().front()->fireConnectionEvent(network::QuorelConnectionEvent::Connected);
    // One success, from the attempt that got a connection. The prefix is 0 because this test sets
    // no step.
    EXPECT_EQ(heard.all(), std::vector<std::string>{"0:A:ok"});
    const std::string created =
        "Debug|Handle for quorel channel not present: s1. Create a new handle for listener = AuxiliaryDevice";
    const auto lines = registryLines();
    // Two refusals and one success make 3. Had a refused attempt been kept, a later obtain would
    // have logged that the handle was already present.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), created), 3);
    EXPECT_EQ(rig.callsContaining("obtainQuorelConnection:NetworkManager::connectToQuorel"), 1);
    // The core lets go of the refusing hub here, while the flag its factory refers to still
    // exists. The rig was declared before the flag, so its destructor would come too late for
    // that.
    rig.hub.core->setNetworkManager(nullptr);
}

// During shut-down the core or its network manager may be gone: no handle, nothing kept.
TEST(QuorelConnectionHandlerManager, GoneCoreOrNetworkManagerGivesNoHandle)
{
    Heard heard;
    {
        auto core = std::make_shared<testing_support::FakeCoreFramework>();
        auto registry = std::make_shared<QuorelConnectionHandlerManager>(dovra::handle<ICoreFramework>(core));
        std::shared_ptr<QuorelConnectionHandle> handle;
        // First situation: the core is there but has no network manager. The handle must stay null
        // and the callback silent.
        registry->obtainConnection("s1", handle, heard.tell("A"), Listener::AuxiliaryDevice, {});
        EXPECT_FALSE(handle);
        // Second situation: the test gives up its core, and the registry has to find that out by
        // itself at the next call.
        core.reset();
        registry->obtainConnection("s1", handle, heard.tell("A"), Listener::AuxiliaryDevice, {});
        EXPECT_FALSE(handle);
        // Releasing has to work here as well, for a socket that was never stored and with no core
        // to ask.
        registry->releaseConnection("s1", Listener::AuxiliaryDevice);
    }
    EXPECT_TRUE(heard.all().empty());
}

// A client's result callback may come back into the registry, for this socket or another.
TEST(QuorelConnectionHandlerManager, AResultCallbackMayObtainAndReleaseConnections)
{
    RegistryRig rig;
    Heard heard;
    std::shared_ptr<QuorelConnectionHandle> second;
    auto aux = heard.tell("A");
    // Captures by reference, so the rig, the recorder, aux and second must all outlive the
    // connection's reports. Having recorded the result, it obtains another socket and then
    // releases the very listener it is being called for, which takes away the entry the registry
    // is busy notifying.
    const auto first = rig.obtain("s1", Listener::AuxiliaryDevice, [&](const dovra::Result& result) {
        aux(result);
        rig.registry->obtainConnection("s2", second, heard.tell("B"), Listener::Whiteboard, {});
        rig.registry->releaseConnection("s1", Listener::AuxiliaryDevice);
    });
    // Runs the callback above before it returns, so second is already set on the next line.
    rig.managersOf("s1").front()->fireConnectionEvent(network::QuorelConnectionEvent::Connected);
    ASSERT_TRUE(second);
    EXPECT_EQ(rig.managersOf("s2").size(), 1u);

    // Called inside obtain, on a connected socket: the callback releases its own kind.
    auto again = heard.tell("C");
    std::shared_ptr<QuorelConnectionHandle> third;
    // Brings "s2" to Connected, which answers B and makes sure the next obtain calls its client at
    // once, not on a later report.
    rig.managersOf("s2").front()->fireConnectionEvent(network::QuorelConnectionEvent::Connected);
    rig.registry->obtainConnection(
        "s2", third,
        [&](const dovra::Result& result) {
            again(result);
            // Whiteboard still listens on "s2", so this removes one kind and the connection stays.
            rig.registry->releaseConnection("s2", Listener::CallEnergy);
        },
        Listener::CallEnergy, {});
    EXPECT_EQ(heard.all(), (std::vector<std::string>{"0:A:ok", "0:B:ok", "0:C:ok"}));
    const auto lines = registryLines();
    // The two log texts tell the outcomes apart. "Release" means the last listener went and the
    // connection was given up, as for "s1"; "Close" means one kind was taken off while others
    // remain, as for "s2".
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Debug|Release quorel connection for socket = s1 and listener = AuxiliaryDevice"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Debug|Close quorel connection for socket = s2 and listener = CallEnergy, all listeners = "
                        "Whiteboard"),
              lines.end());
}

// Records each event with the id of the connection it came from. The shared pointers are kept as
// they are, so tests compare which event object arrived, not what it contains.
class EventListener : public network::IQuorelConnectionHandlerManagerCallback {
public:
    void onDataChannelEvent(const dovra::guid& connectionId, const std::shared_ptr<network::QuorelEvent>& event) override
    {
        std::lock_guard lock(mMutex);
        mHeard.emplace_back(connectionId, event);
    }
    std::vector<std::pair<dovra::guid, std::shared_ptr<network::QuorelEvent>>> heard()
    {
        // Copies under the lock, since events may still be arriving from the reporter's thread.
        std::lock_guard lock(mMutex);
        return mHeard;
    }

private:
    std::mutex mMutex;
    std::vector<std::pair<dovra::guid, std::shared_ptr<network::QuorelEvent>>> mHeard; // guarded by mMutex
};

// Events of every socket go to every live listener of the registry, whatever the listener kinds.
TEST(QuorelConnectionHandlerManager, EventsOfEverySocketReachEveryLiveListener)
{
    RegistryRig rig;
    const auto first = std::make_shared<EventListener>();
    const auto second = std::make_shared<EventListener>();
    auto gone = std::make_shared<EventListener>();
    rig.registry->registerCallback(first);
    // Registered between the other two, so the test also shows that a listener that has gone does
    // not stop the one after it from being reached.
    rig.registry->registerCallback(gone);
    rig.registry->registerCallback(second);
    const std::weak_ptr<EventListener> watched = gone;
    // Drops the test's only strong reference. The expiry check at the end holds only if the
    // registry did not keep the listener alive.
    gone.reset();

    // The returned handle is discarded and no result callback is given: the registry itself keeps
    // the connection, and events do not depend on either.
    rig.obtain("s1", Listener::AuxiliaryDevice, {});
    rig.obtain("s2", Listener::LiveStreaming, {});
    const auto one = rig.managersOf("s1").front();
    const auto two = rig.managersOf("s2").front();
    const auto a = std::make_shared<network::QuorelEvent>();
    const auto b = std::make_shared<network::QuorelEvent>();
    one->fireEvent(a);
    two->fireEvent(b);

    // Listeners get the id of the connection that raised the event, in firing order: first the
    // event of "s1", then that of "s2".
    const std::vector<std::pair<dovra::guid, std::shared_ptr<network::QuorelEvent>>> expected{{one->getId(), a},
                                                                                               {two->getId(), b}};
    EXPECT_EQ(first->heard(), expected);
    EXPECT_EQ(second->heard(), expected);
    EXPECT_TRUE(watched.expired());
}

// A client keeps its handle after the registry went: the connection's reports reach nothing.
TEST(QuorelConnectionHandlerManager, ReportsAfterTheRegistryWentReachNothing)
{
    RegistryRig rig;
    Heard heard;
    const auto listener = std::make_shared<EventListener>();
    rig.registry->registerCallback(listener);
    // Kept through the rest of the test, so the connection outlives the registry and can still
    // report.
    const auto handle = rig.obtain("s1", Listener::AuxiliaryDevice, heard.tell("A"));
    ASSERT_TRUE(handle);
    rig.registry.reset();
    // Clears the lines from obtaining and from the registry's end, so any registry line found
    // below must come from the late reports.
    LogCapture::instance().clear();

    const auto manager = rig.managersOf("s1").front();
    // Both kinds of report are tried, since a state change and an event go to different receivers:
    // the client's result callback and the registered listener.
    manager->fireConnectionEvent(network::QuorelConnectionEvent::Connected);
    manager->fireEvent(std::make_shared<network::QuorelEvent>());
    EXPECT_TRUE(heard.all().empty());
    EXPECT_TRUE(listener->heard().empty());
    EXPECT_TRUE(registryLines().empty());
}

// Clients obtain and release on their own threads while the connection manager reports from
// another, over the task library's real pool (race detector tree). Result callbacks come back into
// the registry, which they could not while its lock was held; every client of the socket gets the
// one shared handle; the sign-outs the hub posts for given-up connections run before the end.
TEST(QuorelConnectionHandlerManager, ClientsAndReportsOnManyThreads)
{
    RegistryRig rig(true);
    Heard heard;
    const auto listener = std::make_shared<EventListener>();
    rig.registry->registerCallback(listener);
    // The anchor keeps its kind registered while the clients run. "s1" thus never loses its last
    // listener, so the clients' releases cannot give the connection up and each obtain must return
    // this same handle.
    auto anchor = rig.obtain("s1", Listener::AuxiliaryDevice, heard.tell("anchor"));
    ASSERT_TRUE(anchor);
    const auto manager = rig.managersOf("s1").front();

    std::atomic<bool> stop{false};
    std::thread reporter([&] {
        int32_t kind = 0;
        while (!stop) {
            manager->fireConnectionEvent(kind);
            manager->fireEvent(std::make_shared<network::QuorelEvent>());
            // Goes through kinds 0 to 5 and back to 0, so clients meet the socket while it is
            // connecting, connected and disconnected.
            kind = (kind + 1) % 6;
        }
    });
    std::vector<std::thread> clients;
    for (int index = 1; index <= 4; ++index) {
        clients.emplace_back([&, index] {
            // The clients use kinds 1 to 4, one each, and the anchor uses 0. Sharing a kind would
            // let one client replace another's callback or release its listener.
            const auto kind = static_cast<Listener>(index);
            for (int round = 0; round < 100; ++round) {
                std::shared_ptr<QuorelConnectionHandle> handle;
                rig.registry->obtainConnection(
                    "s1", handle,
                    [&](const dovra::Result&) {
                        // Coming back in proves the lock is not held here.
                        std::shared_ptr<QuorelConnectionHandle> probe;
                        // The clients share this second socket. It can be given up and made anew
                        // many times during the run, so the hub may end up with many connection
                        // managers for it.
                        rig.registry->obtainConnection("s-probe", probe, {}, kind, {});
                        rig.registry->releaseConnection("s-probe", kind);
                    },
                    kind, {});
                EXPECT_EQ(handle, anchor);
                rig.registry->releaseConnection("s1", kind);
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    // Set only after the clients have finished, so reports keep coming during their whole run.
    stop = true;
    reporter.join();
    // How many events arrive depends on timing, so the test asks just for at least one.
    EXPECT_FALSE(listener->heard().empty());

    // The registry and the anchor are the last holders of the connection to "s1". Both must go
    // before the wait below, or its sign-out would never be posted.
    rig.registry.reset();
    anchor.reset();
    const auto given = rig.hub.connections->made();
    // Sign-outs run on pool threads, so the test polls for them instead of checking once. The list
    // includes the connection manager of "s1" and those made for the probes, and each must have
    // been signed out.
    EXPECT_TRUE(testing_support::eventually([&] {
        return std::all_of(given.begin(), given.end(), [](const auto& probe) {
            const auto calls = probe->calls();
            return std::find(calls.begin(), calls.end(), "signOut:500") != calls.end();
        });
    }));
}

} // namespace
