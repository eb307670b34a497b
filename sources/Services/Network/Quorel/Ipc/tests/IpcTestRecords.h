#pragma once

// Records with the layout the channel's two real records have (a command of 88 bytes, an event of
// 56), shared by the tests and the peer program they start.

#include "Services/Network/Quorel/Ipc/DovraIpc.h"

#include <cstddef>
#include <cstdint>

namespace ipc_test {

struct Command {
    int32_t type;
    char reserved[37];
    char dataId[37];
    uint64_t dataSize;
};
static_assert(sizeof(Command) == 88 && offsetof(Command, dataId) == 41 && offsetof(Command, dataSize) == 80);

struct Event {
    int32_t type;
    char dataId[37];
    uint64_t dataSize;
};
static_assert(sizeof(Event) == 56 && offsetof(Event, dataId) == 4 && offsetof(Event, dataSize) == 48);

// Type codes the peer echoes by kind.
enum Type : int32_t { Plain = 3, Binary = 2, Text = 6, Json = 8, End = 99 };

using CommandPacket = ipc::packet<Command, 4096>;
using EventPacket = ipc::packet<Event, 4096>;
using CommandPipe = dovra::pipe<CommandPacket, 50>;
using EventPipe = dovra::pipe<EventPacket, 200>;
using CommandSender = dovra::send_endpoint<Command, 50, 4096, ipc::factory>;
using EventSender = dovra::send_endpoint<Event, 200, 4096, ipc::factory>;
using CommandReceiver = dovra::receive_endpoint<Command, 50, 4096, ipc::factory, ipc::dispatcher>;
using EventReceiver = dovra::receive_endpoint<Event, 200, 4096, ipc::factory, ipc::dispatcher>;
// The program's side: commands out, events in.
using Channel = ipc::send_receive_channel<CommandSender, EventReceiver>;

static_assert(CommandPipe::kRegionSize == 208224);
static_assert(EventPipe::kRegionSize == 832824);

} // namespace ipc_test
