// The child-process event channel connection, fed the event packets a child could write: records of
// any type code (the seven known ones and others) announcing payloads under a few reused data ids,
// payload chunks in any order, state payloads that are JSON or not, and the disconnecting state.
// Every packet goes through the connection's own handling (onEventReceived and its payload
// receivers); the state payloads are then run by its serial queue. Nothing may read or write outside
// a buffer, and the ordering of state events must hold whatever arrives.

#include "FuzzInput.h"
#include "Services/Network/Quorel/QuorelProcess.h"
#include "Services/Network/TaskManager.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeTimerManager.h"
#include "testing/ManualScheduler.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

using fuzz_support::Input;


// Takes every callback and does nothing with it.
class QuietCallback : public network::IQuorelNetworkConnectionCallback {
public:
    void onQuorelConnectionLost(const network::QuorelDisconnectReason&) override {}
    void onQuorelConnected(const network::QuorelConnected&) override {}
    void onFailedToCreateConnection(const network::QuorelResponse&) override {}
    void onQuorelEventArrived(const std::shared_ptr<network::QuorelMessage>&) override {}
    void onServerTime(const std::string&) override {}
};

const char* const kIds[] = {"0b7f4c1e-9a2d-4e3f-8c5b-1d2e3f4a5b6c", "data", "", "6f1d9a52-3c84-4e0b-a7d3-52b9e81c40f6"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto scheduler = std::make_shared<testing_support::ManualScheduler>();
    static const auto core = [] {
        auto made = std::make_shared<testing_support::FakeCoreFramework>();
        made->setTaskManager(std::make_shared<network::TaskManager>("quorel", scheduler));
        made->setTimerManager(std::make_shared<testing_support::FakeTimerManager>());
        return made;
    }();
    static const auto callback = std::make_shared<QuietCallback>();

    Input input(data, size);
    auto connection =
        std::make_shared<network::QuorelProcess>("Fuzz", dovra::handle<ICoreFramework>(core), callback);
    auto packet = std::make_unique<quorelipc::EventPacket>();
    for (int packets = 0; packets < 256 && !input.empty(); ++packets) {
        std::memset(static_cast<void*>(packet.get()), 0, sizeof(*packet));
        const uint8_t kind = input.byte();
        if (kind == 0xff) {
            connection->disconnect();
            continue;
        }
        const char* id = kIds[input.byte() % 4];
        if (kind % 3 == 0) {
            // A chunk: raw body bytes under one of the ids, possibly without a terminating zero.
            packet->setId(id);
            if (input.byte() % 8 == 0) {
                std::memset(packet->id, 'z', sizeof(packet->id));
            }
            input.bytes(packet->body, input.byte() % 2 ? sizeof(packet->body) : input.byte());
        } else {
            packet->setId("fake-child-sender");
            quorelipc::Event& record = packet->record();
            record.type = static_cast<quorelipc::Event::Type>(input.byte() % 9 == 8 ? int32_t(input.number())
                                                                                     : int32_t(kind % 8));
            const uint8_t sizeKind = input.byte();
            record.dataSize = sizeKind % 16 == 0 ? input.number() : input.number() % 12000;
            std::strncpy(record.dataId, id, sizeof(record.dataId));
            if (sizeKind % 7 == 0) {
                std::memset(record.dataId, 'q', sizeof(record.dataId));
            }
        }
        connection->handleEventPacket(*packet);
        scheduler->drain();
    }
    connection.reset();
    scheduler->drain();
    return 0;
}
