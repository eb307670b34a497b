// Endpoints and payloads: what travels on the wire (seen by the peer program), reassembly in both
// directions through the peer, and what the receive endpoint does with packets a peer makes up.

#include "IpcTestSupport.h"

#include "testing/Eventually.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ipc_test::Channel;
using ipc_test::Command;
using ipc_test::CommandSender;
using ipc_test::Event;
using ipc_test::EventPacket;
using ipc_test::EventReceiver;
using testing_support::eventually;
using testing_support::LogCapture;

// Exactly 36 characters, as many as a packet keeps of an id, so it comes back whole and anything
// appended to it is cut.
const std::string kSender = "0f5ad3c5-2b52-4a4c-9f35-5d8b8f1c1e77";

// Repeats the alphabet. Neither 4096 nor 4095 is a multiple of 26 (they leave 14 and 13), so two
// neighbouring full chunks start with different letters and swapping them changes the text.
std::string bytes(size_t size)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>('a' + i % 26); // never zero, so a chunk's end shows in the body
    }
    return text;
}

// The lines the peer printed for packets, from the first record on.
std::vector<std::string> packetLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        // rfind with position 0 is a starts-with test. It leaves out the peer's log lines and
        // "peer ready", which share the same output.
        if (line.rfind("record ", 0) == 0 || line.rfind("chunk ", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

class WireTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The capture is shared by the tests in this process, so messages of an earlier test would
        // otherwise satisfy a check here.
        LogCapture::instance().clear();
        ASSERT_TRUE(sender.open(name, 1, ipc::open_role::creator));
        // Started only now: had it come first, it would have made the names and the creating
        // side would refuse them.
        peerProcess = ipc_test::startPeerProcess({"packets", name});
        ASSERT_TRUE(peer().waitForOutput("peer ready")) << peer().output();
    }

    // Sends an end mark and answers the peer's packet lines up to it.
    std::vector<std::string> seen()
    {
        // A new mark for each call makes the wait end on this call's record, not on an older one.
        // Packets are read in the order they were written, so the lines of all earlier packets are
        // out by then. The space after the mark keeps end-1 from matching end-10.
        const std::string mark = "end-" + std::to_string(++ends);
        sender.send(mark, [](Command& record) { record.type = ipc_test::End; });
        EXPECT_TRUE(peer().waitForOutput("record id=" + mark + " ")) << peer().output();
        auto lines = packetLines(peer().output());
        // The output is cumulative, so end marks of earlier calls are removed too. What is
        // returned still holds the packets of the whole test, not just those since the last call.
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const std::string& line) { return line.find(" type=99 ") != std::string::npos; }),
                    lines.end());
        return lines;
    }

    const std::string name = ipc_test::freshName();
    int ends = 0;
    CommandSender sender;
    // Declared after the sender and therefore destroyed before it, so the peer handle goes while
    // the sender's pipe is still open.
    std::unique_ptr<testing_support::ChildProcess> peerProcess;
    testing_support::ChildProcess& peer() { return *peerProcess; }
};

TEST_F(WireTest, PayloadsTravelAsOneRecordAndTheirChunks)
{
    struct Case {
        const char* what;
        std::function<bool()> send;
        std::vector<std::string> expected;
    };
    const std::string text = bytes(10000);
    // Binary chunks fill the body: 10000 = 4096 + 4096 + 1808. Text chunks leave one byte for the
    // zero: 10000 = 4095 + 4095 + 1810. The JSON text is two quotes longer, 10002, so its last
    // chunk has 1812. An empty text is announced but has no chunks.
    const std::vector<Case> cases{
        {"binary", [&] { return sender.sendData(kSender, ipc_test::Binary, text.data(), text.size(), nullptr); },
         {"type=2 size=10000", "chunk bytes=4096", "chunk bytes=4096", "chunk bytes=1808"}},
        {"text", [&] { return sender.sendString(kSender, ipc_test::Text, text, nullptr); },
         {"type=6 size=10000", "chunk bytes=4095", "chunk bytes=4095", "chunk bytes=1810"}},
        {"empty text", [&] { return sender.sendString(kSender, ipc_test::Text, "", nullptr); }, {"type=6 size=0"}},
        {"JSON", [&] { return sender.sendJson(kSender, ipc_test::Json, dovra::json::string(text), nullptr); },
         {"type=8 size=10002", "chunk bytes=4095", "chunk bytes=4095", "chunk bytes=1812"}},
    };
    size_t before = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ASSERT_TRUE(test.send());
        auto lines = seen();
        // seen() answers with the lines of the earlier cases as well. The first `before` lines are
        // dropped, and the count then grows by what this case added.
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        before += lines.size();
        ASSERT_EQ(lines.size(), test.expected.size());
        EXPECT_NE(lines[0].find("record id=" + kSender + " " + test.expected[0]), std::string::npos) << lines[0];
        for (size_t i = 1; i < lines.size(); ++i) {
            // Compared as a prefix, because the peer ends each chunk line with a marker field that
            // does not matter here.
            EXPECT_EQ(lines[i].rfind(test.expected[i], 0), 0u) << lines[i];
        }
    }
}

TEST_F(WireTest, SenderIdIsCutTo36Characters)
{
    // 40 characters go in. The expected line has a space right after the 36th, so a single
    // leftover character would fail the match.
    sender.send(kSender + "abcd", [](Command& record) { record.type = ipc_test::Plain; });
    const auto lines = seen();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("record id=" + kSender + " type=3", 0), 0u) << lines[0];
}

TEST_F(WireTest, ATokenInAChunkIsGoneFromTheRecordsThatReuseItsSlot)
{
    std::string secret;
    // Each round adds 18 characters, so the text stops at 18 * 223 = 4014. That is below 4095 and
    // travels as one chunk, which keeps the marker within a single slot.
    while (secret.size() < 4000) {
        secret += "TOKEN-LIKE-SECRET ";
    }
    ASSERT_TRUE(sender.sendString(kSender, ipc_test::Text, secret, nullptr));
    // Writes go round the 50 slots in order, so these records take the chunk's slot again.
    for (int i = 0; i < 60; ++i) {
        sender.send(kSender, [](Command& record) { record.type = ipc_test::Plain; });
    }
    const auto lines = seen();
    // One announcing record, one chunk and the 60 plain records. 60 is more than the 50 slots, so
    // the chunk's slot is certainly written again.
    ASSERT_EQ(lines.size(), 62u);
    EXPECT_EQ(lines[1], "chunk bytes=" + std::to_string(secret.size()) + " marker=1");
    for (size_t i = 2; i < lines.size(); ++i) {
        // The peer searches the whole body for the marker, so marker=0 also covers the bytes
        // behind the 88-byte record, which the fill callback never touches.
        EXPECT_NE(lines[i].find("type=3 size=0 marker=0"), std::string::npos) << lines[i];
    }
}

TEST_F(WireTest, TextHoldingAZeroByteIsRefused)
{
    // The length is passed because a string built from the literal alone would end at the zero
    // byte and hold just "in".
    EXPECT_FALSE(sender.sendString(kSender, ipc_test::Text, std::string("in\0side", 7), nullptr));
    EXPECT_TRUE(LogCapture::instance().contains("SendString refused a text holding a zero byte", "Error"));
    // The refusal comes before the announcing record is sent, so the peer gets nothing but the end
    // mark.
    EXPECT_TRUE(seen().empty());
}

// The program's side of the channel, the peer sending every payload back.
class EchoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogCapture::instance().clear();
        // The channel has to create both names before the peer is started, since the peer joins
        // them and the creator role refuses names that exist.
        ASSERT_TRUE(channel.open(commands, events, [this](const std::string& id, const Event& record) { onRecord(id, record); },
                                 ipc::open_role::creator));
        ASSERT_TRUE(channel.isOpen());
        peerProcess = ipc_test::startPeerProcess({"echo", commands, events});
        ASSERT_TRUE(peer().waitForOutput("peer ready")) << peer().output();
    }

    // The listener's callback uses the members below the channel.
    void TearDown() override { channel.close(); }

    // Asks for the payload a record announces, straight from the record callback. The receiver
    // must be registered before the chunks are handled, because a chunk that no receiver claims is
    // passed to this callback as if it were a record.
    void onRecord(const std::string& id, const Event& record)
    {
        // strnlen keeps the read inside the 37-byte field even when the sender left out the
        // terminating zero.
        const std::string dataId(record.dataId, ::strnlen(record.dataId, sizeof(record.dataId)));
        // The receivers below capture this by value. They run when the last chunk has arrived, and
        // by then onRecord has returned and its locals are gone.
        auto deliver = [this](std::string text) {
            std::lock_guard lock(mutex);
            received.push_back(std::move(text));
        };
        switch (record.type) {
        case ipc_test::Binary:
            channel.receiveRaw(dataId, record.dataSize, [deliver](const unsigned char* data, uint64_t size) {
                deliver("raw:" + std::string(reinterpret_cast<const char*>(data), size));
            });
            break;
        case ipc_test::Text:
            channel.receiveString(dataId, record.dataSize, true, [deliver](const std::string& text) { deliver("text:" + text); });
            break;
        case ipc_test::Json:
            channel.receiveJson(dataId, record.dataSize, false, [deliver](const dovra::json& value) {
                deliver("json:" + value.serialize());
            });
            break;
        default:
            // A record without a payload is noted with its packet id, which shows who sent it. The
            // prefixes of the other cases show which receive call delivered.
            deliver("record:" + id + ":" + std::to_string(record.type));
        }
    }

    // Waits for a total, not for new arrivals: `received` is never cleared, so a test asks for 1,
    // then 2, and looks at the last entry. The answer is a copy made under the lock and can be
    // read while more payloads arrive.
    std::vector<std::string> waitFor(size_t count)
    {
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(mutex);
            return received.size() >= count;
        })) << peer().output();
        std::lock_guard lock(mutex);
        return received;
    }

    const std::string commands = ipc_test::freshName() + "_cmd";
    const std::string events = ipc_test::freshName() + "_evt";
    Channel channel;
    std::unique_ptr<testing_support::ChildProcess> peerProcess;
    testing_support::ChildProcess& peer() { return *peerProcess; }
    std::mutex mutex;
    std::vector<std::string> received; // guarded by mutex
};

TEST_F(EchoTest, PayloadsComeBackWhole)
{
    // A million bytes need 245 chunks in either form, more than the 50 command slots or the 200
    // event slots. Neither pipe can hold the payload at once, so writing must go on while the
    // other side reads.
    const std::string large = bytes(1000000);
    ASSERT_TRUE(channel.sendData(kSender, ipc_test::Binary, large.data(), large.size(), nullptr));
    EXPECT_EQ(waitFor(1).back(), "raw:" + large);

    ASSERT_TRUE(channel.sendString(kSender, ipc_test::Text, large, nullptr));
    EXPECT_EQ(waitFor(2).back(), "text:" + large);

    dovra::json document = dovra::json::object();
    document["eventType"] = dovra::json::string("tovik.space_updated");
    // 9000 bytes exceed two text chunks (8190), so the document is cut inside this string and
    // parses only after it has been joined again.
    document["data"] = dovra::json::string(bytes(9000));
    ASSERT_TRUE(channel.sendJson(kSender, ipc_test::Json, document, nullptr));
    EXPECT_EQ(waitFor(3).back(), "json:" + document.serialize());

    ASSERT_TRUE(channel.sendString(kSender, ipc_test::Text, "", nullptr));
    EXPECT_EQ(waitFor(4).back(), "text:");

    ASSERT_TRUE(channel.send(kSender, [](Command& record) { record.type = ipc_test::Plain; }));
    // The id is "peer" and not kSender, because the peer sends its answers under its own id.
    EXPECT_EQ(waitFor(5).back(), "record:peer:3");
}

TEST_F(EchoTest, PayloadsSentAtOnceFromTwoThreadsAreEachReassembled)
{
    // 300000 bytes make 74 chunks each, so the two payloads have ample chance to interleave in the
    // pipe. Each has its own data id, which is what keeps them apart.
    const std::string first(300000, 'f');
    const std::string second(300000, 's');
    // launch::async forces a second thread. A deferred call would not run until get(), after the
    // other text had been sent.
    auto sending = std::async(std::launch::async, [&] { return channel.sendString(kSender, ipc_test::Text, first, nullptr); });
    ASSERT_TRUE(channel.sendString(kSender, ipc_test::Text, second, nullptr));
    ASSERT_TRUE(sending.get());
    auto texts = waitFor(2);
    // Either text may be complete first, so the order of arrival is not part of the check.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"text:" + first, "text:" + second}));
}

TEST(FloodTest, PeerAnnouncingAHugePayloadIsRefusedAndLaterPayloadsArrive)
{
    LogCapture::instance().clear();
    const std::string events = ipc_test::freshName() + "_evt";
    std::mutex mutex;
    std::vector<std::string> seen; // guarded by mutex
    EventReceiver receiver;        // closed before what its callback uses goes
    EventReceiver* self = &receiver;
    ASSERT_TRUE(receiver.open(events, [&](const std::string& id, const Event& record) {
        {
            std::lock_guard lock(mutex);
            seen.push_back("record:" + id);
        }
        const std::string dataId(record.dataId, ::strnlen(record.dataId, sizeof(record.dataId)));
        // For the huge announcement this call is refused, yet it still claims the data id, so the
        // chunks that follow are dropped. The second record's text is then received as usual.
        self->receiveString(dataId, record.dataSize, false, [&](const std::string& text) {
            std::lock_guard lock(mutex);
            seen.push_back("text:" + text);
        });
    }, ipc::open_role::creator));

    auto peer = ipc_test::startPeer({"flood", events, kSender});
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        // The record of the huge payload, the record of the small one, and the small one's text.
        return seen.size() == 3;
    })) << peer.output();
    {
        std::lock_guard lock(mutex);
        // The announced chunks went to the refused receiver, not to the record callback.
        EXPECT_EQ(seen, (std::vector<std::string>{"record:" + kSender, "record:" + kSender, "text:after the flood"}));
    }
    // 1099511627776 is 2^40, the size the peer announces.
    EXPECT_TRUE(LogCapture::instance().contains("of 1099511627776 bytes is larger than 32000000 bytes", "Error"));
    receiver.close();
}

// Packets fed straight into the receive endpoint, as a peer could write them.
class ReassemblyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The receiver is never opened. Packets are handled on the test's own thread, so `records`
        // needs no lock and results can be checked as soon as chunk() returns.
        receiver.setRecordCallback([this](const std::string& id, const Event& record) {
            records.push_back(id + ":" + std::to_string(record.type));
        });
    }

    // Content may be at most 4096 bytes, as the copy into the body is not checked. The rest of the
    // body is zero because the packet is value-initialized.
    void chunk(const std::string& id, const std::string& content)
    {
        EventPacket packet{};
        packet.setId(id);
        std::memcpy(packet.body, content.data(), content.size());
        receiver.handlePacket(packet);
    }

    EventReceiver receiver;
    std::vector<std::string> records;
};

TEST_F(ReassemblyTest, InterleavedChunksAreMatchedByDataId)
{
    std::string a;
    std::string b;
    // Each size is one full chunk plus a rest: 4096 + 10 for raw bytes, 4095 + 5 for text. The
    // text completes while the raw payload still lacks its second chunk.
    receiver.receiveRaw("id-a", 4096 + 10, [&](const unsigned char* data, uint64_t size) { a.assign(reinterpret_cast<const char*>(data), size); });
    receiver.receiveString("id-b", 4095 + 5, false, [&](const std::string& text) { b = text; });
    chunk("id-a", std::string(4096, 'A'));
    chunk("id-b", std::string(4095, 'B'));
    chunk("id-b", "bbbbb");
    EXPECT_TRUE(a.empty());
    chunk("id-a", "aaaaaaaaaa");
    EXPECT_EQ(a, std::string(4096, 'A') + "aaaaaaaaaa");
    EXPECT_EQ(b, std::string(4095, 'B') + "bbbbb");
    // A receiver is removed once its payload is complete.
    EXPECT_EQ(receiver.pendingReceivers(), 0u);
    EXPECT_TRUE(records.empty());
}

TEST_F(ReassemblyTest, ChunkThatNoReceiverTakesReachesTheRecordCallback)
{
    EventPacket packet{};
    packet.setId("nobody-asked");
    packet.record().type = 42;
    receiver.handlePacket(packet);
    // A chunk and a record have the same packet layout. Only a receiver registered for the id
    // makes a packet a chunk, so this one is read as a record of type 42.
    EXPECT_EQ(records, std::vector<std::string>{"nobody-asked:42"});
}

TEST_F(ReassemblyTest, EmptyPayloadsAreDeliveredAtOnce)
{
    bool raw = false;
    bool text = false;
    bool json = false;
    // No chunk follows an announcement of size 0, so nothing later could trigger the callback and
    // it has to run inside the receive call. Empty JSON arrives as null.
    receiver.receiveRaw("r", 0, [&](const unsigned char*, uint64_t size) { raw = size == 0; });
    receiver.receiveString("s", 0, false, [&](const std::string& value) { text = value.empty(); });
    receiver.receiveJson("j", 0, false, [&](const dovra::json& value) { json = value.is_null(); });
    EXPECT_TRUE(raw);
    EXPECT_TRUE(text);
    EXPECT_TRUE(json);
    EXPECT_EQ(receiver.pendingReceivers(), 0u);
}

TEST_F(ReassemblyTest, OversizedPayloadIsRefusedWithoutAllocatingAndItsChunksDropped)
{
    LogCapture::instance().clear();
    bool called = false;
    receiver.receiveRaw("huge", uint64_t{1} << 40, [&](const unsigned char*, uint64_t) { called = true; });
    // One byte over the limit, to test the boundary itself beside the far larger 2^40.
    receiver.receiveString("limit", ipc::kMaxPayloadSize + 1, false, [&](const std::string&) { called = true; });
    chunk("huge", "x");
    chunk("limit", "y");
    EXPECT_FALSE(called);
    // Refused ids stay claimed: without that, these two chunks would have shown up here as
    // records.
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(LogCapture::instance().count("bytes is larger than 32000000 bytes; its chunks are dropped", "Error"), 2u);

    std::string after;
    receiver.receiveString("next", 3, false, [&](const std::string& text) { after = text; });
    chunk("next", "ok!");
    EXPECT_EQ(after, "ok!");
}

TEST_F(ReassemblyTest, JsonThatDoesNotParseIsLoggedAndNotDelivered)
{
    LogCapture::instance().clear();
    bool called = false;
    // The announced size matches the five bytes of the chunk, so the payload is complete and
    // parsing is the step that fails.
    receiver.receiveJson("j", 5, false, [&](const dovra::json&) { called = true; });
    chunk("j", "{oops");
    EXPECT_FALSE(called);
    EXPECT_TRUE(LogCapture::instance().contains("JSON payload could not be parsed", "Error"));
}

TEST(SendEndpointTest, WithoutAPipeNothingIsSent)
{
    LogCapture::instance().clear();
    CommandSender sender;
    EXPECT_FALSE(sender.isOpen());
    // An empty fill function is fine here, and would be with a pipe too, as send() tests it before
    // the call.
    EXPECT_FALSE(sender.send(kSender, nullptr));
    EXPECT_FALSE(sender.sendString(kSender, ipc_test::Text, "text", nullptr));
    // One message from send() and one from the announcing record of sendString(), which then gives
    // up before any chunk.
    EXPECT_EQ(LogCapture::instance().count("[ipc-send-flow] Fail to get pipe", "Debug"), 2u);
}

TEST(DataIdTest, IsARandomVersion4Uuid)
{
    // The 4 opens the third group as the version, and 8, 9, a or b opens the fourth as the
    // variant. The 36 characters and a terminating zero exactly fill the 37-byte dataId.
    const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i) {
        const std::string id = ipc::detail::newDataId();
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 100u);
}

} // namespace

namespace {

TEST(ReceiveEndpointCloseTest, ClosingFromItsOwnCallbackLetsTheCallbackFinishWithItsRecord)
{
    LogCapture::instance().clear();
    const std::string events = ipc_test::freshName() + "_evt";
    // Declared before the receiver, so it is still there for the callback until the receiver has
    // been destroyed.
    std::promise<int32_t> typeAfterClose;
    EventReceiver receiver;
    ASSERT_TRUE(receiver.open(events, [&](const std::string&, const Event& record) {
        receiver.close(); // as a connection does when the child says it is ending
        typeAfterClose.set_value(record.type); // the packet is still mapped
    }, ipc::open_role::creator));
    ipc_test::EventSender sender;
    ASSERT_TRUE(sender.open(events));

    ASSERT_TRUE(sender.send("child", [](Event& record) { record.type = 7; }));
    // get() blocks until the callback has closed the receiver and read the record, so isOpen() can
    // be checked right after it.
    EXPECT_EQ(typeAfterClose.get_future().get(), 7);
    EXPECT_FALSE(receiver.isOpen());
    // The listener can stop only after the callback has returned, which may be later than get(),
    // so the message is polled for.
    ASSERT_TRUE(eventually([] { return LogCapture::instance().contains("[ipc-recv-flow] stop running", "Debug"); }));
}

} // namespace
