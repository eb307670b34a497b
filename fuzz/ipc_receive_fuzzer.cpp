// The receive endpoint of the shared-memory channel, fed the packets a peer could write: records
// announcing payloads of any size under made-up or reused data ids, chunks in any order, ids
// without their terminating zero. Records are answered as the program answers them, by asking
// for the announced payload; nothing may read or write outside a buffer, and no payload above the
// limit may be allocated.

#include "FuzzInput.h"
#include "Services/Network/Quorel/Ipc/DovraIpc.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct Event {
    int32_t type;
    char dataId[37];
    uint64_t dataSize;
};

using Receiver = dovra::receive_endpoint<Event, 200, 4096, ipc::factory, ipc::dispatcher>;
using Packet = ipc::packet<Event, 4096>;

using fuzz_support::Input;


const char* const kIds[] = {"11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222",
                            "sender", ""};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input input(data, size);
    Receiver receiver;
    Receiver* self = &receiver;
    uint64_t delivered = 0;
    receiver.setRecordCallback([self, &delivered](const std::string&, const Event& record) {
        const std::string dataId(record.dataId, ::strnlen(record.dataId, sizeof(record.dataId)));
        switch (static_cast<uint32_t>(record.type) % 3) {
        case 0:
            self->receiveRaw(dataId, record.dataSize, [&delivered](const unsigned char*, uint64_t length) { delivered += length; });
            break;
        case 1:
            self->receiveString(dataId, record.dataSize, false,
                                [&delivered](const std::string& text) { delivered += text.size(); });
            break;
        default:
            self->receiveJson(dataId, record.dataSize, false, [&delivered](const dovra::json&) { ++delivered; });
        }
    });

    for (int packets = 0; packets < 256 && !input.empty(); ++packets) {
        Packet packet{};
        const uint8_t kind = input.byte();
        switch (kind % 3) {
        case 0: { // a record announcing a payload
            packet.setId("sender");
            Event& record = packet.record();
            record.type = input.byte();
            const char* id = kIds[input.byte() % 4];
            std::memcpy(record.dataId, id, std::strlen(id) + 1);
            const uint64_t announced = input.number();
            // Mostly sizes a few chunks long, sometimes whatever the input says.
            record.dataSize = (kind & 0x80) != 0 ? announced : announced % 20000;
            break;
        }
        case 1: // a chunk of one of the known ids
            packet.setId(kIds[input.byte() % 4]);
            input.bytes(packet.body, std::min<size_t>(input.byte() * 17u, sizeof(packet.body)));
            break;
        default: // anything at all, the id without its zero byte included
            input.bytes(packet.id, sizeof(packet.id));
            input.bytes(packet.body, sizeof(packet.body) < 64 ? sizeof(packet.body) : 64);
        }
        receiver.handlePacket(packet);
    }
    return delivered == UINT64_MAX ? 1 : 0;
}
