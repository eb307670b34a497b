// The other process of the channel tests. It joins names the test created and reports what it
// sees on standard output, one line each:
//   ipc_peer lists <base>               joins a command pipe for reading; prints its lists
//   ipc_peer packets <base>             prints every command packet as it arrives
//   ipc_peer echo <commands> <events>   sends every command payload back as an event payload
//   ipc_peer flood <events> <sender>    announces 2^40 bytes, sends chunks for them, then a text
// Log lines of the channel are printed as "<level> <message>".

#include "IpcTestRecords.h"

#include "Utilities/RootLogger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>

namespace {

// The listener's callbacks, the logger and main() all print, and the tests match whole lines.
std::mutex gOutputMutex;

void say(const std::string& line)
{
    std::lock_guard lock(gOutputMutex);
    std::fputs((line + "\n").c_str(), stdout);
    // The tests wait for lines while this process keeps running, and it never reaches the flush at
    // exit, so a buffered line would not be seen.
    std::fflush(stdout);
}

// Puts the channel's log lines on the same output as the reports. They start with a level, so a
// test that filters by "record " or "chunk " skips them.
class StdoutLogger : public dovra::Logger {
public:
    void write(const std::string&, const dovra::LogRecord& record) override { say(record.level + " " + record.message); }
    void openLogFiles() override {}
    void flushAndClose() override {}
    void flush() override {}
};

// pause() returns after a handled signal, hence the loop. As this never returns, the caller's
// pipe, listener and endpoints stay alive until the process is ended.
[[noreturn]] void waitToBeEnded()
{
    for (;;) {
        ::pause();
    }
}

// Searches by length, since a body may hold zero bytes before the marker and need not end in one.
bool holds(const unsigned char* bytes, std::size_t size, const char* marker)
{
    const std::size_t length = std::strlen(marker);
    return std::search(bytes, bytes + size, marker, marker + length) != bytes + size;
}

// Must stay equal to the words the token test in ipc_endpoint_test.cpp repeats, or its marker=1
// check fails.
constexpr const char* kMarker = "TOKEN-LIKE-SECRET";

int lists(const std::string& base)
{
    auto pipe = ipc::factory::create<ipc_test::CommandPacket, 50, ipc::dispatcher, dovra::IpcLogger>(base, 0);
    if (!pipe) {
        say("peer failed");
        return 1;
    }
    const ipc::list_snapshot seen = pipe->lists();
    say("lists " + std::to_string(seen.freeHead) + " " + std::to_string(seen.freeTail) + " " +
        std::to_string(seen.filledHead) + " " + std::to_string(seen.filledTail));
    // Done before "peer ready", so that a test which has waited for that line finds the log lines
    // of the join already printed.
    dovra::RootLogger::instance().drain();
    say("peer ready");
    waitToBeEnded();
}

int packets(const std::string& base)
{
    auto pipe = ipc::factory::create<ipc_test::CommandPacket, 50, ipc::dispatcher, dovra::IpcLogger>(base, 0);
    if (!pipe) {
        say("peer failed");
        return 1;
    }
    // Data ids announced so far. A packet does not say whether it is a record or a chunk, so one
    // whose id is in this set is taken as a chunk.
    auto announced = std::make_shared<std::set<std::string>>();
    auto listener = pipe->createListener();
    listener->start("peer", [announced](ipc_test::CommandPacket& packet) {
        const std::string id = packet.idText();
        const std::string marker = holds(packet.body, sizeof(packet.body), kMarker) ? "1" : "0";
        if (announced->count(id) != 0) {
            std::size_t used = sizeof(packet.body);
            // A chunk does not carry its length, so trailing zeros are trimmed: a full text chunk
            // of 4095 bytes plus its zero counts as 4095. This holds only for payloads that do not
            // end in zero bytes.
            while (used > 0 && packet.body[used - 1] == 0) {
                --used;
            }
            say("chunk bytes=" + std::to_string(used) + " marker=" + marker);
            return;
        }
        const ipc_test::Command& record = packet.record();
        const std::string dataId(record.dataId, ::strnlen(record.dataId, sizeof(record.dataId)));
        // An empty payload has no chunks, so its id is not remembered.
        if (record.dataSize > 0) {
            announced->insert(dataId);
        }
        say("record id=" + id + " type=" + std::to_string(record.type) + " size=" + std::to_string(record.dataSize) +
            " marker=" + marker);
    });
    say("peer ready");
    waitToBeEnded();
}

int echo(const std::string& commands, const std::string& events)
{
    auto sender = std::make_shared<ipc_test::EventSender>();
    auto receiver = std::make_shared<ipc_test::CommandReceiver>();
    // Opened before the receiver, whose callback may need to answer as soon as commands can
    // arrive.
    if (!sender->open(events)) {
        say("peer failed");
        return 1;
    }
    // A plain pointer, because a shared one captured in the receiver's own callback would keep the
    // receiver alive forever.
    ipc_test::CommandReceiver* in = receiver.get();
    const bool opened = receiver->open(commands, [sender, in](const std::string& id, const ipc_test::Command& record) {
        const std::string dataId(record.dataId, ::strnlen(record.dataId, sizeof(record.dataId)));
        // Copied because the answers are sent when the last chunk is in, long after the record's
        // slot may have been reused.
        const int32_t type = record.type;
        say("record id=" + id + " type=" + std::to_string(type) + " size=" + std::to_string(record.dataSize));
        switch (type) {
        case ipc_test::Binary:
            in->receiveRaw(dataId, record.dataSize, [sender, type](const unsigned char* data, uint64_t size) {
                sender->sendData("peer", type, data, size, nullptr);
            });
            break;
        case ipc_test::Text:
            in->receiveString(dataId, record.dataSize, false, [sender, type](const std::string& text) {
                sender->sendString("peer", type, text, nullptr);
            });
            break;
        case ipc_test::Json:
            in->receiveJson(dataId, record.dataSize, false, [sender, type](const dovra::json& value) {
                sender->sendJson("peer", type, value, nullptr);
            });
            break;
        default:
            sender->send("peer", [type](ipc_test::Event& event) { event.type = type; });
        }
    });
    if (!opened) {
        say("peer failed");
        return 1;
    }
    say("peer ready");
    waitToBeEnded();
}

int flood(const std::string& events, const std::string& senderId)
{
    ipc_test::EventSender sender;
    if (!sender.open(events)) {
        say("peer failed");
        return 1;
    }
    // 36 characters like a real data id, so it fits the 37-byte field with its zero.
    const std::string floodId = "0badc0de-0000-4000-8000-000000000000";
    sender.send(senderId, [&](ipc_test::Event& event) {
        event.type = ipc_test::Text;
        std::memcpy(event.dataId, floodId.c_str(), floodId.size() + 1);
        event.dataSize = uint64_t{1} << 40;
    });
    for (int chunk = 0; chunk < 3; ++chunk) {
        // Sent as records, but with the announced data id as packet id, which is how chunks look
        // to the receiver. Each would surface as an extra record if the refused id were not
        // claimed.
        sender.send(floodId, [](ipc_test::Event& event) { std::memset(&event, 'x', sizeof(event)); });
    }
    // An ordinary payload after the flood shows that the receiver still works.
    sender.sendString(senderId, ipc_test::Text, "after the flood", nullptr);
    say("peer done");
    waitToBeEnded();
}

} // namespace

int main(int argc, char** argv)
{
    dovra::RootLogger::instance().registerLogger(std::make_shared<StdoutLogger>());
    dovra::RootLogger::instance().setLogLevel(dovra::RootLoggerLevel::Debug);
    // A missing mode becomes an empty string, matches nothing and ends in the usage text with
    // status 2, as does a wrong number of names. A mode that cannot open its pipes returns 1.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "lists" && argc == 3) {
        return lists(argv[2]);
    }
    if (mode == "packets" && argc == 3) {
        return packets(argv[2]);
    }
    if (mode == "echo" && argc == 4) {
        return echo(argv[2], argv[3]);
    }
    if (mode == "flood" && argc == 4) {
        return flood(argv[2], argv[3]);
    }
    std::fputs("usage: ipc_peer lists|packets|echo|flood <names...>\n", stderr);
    return 2;
}
