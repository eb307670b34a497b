#pragma once

// The records the program and the event-channel child exchange over the shared-memory channel.
// Both sides build them from this header: every offset and size is a wire format.

#include "Services/Network/Quorel/Ipc/DovraIpc.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorelipc {

// Body of a command record packet (88 bytes of the 4,096).
struct Command {
    enum Type : int32_t { HeartBeat = 0, Terminate = 1, Connect = 2, Ping = 3, Pong = 4, Disconnect = 5, SendMessage = 6 };
    Type type;
    // Never written by the program: it holds what the slot held (the pipe clears every slot).
    char reserved[37];
    // Written only for commands that carry a payload.
    char dataId[37];
    uint64_t dataSize;
};
static_assert(sizeof(Command) == 88);
static_assert(offsetof(Command, reserved) == 4 && offsetof(Command, dataId) == 41 && offsetof(Command, dataSize) == 80);

// Body of an event record packet (56 bytes of the 4,096).
struct Event {
    enum Type : int32_t {
        HeartBeat = 0,
        ConnectionLost = 1,
        CertsRejected = 2,
        Connected = 3,
        ConnectFailed = 4,
        EventArrived = 5,
        ServerTime = 6,
    };
    Type type;
    char dataId[37];
    uint64_t dataSize;
};
static_assert(sizeof(Event) == 56);
static_assert(offsetof(Event, dataId) == 4 && offsetof(Event, dataSize) == 48);

// The payload of a Connect command. Texts are UTF-8 and zero-terminated; a text is copied only
// when it is shorter than its field (8,191, 2,047 and 127 bytes at most).
struct ConnectRequest {
    char quorelUrl[8192];
    char bearerToken[8192];
    char proxyAddress[8192];
    char proxyUser[2048];
    char proxyPassword[2048];
    char userAgent[128];
    bool itClientTracking;
    int64_t connectStartTime; // milliseconds since 1970
    bool timeoutServerPings;
};
static_assert(sizeof(ConnectRequest) == 28824);
static_assert(offsetof(ConnectRequest, bearerToken) == 8192 && offsetof(ConnectRequest, proxyAddress) == 16384 &&
              offsetof(ConnectRequest, proxyUser) == 24576 && offsetof(ConnectRequest, proxyPassword) == 26624 &&
              offsetof(ConnectRequest, userAgent) == 28672 && offsetof(ConnectRequest, itClientTracking) == 28800 &&
              offsetof(ConnectRequest, connectStartTime) == 28808 &&
              offsetof(ConnectRequest, timeoutServerPings) == 28816);

// Written into the id of every command record packet; the child knows it.
inline constexpr const char* kCommandSenderId = "6f1d9a52-3c84-4e0b-a7d3-52b9e81c40f6";

// The channel base name of a channel id ("qrl_<id>"); the pipes add "_cmd" and "_evt".
inline std::string channelBaseName(const std::string& ipcId)
{
    return "qrl_" + ipcId;
}
inline std::string commandPipeName(const std::string& ipcId)
{
    return channelBaseName(ipcId) + "_cmd";
}
inline std::string eventPipeName(const std::string& ipcId)
{
    return channelBaseName(ipcId) + "_evt";
}

using CommandSender = dovra::send_endpoint<Command, 50, 4096, ipc::factory>;
using EventReceiver = dovra::receive_endpoint<Event, 200, 4096, ipc::factory, ipc::dispatcher>;
// The program's side: commands out, events in.
using Channel = ipc::send_receive_channel<CommandSender, EventReceiver>;
using EventPacket = ipc::packet<Event, 4096>;
using CommandPacket = ipc::packet<Command, 4096>;

} // namespace quorelipc
