#pragma once

#include "Utilities/Guid.h"
#include "Utilities/NotificationHelper.h"
#include "Utilities/Result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace network {

class QuorelConnectionHandle;
struct QuorelEvent;

// The kinds of data-channel client that share event-channel connections.
struct QuorelDataChannelListener {
    enum Enum : int32_t {
        AuxiliaryDevice = 0,
        RemoteDesktopControl = 1,
        VoiceTranscription = 2,
        MeetingReaction = 3,
        MediaEncryption = 4,
        BreakoutSession = 5,
        LegacyHalvoMessage = 6,
        RecordingStream = 7,
        Annotation = 8,
        Whiteboard = 9,
        FileSharing = 10,
        LiveStreaming = 11,
        CallEnergy = 12,
    };

    // The kind's name as log lines show it; a value without a name prints as its number.
    static std::string name(Enum listener);
};

// Listener of every event that arrives on any of the registry's connections.
class IQuorelConnectionHandlerManagerCallback {
public:
    virtual ~IQuorelConnectionHandlerManagerCallback() = default;
    virtual void onDataChannelEvent(const dovra::guid& connectionId, const std::shared_ptr<QuorelEvent>& event) = 0;
};

// Lets data-channel clients share one event-channel connection per socket name. Each client names
// itself by its listener kind and learns through its result callback when the shared connection
// comes up (success), drops or fails (an error code).
class IQuorelConnectionHandlerManager : public NotificationHelper<IQuorelConnectionHandlerManagerCallback> {
public:
    using ResultCallback = std::function<void(const dovra::Result&)>;

    ~IQuorelConnectionHandlerManager() override = default;

    // Hands the socket's shared connection to `handle` (empty when none could be made) and keeps
    // `callback` for the listener kind, replacing one kept before. The callback may run on the
    // calling thread before this returns, when the socket is connected already. `connectionId` is
    // not used.
    virtual void obtainConnection(const std::string& socketName, std::shared_ptr<QuorelConnectionHandle>& handle,
                                  ResultCallback callback, QuorelDataChannelListener::Enum listener,
                                  const dovra::guid& connectionId) = 0;
    // Forgets the listener kind; the last listener of a socket takes the connection with it.
    virtual void releaseConnection(const std::string& socketName, QuorelDataChannelListener::Enum listener) = 0;
};

} // namespace network
