#pragma once

#include "Services/Network/IQuorelConnectionHandlerManager.h"
#include "Services/Network/NetworkEventArgs.h"
#include "Utilities/Handle.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class ICoreFramework;

namespace network {

struct QuorelConnectionEvent;

// The registry of data-channel connections. The network hub makes one and keeps it for its
// lifetime. The first client of a socket makes it open a connection through the core's network
// manager ("QuorelDataChannelAdapter", the socket name as the URL); later clients get the same
// handle, and the connection goes with the last client.
//
// Always owned by a std::shared_ptr: the state and event callbacks it installs hold it weakly and
// do nothing once it is gone. mMutex guards the entry table. It is held across the creation of a
// connection (the hub's call and connect()), never while a client's result callback or a
// registered listener runs, so those may call back into the registry.
//
// The hub reports a socket it serves already as restored at once, on the calling thread, from
// inside the creation, while mMutex is held here. Such a report is recognised by the creating
// thread, kept, and applied when the entry exists: a restored socket starts Connected and its
// first client hears success once, after the mutex is released.
class QuorelConnectionHandlerManager : public IQuorelConnectionHandlerManager,
                                       public std::enable_shared_from_this<QuorelConnectionHandlerManager> {
public:
    enum State : int32_t { Disconnected = 0, Connecting = 1, Connected = 2 };
    // "Disconnected", "Connecting", "Connected".
    static std::string stateName(int32_t state);

    explicit QuorelConnectionHandlerManager(dovra::handle<ICoreFramework> core);
    ~QuorelConnectionHandlerManager() override;

    void obtainConnection(const std::string& socketName, std::shared_ptr<QuorelConnectionHandle>& handle,
                          ResultCallback callback, QuorelDataChannelListener::Enum listener,
                          const dovra::guid& connectionId) override;
    void releaseConnection(const std::string& socketName, QuorelDataChannelListener::Enum listener) override;

private:
    struct ConnectionEntry {
        std::shared_ptr<QuorelConnectionHandle> handle;
        int32_t state = Connecting;
        // Ordered by kind, so log lines list the listeners the same way every time.
        std::map<QuorelDataChannelListener::Enum, ResultCallback> listeners;
    };

    // A state report that came in on the creating thread before its entry existed.
    struct EarlyReport {
        std::string socketName;
        int32_t kind = 0;
        NetworkEventArgs args{};
    };

    // Results to hand out once mMutex is released.
    struct PendingNotification {
        std::string socketName;
        int32_t kind = 0;
        NetworkEventArgs args{};
        std::vector<ResultCallback> callbacks;
    };

    // Under mMutex.
    std::shared_ptr<QuorelConnectionHandle> createQuorelConnection(const std::string& socketName,
                                                                   ResultCallback callback,
                                                                   QuorelDataChannelListener::Enum listener,
                                                                   const dovra::guid& connectionId,
                                                                   std::vector<PendingNotification>& pending);
    void onConnectionState(const std::string& socketName, const QuorelConnectionEvent& event, NetworkEventArgs args);
    void onConnectionEvent(const dovra::guid& connectionId, const std::shared_ptr<QuorelEvent>& event);

    // Under mMutex: the entry's new state for a report of `kind`, with its log line.
    void applyStateLocked(const std::string& socketName, int32_t kind);
    std::vector<ResultCallback> callbacksLocked(const std::string& socketName);
    // Outside mMutex: the report's log lines and, when it carries a result, every callback told.
    static void notify(const PendingNotification& notification);
    static std::string listenerNames(const ConnectionEntry& entry);

    const dovra::handle<ICoreFramework> mCore;
    std::mutex mMutex;
    std::unordered_map<std::string, std::shared_ptr<ConnectionEntry>> mEntries; // guarded by mMutex
    // The thread that holds mMutex while it creates a connection; none otherwise.
    std::atomic<std::thread::id> mCreatingThread{};
    // Touched only by the creating thread while it holds mMutex.
    std::vector<EarlyReport> mEarlyReports;
};

} // namespace network
