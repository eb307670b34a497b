/*
 * Lets a test run network code without a network: every fake logs the calls it gets, and the test
 * scripts the answers through public fields. The fakes are independent of each other, except that
 * several FakeKelvo objects can write to one CallJournal and the connection factory keeps every
 * manager it makes. Logs and held completions sit behind a mutex per object and are handed out as
 * copies, while callbacks run outside that mutex so they can call back into the same fake. Fields
 * that are neither atomic nor guarded have to be set before the code under test starts its
 * threads.
 */
#pragma once

#include "Services/Network/AuthTokenProvidersPool.h"
#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/IKelvo.h"
#include "Utilities/Result.h"
#include "Utilities/StringUtils.h"
#include "Services/Network/InternetConnectivityChecker.h"
#include "Services/Network/QuorelConnection.h"
#include "Services/Network/QuorelConnectionHandlerManager.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Stand-ins for the components the network hub makes, each recording what it was asked. They
// answer at once on the calling thread or hold completions for the test to answer (or never),
// where the real components answer later on their own threads.
namespace testing_support {

// Appends names to one shared journal, for tests of order across components.
class CallJournal {
public:
    // The position in the list is the order in which callers got the lock, so entries from
    // different threads have an order but only calls that follow one another have a meaningful
    // one.
    void add(const std::string& entry)
    {
        std::lock_guard lock(mMutex);
        mEntries.push_back(entry);
    }
    std::vector<std::string> entries() const
    {
        std::lock_guard lock(mMutex);
        return mEntries;
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mEntries; // guarded by mMutex
};

// Device registration. `silent` keeps every completion unanswered (a service that never replies).
class FakeKelvo : public network::IKelvo {
public:
    // Without a journal the calls are simply not noted; everything else works the same.
    explicit FakeKelvo(std::shared_ptr<CallJournal> journal = nullptr) : mJournal(std::move(journal)) {}

    // The three codes are read at the moment of each call, so a test can let the first
    // registration fail and change the code before the next.
    std::atomic<int> registerCode{0};
    std::atomic<int> unregisterCode{0};
    std::atomic<int> refreshCode{0};
    std::atomic<bool> silent{false};
    // Not atomic, and neither is orgId: set both before other threads can ask for them.
    dovra::guid userId;
    std::string orgId;

    void initialize() override { note("kelvo.initialize"); }
    void registerKelvo(bool initialLogin, Completion completion) override
    {
        {
            // The flag is stored and the lock released before the answer, because a completion may
            // register again at once or read initialLogins().
            std::lock_guard lock(mMutex);
            mInitialLogins.push_back(initialLogin);
        }
        note("kelvo.register");
        answer(completion, registerCode);
    }
    void refreshKelvo(Completion completion) override
    {
        note("kelvo.refresh");
        answer(completion, refreshCode);
    }
    void unregisterKelvo(Completion completion) override
    {
        note("kelvo.unregister");
        answer(completion, unregisterCode);
    }
    dovra::guid getUserId() override { return userId; }
    std::string getOrgId() override { return orgId; }
    std::shared_ptr<void> reservedComponentA() override { return {}; }
    std::shared_ptr<void> reservedComponentB() override { return {}; }
    std::shared_ptr<void> reservedComponentC() override { return {}; }
    std::vector<std::string> reservedList() override { return {}; }
    std::shared_ptr<void> reservedComponentD() override { return {}; }
    int32_t reservedMode() override { return 2; }
    network::RegionInfo getRegionInfo() override { return {}; }
    std::string getDeviceType() override { return "WINDOWS"; }
    int32_t reservedFlags() override { return 0; }
    // Answers at once with an empty region and a success.
    void fetchRegionInfo(RegionCompletion completion) override
    {
        note("kelvo.fetchRegionInfo");
        // Answers even while silent is set; that switch covers register, refresh and unregister
        // only.
        if (completion) {
            completion({}, dovra::Result());
        }
    }
    bool isRegistered() override { return false; }
    bool isReservedName(const std::string&) override { return false; }
    void setExtraKelvoPayload(const std::string&) override { note("kelvo.setExtraKelvoPayload"); }
    void overrideMicroServices(const std::string&) override {}
    void reservedOperation(const std::string&, const std::string&) override {}
    void reservedOperation(const std::string&) override {}

    std::vector<bool> initialLogins() const
    {
        std::lock_guard lock(mMutex);
        return mInitialLogins;
    }
    // Completions kept while silent.
    std::vector<Completion> held() const
    {
        // Copies, so the test can run them without the lock, with a code of its own choice. They
        // stay in the list after being run, so a second call returns them again.
        std::lock_guard lock(mMutex);
        return mHeld;
    }

private:
    void note(const std::string& entry)
    {
        if (mJournal) {
            mJournal->add(entry);
        }
    }
    // Common end of register, refresh and unregister. The journal entry is already made when this
    // runs, so it comes before anything the completion itself causes.
    void answer(const Completion& completion, int code)
    {
        if (silent) {
            // Only the completion is kept, not the code, so changes to the scripted codes do not
            // affect held ones.
            std::lock_guard lock(mMutex);
            mHeld.push_back(completion);
            return;
        }
        // Called without a check for an empty completion, unlike in fetchRegionInfo, so callers
        // must pass a callable one. It runs before the caller's register, refresh or unregister
        // call returns.
        completion(code, {});
    }

    const std::shared_ptr<CallJournal> mJournal;
    mutable std::mutex mMutex;
    std::vector<bool> mInitialLogins; // guarded by mMutex
    std::vector<Completion> mHeld;    // guarded by mMutex
};

// One physical event-channel connection. The test drives its callbacks with fireConnectionEvent
// and fireEvent, as the real manager does from its own threads.
class FakeQuorelConnectionManager : public network::IQuorelConnectionManager {
public:
    FakeQuorelConnectionManager(network::QuorelConnectionManagerType kind, network::QuorelConnectionManagerArgs args)
        : kind(kind), args(std::move(args)), mId(dovra::guid::generate())
    {
    }

    const network::QuorelConnectionManagerType kind;
    // Const and public, so a test can read it without a lock and call the stored callbacks
    // directly.
    const network::QuorelConnectionManagerArgs args;
    // 0 stands for not connected. The test sets it by hand; fireConnectionEvent does not change
    // it.
    std::atomic<int64_t> connectedSince{0};

    void initialQuorelConnect() override { record("initialQuorelConnect"); }
    void obtainQuorelConnection(const std::string& reason, bool, bool) override
    {
        // Argument values are joined to the name with a colon, so a test compares plain text:
        // reason "x" gives "obtainQuorelConnection:x". The two flags are not recorded.
        record("obtainQuorelConnection:" + reason);
    }
    void releaseQuorelConnection(const std::string& reason, bool) override
    {
        record("releaseQuorelConnection:" + reason);
    }
    void signOut(int64_t timeoutMs) override { record("signOut:" + std::to_string(timeoutMs)); }
    void shutdown(int64_t timeoutMs) override { record("shutdown:" + std::to_string(timeoutMs)); }
    void onNetworkEvent(NetworkEventArgs event) override
    {
        record("onNetworkEvent:" + std::to_string(static_cast<int>(event)));
    }
    void onPowerEvent(int event) override { record("onPowerEvent:" + std::to_string(event)); }
    // Logged as UTF-8 under the short prefix "send:", not under the method's name.
    void sendMessage(const std::u16string& text) override { record("send:" + StringUtils::wideToUtf8(text)); }
    int getReconnectPhase() override { return 0; }
    // Reports readiness through the return value alone; the callback is not run and the call is
    // not logged.
    bool prepareForSuspension(std::function<void(bool)>) override { return true; }
    bool wasDisconnectedAt(int64_t timeMs) override
    {
        // Read once, so both comparisons see the same value even if the test changes it meanwhile.
        // With a start of 100, time 150 gives false, time 100 also false and time 50 true; a start
        // of 0 gives true for every time.
        const int64_t since = connectedSince;
        return !(since != 0 && since <= timeMs);
    }
    int64_t getConnectedSince() override { return connectedSince; }
    bool useInProcessConnection() override { return true; }
    dovra::guid getId() const override { return mId; }
    std::u16string getConnectionUrl() override { return args.url; }
    std::shared_ptr<network::RestrictedNetworkSupervisor> getRestrictedNetworkSupervisor() override { return nullptr; }
    std::u16string getUrl() const override { return args.url; }

    // Runs the hub's callback on the test's thread with this connection's own id, and without
    // mMutex, so the callback may call methods that record. The callback must have been set in the
    // args.
    void fireConnectionEvent(int32_t state, NetworkEventArgs value = static_cast<NetworkEventArgs>(0))
    {
        args.onConnectionEvent(mId, network::QuorelConnectionEvent{state, {}}, value);
    }
    // Ownership of the event passes on to the callback; the event itself is not logged.
    void fireEvent(std::shared_ptr<network::QuorelEvent> event) { args.onEventArrived(mId, std::move(event)); }

    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mMutex);
        return mCalls;
    }

private:
    void record(const std::string& call)
    {
        std::lock_guard lock(mMutex);
        mCalls.push_back(call);
    }

    const dovra::guid mId;
    mutable std::mutex mMutex;
    std::vector<std::string> mCalls; // guarded by mMutex
};

// Makes FakeQuorelConnectionManagers and keeps them, in creation order.
class FakeQuorelConnectionFactory {
public:
    std::shared_ptr<network::IQuorelConnectionManager> make(network::QuorelConnectionManagerType kind,
                                                            network::QuorelConnectionManagerArgs args)
    {
        // The factory keeps a second reference, so the test can inspect a manager, or fire events
        // from it, after the code under test has let it go.
        auto made = std::make_shared<FakeQuorelConnectionManager>(kind, std::move(args));
        std::lock_guard lock(mMutex);
        mMade.push_back(made);
        return made;
    }
    std::vector<std::shared_ptr<FakeQuorelConnectionManager>> made() const
    {
        std::lock_guard lock(mMutex);
        return mMade;
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::shared_ptr<FakeQuorelConnectionManager>> mMade; // guarded by mMutex
};

// The HTTP engine: records forwarded calls by name; prepareForSuspension answers as scripted.
class FakeHttpRequestManager : public network::IHttpRequestManager {
public:
    // When set, prepareForSuspension runs it with the completion before answering `suspendReady`.
    std::function<void(const std::function<void(bool)>&)> duringSuspension;
    // Read after duringSuspension has run, so that hook can still change the answer.
    std::atomic<bool> suspendReady{true};
    std::atomic<bool> requestTimeValid{true};

    dovra::guid submitRestRequest(const network::RestRequest&, RestCompletion, const dovra::source::location&) override
    {
        record("submitRestRequest");
        // The completion is dropped and every request gets the same id, so a test cannot tell two
        // requests apart by it.
        return requestId;
    }
    bool cancelRequest(const dovra::guid&) override
    {
        record("cancelRequest");
        // Claims success for any id, including one that was never handed out.
        return true;
    }
    void downloadContent(const network::DataTransferRequest&, DownloadCallback, const dovra::source::location&) override
    {
        record("downloadContent");
    }
    void downloadContentToFile(const network::DataTransferRequest&, DownloadCallback,
                               const dovra::source::location&) override
    {
        record("downloadContentToFile");
    }
    void rawHttpRequest(const network::RawHttpRequest&, RawStatusCallback, RawDataCallback,
                        const dovra::source::location&) override
    {
        record("rawHttpRequest");
    }
    void uploadContentFromMemory(const network::DataTransferRequest&, UploadCallback) override
    {
        record("uploadContentFromMemory");
    }
    void uploadContentFromFile(const network::DataTransferRequest&, UploadCallback) override
    {
        record("uploadContentFromFile");
    }
    void clearSharedHttpClients() override { record("clearSharedHttpClients"); }
    void shutdown() override { record("shutdown"); }
    bool stop(std::chrono::milliseconds limit) override
    {
        // Returns at once without using up the limit, which appears in the log in milliseconds:
        // two seconds gives "stop:2000".
        record("stop:" + std::to_string(limit.count()));
        return true;
    }
    void setRequestObserver(std::function<void()>) override {}
    void onNetworkEvent(NetworkEventArgs event) override
    {
        record("onNetworkEvent:" + std::to_string(static_cast<int>(event)));
    }
    bool wasDisconnected(int64_t) override { return false; }
    bool isRequestTimeValid(int64_t) override { return requestTimeValid; }
    bool prepareForSuspension(std::function<void(bool)> done) override
    {
        record("prepareForSuspension");
        {
            // The completion is stored before the hook runs, and the lock ends with this block, so
            // the hook can look at calls() and suspensionCompletions().
            std::lock_guard lock(mMutex);
            mSuspensionCompletions.push_back(done);
        }
        if (duringSuspension) {
            // Lets a test complete the suspension before the method has returned, the case where
            // the callback overtakes the return value.
            duringSuspension(done);
        }
        return suspendReady;
    }
    void addHeaderMapEntries(const std::map<std::string, std::string>&) override { record("addHeaderMapEntries"); }
    void removeHeaderMapEntries(const std::vector<std::string>&) override { record("removeHeaderMapEntries"); }
    void setDnsCacheOptions(bool, int64_t) override {}
    void setConnectivityErrorObserver(std::function<void()> observer) override
    {
        // Only the call is logged; the observer is dropped and hears of no error.
        record("setConnectivityErrorObserver");
    }

    // Unguarded: a test that wants a known id assigns it before requests are submitted.
    dovra::guid requestId = dovra::guid::generate();
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mMutex);
        return mCalls;
    }
    // Holds every completion given so far, including those that duringSuspension has already run,
    // so running them from here can answer the same suspension twice.
    std::vector<std::function<void(bool)>> suspensionCompletions() const
    {
        std::lock_guard lock(mMutex);
        return mSuspensionCompletions;
    }

private:
    void record(const std::string& call)
    {
        std::lock_guard lock(mMutex);
        mCalls.push_back(call);
    }

    mutable std::mutex mMutex;
    std::vector<std::string> mCalls;                                 // guarded by mMutex
    std::vector<std::function<void(bool)>> mSuspensionCompletions;   // guarded by mMutex
};

// Records the network events it hears.
class FakeConnectivityChecker : public network::InternetConnectivityChecker {
public:
    using InternetConnectivityChecker::InternetConnectivityChecker;

    void onNetworkEvent(NetworkEventArgs event) override
    {
        // Does not forward to the base class, so the base's own handling of the event does not
        // run.
        std::lock_guard lock(mMutex);
        mEvents.push_back(event);
    }
    std::vector<NetworkEventArgs> events() const
    {
        std::lock_guard lock(mMutex);
        return mEvents;
    }

private:
    mutable std::mutex mMutex;
    std::vector<NetworkEventArgs> mEvents; // guarded by mMutex
};

// A token provider that records its sign-ins.
class FakeTokenProvider : public network::IAuthTokenProvider {
public:
    void start() override {}
    void login(const dovra::encrypted_dovra_string& credential, network::LoginMethod method,
               std::function<void(int, const std::string&)>) override
    {
        // The credential itself is not kept, only whether it was empty, and the callback is
        // dropped, so the sign-in stays unanswered. After several sign-ins the two fields describe
        // the latest.
        logins.fetch_add(1);
        lastCredentialEmpty = credential.empty();
        lastMethod = method;
    }
    std::atomic<int> logins{0};
    std::atomic<bool> lastCredentialEmpty{false};
    // The initial value says nothing about a sign-in; check that logins is above 0 before reading
    // it.
    std::atomic<network::LoginMethod> lastMethod{network::LoginMethod::AuthorizationCode};
};

// A pool with a provider for the token types the test gives.
class FakeTokenProvidersPool : public network::IAuthTokenProvidersPool {
public:
    bool enabled = true;
    // Read without a lock by getProvider, so fill it before the pool is in use.
    std::map<network::TokenType, std::shared_ptr<FakeTokenProvider>> providers;

    bool isNewOAuthProviderEnabled() override { return enabled; }
    std::shared_ptr<network::IAuthTokenProvider> getProvider(network::TokenType type) override
    {
        // Looking up with find leaves the map unchanged for an unknown type, and the caller gets
        // null. The enabled flag plays no part here: a provider is returned even when it is false.
        const auto found = providers.find(type);
        return found == providers.end() ? nullptr : found->second;
    }
};

} // namespace testing_support
