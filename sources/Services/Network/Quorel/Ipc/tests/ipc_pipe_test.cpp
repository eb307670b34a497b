// The pipe: named region and events shared by a creating side and a joining side. The joining
// side is the peer program where what it sees matters, and a second pipe object of this process
// (the same names, as a second process would hold them) where the test drives both ends.

#include "IpcTestSupport.h"

#include "platform/shared_memory_channel.h"
#include "testing/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using ipc_test::CommandPacket;
using ipc_test::CommandPipe;
using testing_support::eventually;
using testing_support::LogCapture;

// Writer and reader both come from this one instantiation, so they agree on the packet type and on
// 50 slots. The result is null when the pipe cannot be opened.
std::shared_ptr<CommandPipe> makePipe(const std::string& name, int32_t mode, ipc::open_role role)
{
    return ipc::factory::create<CommandPacket, 50, ipc::dispatcher, dovra::IpcLogger>(name, mode, role);
}

// The id is captured by value, so the handler stays valid after a temporary argument is gone.
CommandPipe::handler writeId(const std::string& id)
{
    return [id](CommandPacket& packet) { packet.setId(id); };
}

// Reads every filled packet now there and answers their ids in order.
std::vector<std::string> readAll(CommandPipe& reader)
{
    std::vector<std::string> ids;
    // readBlock() answers false on an empty pipe instead of waiting, and that ends the loop.
    while (reader.readBlock([&](CommandPacket& packet) { ids.push_back(packet.idText()); })) {
    }
    return ids;
}

// "p<first>" … "p<last>".
std::vector<std::string> idsFrom(int first, int last)
{
    std::vector<std::string> ids;
    // Both ends are included: idsFrom(1, 50) gives 50 ids, p1 to p50.
    for (int i = first; i <= last; ++i) {
        ids.push_back("p" + std::to_string(i));
    }
    return ids;
}

class PipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log capture is shared by the tests, and exact line counts below hold only if earlier
        // lines are gone.
        LogCapture::instance().clear();
        // The creating side must come first: a creator refuses names that already exist, while the
        // reader's role joins them.
        writer = makePipe(name, CommandPipe::kWrite, ipc::open_role::creator);
        ASSERT_TRUE(writer);
        reader = makePipe(name, CommandPipe::kRead, ipc::open_role::either);
        ASSERT_TRUE(reader);
    }

    // Writes p0 to p<count-1> without overwriting. A count above the free slots would block, as
    // nobody reads meanwhile. A failed ASSERT leaves only this helper, not the calling test.
    void fill(int count)
    {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(writer->write(writeId("p" + std::to_string(i)), false, -1));
        }
    }

    const std::string name = ipc_test::freshName();
    std::shared_ptr<CommandPipe> writer;
    std::shared_ptr<CommandPipe> reader;
};

TEST(PipeOpenTest, CreatorMakesTheRegionAndThePeerJoinsTheSameLists)
{
    LogCapture& log = LogCapture::instance();
    log.clear();
    const std::string name = ipc_test::freshName();
    auto writer = makePipe(name, CommandPipe::kWrite, ipc::open_role::creator);
    ASSERT_TRUE(writer);

    // The creator first tries to open the region. Error 2 is Windows' "file not found", so this
    // error line is the normal sign of an unused name.
    EXPECT_EQ(log.count("OpenFileMappingA() for " + name + "_shm failed with error code = 2", "Error"), 1u);
    EXPECT_EQ(log.count("Create " + name + "_shm as pointer=", "Debug"), 1u);
    // 24 bytes of header, 50 links of 12 bytes and 50 packets of 4,152 bytes: 24 + 600 + 207,600 =
    // 208,224.
    EXPECT_TRUE(log.contains(", size: 208224", "Debug"));
    EXPECT_EQ(log.count("[ipc-mem-opt] Shared memory " + name + "_shm is created.", "Info"), 1u);
    // The numbers are the first and last free slot, then the first and last filled slot; -1 marks
    // an empty list.
    EXPECT_EQ(writer->lists(), (ipc::list_snapshot{0, 49, -1, -1}));

    // The region byte for byte, as any other holder maps it: blocks linked in order, lock bytes
    // free, every packet zero.
    auto raw = platform::SharedMemoryRegion::open(name + "_shm");
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->size(), 208224u);
    const auto* base = static_cast<const unsigned char*>(raw->map());
    ASSERT_NE(base, nullptr);
    auto at = [&](size_t offset) {
        int32_t value;
        std::memcpy(&value, base + offset, sizeof(value));
        return value;
    };
    EXPECT_EQ(base[8], 0);
    EXPECT_EQ(base[20], 0);
    // Each 12-byte link holds next, previous and its own index. Slot 0 reads 1, -1, 0 and slot 49
    // reads -1, 48, 49.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(at(24 + 12 * i), i == 49 ? -1 : i + 1);
        EXPECT_EQ(at(28 + 12 * i), i - 1);
        EXPECT_EQ(at(32 + 12 * i), i);
    }
    // The packets begin behind the header and the links, at 24 + 50 * 12 = 624.
    EXPECT_TRUE(std::all_of(base + 624, base + 208224, [](unsigned char b) { return b == 0; }));
    raw->close();

    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(writer->write(writeId("p" + std::to_string(i)), false, -1));
    }
    // Writes take slots from the head of the free list: 0, 1 and 2 are now filled, 3 to 49 still
    // free.
    EXPECT_EQ(writer->lists(), (ipc::list_snapshot{3, 49, 0, 2}));

    // The peer starts only after the three writes, so seeing the same lists shows that joining
    // does not initialise the region again.
    auto peer = ipc_test::startPeer({"lists", name});
    ASSERT_TRUE(peer.waitForOutput("peer ready")) << peer.output();
    EXPECT_NE(peer.output().find("Info [ipc-mem-opt] Shared memory " + name + "_shm is opened."), std::string::npos)
        << peer.output();
    EXPECT_NE(peer.output().find("lists 3 49 0 2"), std::string::npos) << peer.output();
    EXPECT_EQ(peer.output().find("is created."), std::string::npos);
}

TEST(PipeOpenTest, CreatorRefusesNamesThatExistedBefore)
{
    struct Case {
        const char* what;
        // shared_ptr<void> lets one table hold regions and semaphores, and still destroys each as
        // its own type.
        std::function<std::shared_ptr<void>(const std::string& name)> plant;
    };
    const std::vector<Case> cases{
        {"region", [](const std::string& name) {
             return std::make_shared<platform::SharedMemoryRegion>(
                 *platform::SharedMemoryRegion::createOrOpen(name + "_shm", CommandPipe::kRegionSize));
         }},
        {"free-slot event", [](const std::string& name) {
             return std::make_shared<platform::NamedSemaphore>(*platform::NamedSemaphore::createOrOpen(name + "_evt_avl"));
         }},
        {"filled-slot event", [](const std::string& name) {
             return std::make_shared<platform::NamedSemaphore>(*platform::NamedSemaphore::createOrOpen(name + "_evt_fld"));
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        LogCapture::instance().clear();
        const std::string name = ipc_test::freshName();
        // Held to the end of the round, so the name exists during both attempts below. Each of the
        // three objects alone must be enough to stop the creator.
        const auto planted = test.plant(name);
        ASSERT_TRUE(planted);

        EXPECT_FALSE(makePipe(name, CommandPipe::kWrite, ipc::open_role::creator));
        EXPECT_TRUE(LogCapture::instance().contains("Failed to open IPC pipe " + name + " for write.", "Error"));
        // The joining role takes what is there.
        EXPECT_TRUE(makePipe(name, CommandPipe::kWrite, ipc::open_role::either));
    }
}

TEST_F(PipeTest, FullPipeMakesWriterWaitUntilTheReaderFreesASlot)
{
    fill(50);
    EXPECT_EQ(writer->lists(), (ipc::list_snapshot{-1, -1, 0, 49}));

    auto written = std::async(std::launch::async, [&] { return writer->write(writeId("p50"), false, -1); });
    // The writer must be blocked before the signals start, otherwise the count of five wake-ups
    // would not be exact.
    ASSERT_TRUE(eventually([&] { return writer->waitingWriters() == 1; }));

    // Wake-ups that free nothing: each ends one wait; every fifth one is logged.
    ipc::named_event available;
    std::error_code error;
    ASSERT_TRUE(available.open(name + "_evt_avl", ipc::open_role::either, error));
    const std::string waiting = "[ipc-send-flow] No free slots available in IPC pipe. Waiting for a block to become "
                                "available. Attempted write block [5] times";
    // Signals 1 to 5 give the first log line, 6 to 10 the second. The text says [5] both times, so
    // the lines are counted instead.
    for (int round = 1; round <= 2; ++round) {
        for (int i = 0; i < 5; ++i) {
            available.signal();
        }
        ASSERT_TRUE(eventually([&] { return LogCapture::instance().count(waiting, "Debug") == static_cast<size_t>(round); }));
    }
    // A zero wait only asks whether the result is there: after ten wake-ups the write is still
    // pending.
    EXPECT_EQ(written.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    std::string first;
    // Taking p0 frees slot 0, the one slot the blocked writer can use for p50.
    ASSERT_TRUE(reader->readBlock([&](CommandPacket& packet) { first = packet.idText(); }));
    EXPECT_EQ(first, "p0");
    // Waiting for the writer here matters: readAll() stops at the first empty moment and could
    // otherwise miss p50.
    EXPECT_TRUE(written.get());

    EXPECT_EQ(readAll(*reader), idsFrom(1, 50));
}

TEST_F(PipeTest, OverwriteReplacesTheOldestUnreadPacket)
{
    fill(50);
    // With overwriting allowed, p0 gives up its slot and the write does not wait, so p1 to p50
    // remain.
    EXPECT_TRUE(writer->write(writeId("p50"), true, -1));
    EXPECT_EQ(writer->waitingWriters(), 0);

    EXPECT_EQ(readAll(*reader), idsFrom(1, 50));
}

TEST_F(PipeTest, CloseWakesABlockedWriterWhichFailsAndASecondCloseDoesNothing)
{
    fill(50);
    auto written = std::async(std::launch::async, [&] { return writer->write(writeId("p50"), false, -1); });
    ASSERT_TRUE(eventually([&] { return writer->waitingWriters() == 1; }));

    writer->close();
    EXPECT_FALSE(written.get());
    EXPECT_TRUE(LogCapture::instance().contains("[ipc-send-flow] try to send while stop", "Debug"));
    // The closing line names both events, so counting it shows how often the close really ran.
    const std::string closing = " " + name + "_evt_fld " + name + "_evt_avl";
    EXPECT_EQ(LogCapture::instance().count(closing, "Info"), 1u);

    writer->close();
    EXPECT_EQ(LogCapture::instance().count(closing, "Info"), 1u);
    // Even with the wait of -1, a write on a closed pipe fails instead of blocking.
    EXPECT_FALSE(writer->write(writeId("late"), false, -1));
}

TEST_F(PipeTest, StopReturnsWhileTheListenerWaitsWithoutLimit)
{
    // Atomic because the handler would run on the listener's thread while the test reads the
    // count.
    std::atomic<int> handled{0};
    auto listener = reader->createListener();
    listener->start("stopping", [&](CommandPacket&) { ++handled; });
    // Stopping is tested against a listener already blocked in its wait, not one that has yet to
    // begin.
    ASSERT_TRUE(eventually([&] { return reader->waitingReaders() == 1; }));

    listener->stop();
    EXPECT_EQ(reader->waitingReaders(), 0);
    EXPECT_TRUE(LogCapture::instance().contains("[ipc-recv-flow] stop running", "Debug"));

    // Nothing of the stopped listener runs any more: the packet stays for the next reader.
    fill(1);
    EXPECT_EQ(readAll(*reader), std::vector<std::string>{"p0"});
    EXPECT_EQ(handled.load(), 0);
}

TEST_F(PipeTest, ListenerThreadCarriesThePipeName)
{
    // The promise carries the name from the listener's thread to the test. It can be set only
    // once, so exactly one packet is written.
    std::promise<std::string> threadName;
    auto listener = reader->createListener();
    listener->start("qrl_7_1_evt", [&](CommandPacket&) { threadName.set_value(dovra::thread::getCurrentThreadName()); });
    fill(1);
    EXPECT_EQ(threadName.get_future().get(), "qrl_7_1_evt::listener");
    listener->stop();
}

TEST_F(PipeTest, DrainHandlesEveryFilledPacketAndLogsTheCount)
{
    // All four packets are in place before the listener starts, so three are surely pending when
    // the first is handled.
    fill(4);
    std::vector<std::string> ids;
    std::shared_ptr<CommandPipe::listener_interface> listener = reader->createListener();
    CommandPipe::listener_interface* self = listener.get();
    std::promise<void> finished;
    listener->start("draining", [&](CommandPacket& packet) {
        ids.push_back(packet.idText());
        // drain() runs this same handler, nested, for p1 to p3. The size is then 2 to 4, so
        // neither drain() nor set_value() runs twice.
        if (ids.size() == 1) {
            self->drain(); // takes the three behind it at once
            finished.set_value();
        }
    });
    finished.get_future().wait();
    // The vector has no lock; the test reads it only after the listener has stopped.
    listener->stop();

    EXPECT_EQ(ids, (std::vector<std::string>{"p0", "p1", "p2", "p3"}));
    // p0 was already being handled when drain() began, so the count is 3 and not 4.
    EXPECT_EQ(LogCapture::instance().count("Processed 3 pending blocks.", "Debug"), 1u);
}

TEST_F(PipeTest, ListenerEndsWhenItsPipeIsClosed)
{
    auto listener = reader->createListener();
    listener->start("closing", [](CommandPacket&) {});
    ASSERT_TRUE(eventually([&] { return reader->waitingReaders() == 1; }));

    reader->close();
    // The log line shows that the listener ended through the close alone; stop() afterwards must
    // still return.
    ASSERT_TRUE(eventually([] { return LogCapture::instance().contains("[ipc-recv-flow] stop running", "Debug"); }));
    listener->stop();
}

TEST_F(PipeTest, ModeDecidesWhichSideMayReadAndWrite)
{
    EXPECT_FALSE(reader->write(writeId("wrong"), false, 0));
    EXPECT_FALSE(writer->read([](CommandPacket&) {}, nullptr, 0));
    EXPECT_TRUE(LogCapture::instance().contains("[ipc-send-flow] mode is not 'write'", "Debug"));
    EXPECT_TRUE(LogCapture::instance().contains("[ipc-recv-flow] mode is not read", "Debug"));
    // Mode 2 is refused outright with null. The extra parentheses keep the commas of the template
    // arguments from splitting the macro's argument.
    EXPECT_FALSE((ipc::factory::create<CommandPacket, 50, ipc::dispatcher, dovra::IpcLogger>(name, 2)));
}

TEST_F(PipeTest, CreatorClearsTheSlotsWhenItCloses)
{
    fill(2);
    // Without keepUnreadOnClose() the creator's close drops both unread packets. The free list is
    // emptied too, so all four numbers become -1.
    writer->close();
    // The joined side still maps the region: it finds an empty pipe.
    EXPECT_EQ(reader->lists(), (ipc::list_snapshot{-1, -1, -1, -1}));
    EXPECT_FALSE(reader->readBlock([](CommandPacket&) {}));
}

// A last packet written right before the creator closes still reaches the attached peer, in order,
// and so does the one the peer is reading as the creator closes.
TEST_F(PipeTest, UnreadPacketsCanOutliveTheCreatorsClose)
{
    // These three packets use slots 0 to 2, which then return to the tail of the free list. It now
    // runs from 3 to 49, then 0, 1, 2.
    fill(3);
    EXPECT_EQ(readAll(*reader).size(), 3u);
    fill(4); // p0 to p3 in slots 3 to 6
    std::string takenNow;
    ASSERT_TRUE(reader->readBlock([&](CommandPacket& packet) {
        // Must precede close(), which otherwise clears the lists. Closing inside the handler
        // catches slot 3 while it is being read, and its id is taken only afterwards to show that
        // the packet survives.
        writer->keepUnreadOnClose();
        writer->close();
        takenNow = packet.idText();
    }));
    EXPECT_EQ(takenNow, "p0");
    // The lists stay as they were; the slot just read came back to the free list.
    EXPECT_EQ(reader->lists(), (ipc::list_snapshot{7, 3, 4, 6}));
    EXPECT_EQ(readAll(*reader), (std::vector<std::string>{"p1", "p2", "p3"}));
}

TEST_F(PipeTest, WritingClearsWhatTheSlotHeldBefore)
{
    ASSERT_TRUE(writer->write([](CommandPacket& packet) {
        packet.setId("old");
        // Fills the whole body of slot 0, so any byte left over would show up in the final check.
        std::memset(packet.body, 'S', sizeof(packet.body));
    }, false, -1));
    readAll(*reader);
    // 49 more writes bring slot 0 round again.
    fill(49);
    readAll(*reader);
    ASSERT_TRUE(writer->write(writeId("new"), false, -1));
    bool clean = false;
    ASSERT_TRUE(reader->readBlock([&](CommandPacket& packet) {
        clean = packet.idText() == "new" && std::all_of(std::begin(packet.body), std::end(packet.body), [](unsigned char b) { return b == 0; });
    }));
    EXPECT_TRUE(clean);
}

} // namespace
