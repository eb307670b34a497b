/*
 * Tests the raw HID layer from the bottom up: the report descriptor parser on byte tables, the
 * port over a file descriptor, and the backend on the machine itself. The port tests hand one end
 * of a socket pair to HidRaw and play the device on the other, while FakeControl answers the
 * requests a socket cannot. Calls that may block run in std::async and are waited for with a
 * bound, so a hang shows up as a failed wait. The port writes on a thread of its own, so a report
 * can still be in the kernel after its caller has given up.
 */
#include "platform/hid_raw.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/Eventually.h"
#include "testing/ProcessThreads.h"

using testing_support::threadCount;

using namespace std::chrono_literals;
using platform::HidDescriptorSummary;
using platform::HidPort;
using platform::HidRaw;
using platform::HidRawControl;

namespace {

using Bytes = std::vector<uint8_t>;

// Bounds a hand-off that should take microseconds; only a hang reaches it.
constexpr auto kHangBound = 5s;

// Joins the parts back to back in the order given, which is how one node presents several
// top-level collections.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Telephony headset: input report 8 (hook switch, mute + padding), output report 9 (three LEDs + padding).
const Bytes kTelephony = {
    0x05, 0x0B, 0x09, 0x05, 0xA1, 0x01,             // Telephony / Headset, application collection
    0x85, 0x08, 0x15, 0x00, 0x25, 0x01,             // report 8, logical 0..1
    0x09, 0x20, 0x09, 0x2F, 0x75, 0x01, 0x95, 0x02, // hook switch, phone mute: 2 x 1 bit
    0x81, 0x02,                                     // Input (Data, Var, Abs)
    0x95, 0x06, 0x81, 0x03,                         // 6 bits padding
    0x85, 0x09, 0x05, 0x08,                         // report 9, LED page
    0x09, 0x17, 0x09, 0x09, 0x09, 0x18,             // off-hook, mute, ring
    0x95, 0x03, 0x91, 0x02,                         // Output (Data, Var, Abs)
    0x95, 0x05, 0x91, 0x03,                         // padding
    0xC0,
};

// Vendor page 0xFF01: input report 0x21 and output report 0x20, 63 bytes each.
const Bytes kVendor = {
    0x06, 0x01, 0xFF, 0x09, 0x01, 0xA1, 0x01,
    0x85, 0x21, 0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F, 0x81, 0x02,
    0x85, 0x20, 0x09, 0x03, 0x95, 0x3F, 0x91, 0x02,
    0xC0,
};

// Consumer keys without report ids: three 1-bit inputs and padding, nothing else.
const Bytes kInputOnly = {
    0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x25, 0x01,
    0x09, 0xE9, 0x09, 0xEA, 0x09, 0xE2, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02,
    0x95, 0x05, 0x81, 0x03,
    0xC0,
};

// Consumer array over a usage range plus two 8-bit values in one item, report 3; a nested
// logical collection does not make a second top-level collection.
const Bytes kArrayAndValues = {
    0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03,
    0x19, 0x00, 0x2A, 0x3C, 0x02, 0x15, 0x00, 0x26, 0x3C, 0x02, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00,
    0xA1, 0x02, 0x09, 0xE0, 0x09, 0xE3, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xC0,
    0xC0,
};

// One row of the table: a descriptor with a single top-level collection and what the parser must
// make of it.
struct DescriptorCase {
    const char* name;
    Bytes descriptor;
    uint16_t usagePage;
    uint16_t usage;
    // In the rows below, one-bit variables and arrays count as buttons and 8-bit variables as
    // values; constant padding counts as neither.
    uint16_t inValue, inButton, outValue, outButton;
    // A descriptor without report ids is taken to declare id 0, but only in a direction that has
    // reports: kInputOnly gives {0} for input and nothing for output.
    std::vector<uint8_t> inIds, outIds;
    // In bytes, including one for the report id even where the descriptor uses none; a direction
    // without reports has length 0.
    uint32_t inLength, outLength;
    bool usesReportIds;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// DescriptorCase. Without it a failure would dump the raw bytes of the struct.
void PrintTo(const DescriptorCase& c, std::ostream* os)
{
    *os << c.name;
}

class DescriptorTable : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(DescriptorTable, GivesCountsIdsAndLengthsOfTheCollection)
{
    const auto& c = GetParam();
    HidDescriptorSummary summary = platform::parseHidReportDescriptor(c.descriptor.data(), c.descriptor.size());
    ASSERT_TRUE(summary.wellFormed);
    // Fatal, because collections[0] below would be out of range on an empty vector.
    ASSERT_EQ(summary.collections.size(), 1u);
    const auto& caps = summary.collections[0];
    EXPECT_EQ(caps.usagePage, c.usagePage);
    EXPECT_EQ(caps.usage, c.usage);
    EXPECT_EQ(caps.input.valueCaps, c.inValue);
    EXPECT_EQ(caps.input.buttonCaps, c.inButton);
    EXPECT_EQ(caps.output.valueCaps, c.outValue);
    EXPECT_EQ(caps.output.buttonCaps, c.outButton);
    EXPECT_EQ(caps.input.reportLength, c.inLength);
    EXPECT_EQ(caps.output.reportLength, c.outLength);
    EXPECT_EQ(summary.usesReportIds, c.usesReportIds);
    // Tries all 256 ids, so an id declared by mistake is caught as well as a lacking one. The
    // counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int id = 0; id < 256; ++id) {
        bool in = std::find(c.inIds.begin(), c.inIds.end(), id) != c.inIds.end();
        bool out = std::find(c.outIds.begin(), c.outIds.end(), id) != c.outIds.end();
        EXPECT_EQ(caps.input.declares(static_cast<uint8_t>(id)), in) << "input id " << id;
        EXPECT_EQ(caps.output.declares(static_cast<uint8_t>(id)), out) << "output id " << id;
    }
}

// The lengths worked out: telephony input has 2 bits plus 6 of padding, so 1 byte, and 2 with the
// id; the vendor reports have 63 bytes plus 1, so 64. The last row has one 16-bit array field and
// two 8-bit values, 4 bytes plus 1, so 5; its array is one button cap and its two usages are two
// value caps. The row names end up in the test names, where GoogleTest accepts only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    SmallDescriptors, DescriptorTable,
    ::testing::Values(
        DescriptorCase{"TelephonyInOut", kTelephony, 0x0B, 0x05, 0, 2, 0, 3, {8}, {9}, 2, 2, true},
        DescriptorCase{"VendorInAndOut", kVendor, 0xFF01, 0x01, 1, 0, 1, 0, {0x21}, {0x20}, 64, 64, true},
        DescriptorCase{"InputOnly", kInputOnly, 0x0C, 0x01, 0, 3, 0, 0, {0}, {}, 2, 0, false},
        DescriptorCase{"ArrayAndValues", kArrayAndValues, 0x0C, 0x01, 2, 1, 0, 0, {3}, {}, 5, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HidDescriptor, SplitsTopLevelCollectionsOfOneNodeAndFindsTheOwnerOfEachInputReport)
{
    // The two parts share no report id (8 and 9 against 0x20 and 0x21), so an input id leads to
    // exactly one collection. The order matters too: collections[0] is the telephony one.
    Bytes descriptor = concat({kTelephony, kVendor});
    auto summary = platform::parseHidReportDescriptor(descriptor.data(), descriptor.size());
    ASSERT_EQ(summary.collections.size(), 2u);
    ASSERT_NE(summary.inputOwner(8), nullptr);
    EXPECT_EQ(summary.inputOwner(8)->usagePage, 0x0B);
    ASSERT_NE(summary.inputOwner(0x21), nullptr);
    EXPECT_EQ(summary.inputOwner(0x21)->usagePage, 0xFF01);
    EXPECT_EQ(summary.inputOwner(9), nullptr) << "report 9 is output only";
    EXPECT_FALSE(summary.collections[0].input.declares(0x21));
}

// The expected number counts collections opened before the fault. One that is still open when the
// bytes end is included, while a stray end or input item creates none.
TEST(HidDescriptor, MalformedInputIsFlaggedAndKeepsWhatWasReadBeforeTheFault)
{
    struct Case {
        const char* name;
        Bytes bytes;
        size_t collections;
    };
    // Each row breaks one rule. In the first, 0x26 announces two data bytes and only 0xFF follows;
    // in the last, the long item's length byte 0x10 promises 16 data bytes and one is there.
    const Case cases[] = {
        {"item cut off", {0x05, 0x0B, 0x09, 0x05, 0xA1, 0x01, 0x26, 0xFF}, 1},
        {"end without collection", {0xC0}, 0},
        {"pop without push", {0xB4}, 0},
        {"collection never closed", {0x05, 0x0B, 0xA1, 0x01}, 1},
        {"report id zero", {0x05, 0x0B, 0xA1, 0x01, 0x85, 0x00, 0xC0}, 1},
        {"input outside a collection", {0x75, 0x08, 0x95, 0x01, 0x81, 0x02}, 0},
        {"long item cut off", {0xFE, 0x10, 0x00, 0x01}, 0},
    };
    for (const auto& c : cases) {
        auto summary = platform::parseHidReportDescriptor(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(summary.wellFormed) << c.name;
        EXPECT_EQ(summary.collections.size(), c.collections) << c.name;
    }
}

// Each Input item claims (2^32 - 1) x (2^32 - 1) bits. One such product still fits into 64 bits,
// but the sum of three does not, so both the adding and the narrowing to 32 bits have to saturate.
TEST(HidDescriptor, HugeSizesAndCountsSaturateInsteadOfOverflowing)
{
    const Bytes descriptor = {
        0x06, 0x00, 0xFF, 0xA1, 0x01,
        0x77, 0xFF, 0xFF, 0xFF, 0xFF, // report size 2^32 - 1
        0x97, 0xFF, 0xFF, 0xFF, 0xFF, // report count 2^32 - 1
        0x81, 0x02, 0x81, 0x02, 0x81, 0x02,
        0xC0,
    };
    auto summary = platform::parseHidReportDescriptor(descriptor.data(), descriptor.size());
    ASSERT_EQ(summary.collections.size(), 1u);
    EXPECT_EQ(summary.collections[0].input.reportLength, UINT32_MAX);
    // One cap for each of the three Input items, although none names a usage; the huge report
    // count does not multiply it.
    EXPECT_EQ(summary.collections[0].input.valueCaps, 3);
}

// ---------------------------------------------------------------------------------------------
// The fd layer, with a SOCK_SEQPACKET socketpair standing in for the hidraw node: like hidraw it
// keeps report boundaries. The kernel requests go to a fake.
// ---------------------------------------------------------------------------------------------

class FakeControl final : public HidRawControl {
public:
    // Like the other requests of this fake, it reports failure as a negative errno, which the port
    // has to translate into its own return codes.
    int reportDescriptor(int, std::vector<uint8_t>& out) override
    {
        if (descriptorError != 0) {
            return -descriptorError;
        }
        out = descriptor;
        return 0;
    }
    int getFeature(int, uint8_t* data, size_t size) override
    {
        if (featureError != 0) {
            return -featureError;
        }
        // Copies no more than fits and returns the number really copied: with an 8-byte buffer and
        // 4 feature bytes that is 4.
        size_t count = std::min(size, feature.size());
        std::copy_n(feature.begin(), count, data);
        return static_cast<int>(count);
    }
    int setFeature(int, const uint8_t* data, size_t size) override
    {
        if (featureError != 0) {
            return -featureError;
        }
        // Stored as a copy, so a test can inspect it after the caller's buffer is gone.
        sentFeatures.emplace_back(data, data + size);
        return static_cast<int>(size);
    }
    int getInput(int, uint8_t* data, size_t size) override
    {
        if (inputError != 0) {
            return -inputError;
        }
        size_t count = std::min(size, input.size());
        std::copy_n(input.begin(), count, data);
        return static_cast<int>(count);
    }

    // Tests set these fields through the shared pointer they keep, even after the port has been
    // created. A nonzero error takes precedence over the data next to it.
    Bytes input;
    int inputError = 0;

    Bytes descriptor = kTelephony;
    int descriptorError = 0;
    Bytes feature;
    int featureError = 0;
    std::vector<Bytes> sentFeatures;
};

// Gives each test a connected pair: mNodeFd is the end for the port, mDevice the end that plays
// the hardware. TearDown closes only mDevice and leaves mNodeFd to the port that adopted it, so a
// test should call adopt() just once.
class HidRawOverSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        // There is no SOCK_NONBLOCK here: the tests of stuck writes need send() to sleep in the
        // kernel.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        mNodeFd = fds[0];
        mDevice = fds[1];
    }
    void TearDown() override { closeDevice(); }

    std::unique_ptr<HidRaw> adopt(std::chrono::milliseconds writeTimeout = HidRaw::kWriteTimeout)
    {
        std::string error;
        auto port = HidRaw::adopt(mNodeFd, mControl, writeTimeout, &error);
        // Not an ASSERT, since GoogleTest allows the fatal macros only in functions that return
        // void.
        EXPECT_TRUE(port) << error;
        return port;
    }

    void sendFromDevice(const Bytes& report) { ASSERT_EQ(::send(mDevice, report.data(), report.size(), 0), ssize_t(report.size())); }

    Bytes receiveOnDevice()
    {
        Bytes buffer(256);
        ssize_t count = ::recv(mDevice, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // An empty queue gives -1 and a closed peer gives 0; both become an empty vector, which
        // the draining loops below take as their end.
        buffer.resize(count > 0 ? size_t(count) : 0);
        return buffer;
    }

    void closeDevice()
    {
        // A test may have closed the device already. Without the reset to -1, TearDown would close
        // the same number again, which by then may belong to another file.
        if (mDevice >= 0) {
            ::close(mDevice);
            mDevice = -1;
        }
    }

    // Fills the node's send queue so that the next write cannot complete.
    void stallNode()
    {
        Bytes filler(64, 0xAA);
        // MSG_DONTWAIT affects these sends alone, so the descriptor itself stays blocking. The
        // fillers are queued ahead of whatever the port writes, and the device end has to read
        // them first.
        while (::send(mNodeFd, filler.data(), filler.size(), MSG_DONTWAIT) > 0) {
        }
        ASSERT_EQ(errno, EAGAIN);
    }

    std::shared_ptr<FakeControl> mControl = std::make_shared<FakeControl>();
    int mNodeFd = -1;
    int mDevice = -1;
};

TEST_F(HidRawOverSocket, ReadsWholeReportsAndWritesThemToTheDevice)
{
    auto port = adopt();
    sendFromDevice({8, 1});
    sendFromDevice({0x21, 1, 2, 3});
    uint8_t buffer[64] = {};
    EXPECT_EQ(port->read(buffer, sizeof buffer, 1000), 2);
    EXPECT_EQ(buffer[0], 8);
    // The report has 4 bytes and the buffer takes 2. The result is the number delivered, and a
    // packet socket drops the rest instead of keeping it for the next read.
    EXPECT_EQ(port->read(buffer, 2, 1000), 2) << "a longer report is cut to the buffer";
    EXPECT_EQ(buffer[0], 0x21);

    const uint8_t report[] = {9, 0x02};
    EXPECT_EQ(port->write(report, sizeof report), 2);
    EXPECT_EQ(receiveOnDevice(), (Bytes{9, 0x02}));
    EXPECT_EQ(port->reportDescriptor(), kTelephony);
}

TEST_F(HidRawOverSocket, ReadTimesOutWithZeroAndWakeEndsOneWaitingRead)
{
    auto port = adopt();
    uint8_t buffer[64];
    EXPECT_EQ(port->read(buffer, sizeof buffer, 10), 0);

    // A timeout of -1 waits without limit, so only the wake can end this read. It then returns 0,
    // the same as a timeout, and not an error.
    auto waiting = std::async(std::launch::async, [&] { return port->read(buffer, sizeof buffer, -1); });
    std::this_thread::sleep_for(20ms);
    port->wake();
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0);

    sendFromDevice({8, 1});
    EXPECT_EQ(port->read(buffer, sizeof buffer, 1000), 2) << "a wake is used up by the read it ended";
}

TEST_F(HidRawOverSocket, CancelEndsABlockedReadAndEveryLaterCall)
{
    auto port = adopt();
    uint8_t buffer[64];
    auto blocked = std::async(std::launch::async, [&] { return port->read(buffer, sizeof buffer, -1); });
    std::this_thread::sleep_for(20ms);
    port->cancel();
    ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(blocked.get(), -1);
    EXPECT_EQ(port->lastError(), "operation cancelled");

    sendFromDevice({8, 1});
    // A report is waiting, and still the read fails: cancellation takes precedence over data and
    // is not reset by the read it ended.
    EXPECT_EQ(port->read(buffer, sizeof buffer, 0), -1);
    const uint8_t report[] = {9, 0};
    EXPECT_EQ(port->write(report, sizeof report), -1);
    EXPECT_EQ(port->getFeatureReport(buffer, sizeof buffer), -1);
}

// The stand-in socket is blocking, so the writer thread sits inside send() in the kernel, as it
// sits inside write() on a hidraw node whose device takes nothing (there until the USB transfer
// times out after 5 s, which no caller may wait for).
TEST_F(HidRawOverSocket, WriteStuckInTheKernelEndsTheCallAtTheBoundAndKeepsLaterWritesFailingFast)
{
    ASSERT_EQ(::fcntl(mNodeFd, F_GETFL) & O_NONBLOCK, 0) << "the write must block inside send()";
    stallNode();
    // The 30 ms are the bound under test. They lie far enough below kHangBound to tell a caller
    // that gave up in time from one that waited for the kernel.
    auto port = adopt(30ms);
    const uint8_t stuck[] = {9, 0x04};
    auto first = std::async(std::launch::async, [&] { return port->write(stuck, sizeof stuck); });
    ASSERT_EQ(first.wait_for(kHangBound), std::future_status::ready) << "the caller waited for the kernel";
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(port->lastError(), std::system_category().message(ETIMEDOUT));

    // A report the writer had not taken up yet when the bound passed was withdrawn (a slow start of
    // the writer thread); once one is in the kernel, every later write is refused at once.
    EXPECT_TRUE(testing_support::eventually([&] {
        return port->write(stuck, sizeof stuck) == -1 && port->lastError() == std::system_category().message(EBUSY);
    })) << port->lastError();
    const uint8_t later[] = {9, 0x02};
    EXPECT_EQ(port->write(later, sizeof later), -1);
    EXPECT_EQ(port->lastError(), std::system_category().message(EBUSY))
        << "refused at once while the earlier report is still in the kernel, not after another bound";

    // The device reads again: the stuck report goes out, and the node takes writes once more.
    Bytes received;
    ASSERT_TRUE(testing_support::eventually([&] {
        // Discards the 0xAA fillers until the stuck report turns up or the queue runs dry. Dry
        // means another try, as the writer needs a moment to move its report into the space just
        // freed.
        while (!(received = receiveOnDevice()).empty() && received != Bytes{9, 0x04}) {
        }
        return !received.empty();
    }));
    // The writer may still be on its way out of send(), so a refusal is tolerated for a while.
    // Refused copies were never queued, which is why exactly one report must arrive.
    ASSERT_TRUE(testing_support::eventually([&] { return port->write(later, sizeof later) == 2; }));
    EXPECT_EQ(receiveOnDevice(), (Bytes{9, 0x02}));
}

// Two callers meeting at the port must both succeed: EBUSY is meant for a writer stuck in the
// kernel, not for one that is merely at work.
TEST_F(HidRawOverSocket, WritersOfSeveralThreadsAllGetThroughAHealthyNode)
{
    auto port = adopt();
    constexpr int kPerThread = 40;
    auto writeMany = [&](uint8_t tag) {
        int written = 0;
        for (int i = 0; i < kPerThread; ++i) {
            const uint8_t report[] = {9, tag};
            written += port->write(report, sizeof report) == 2 ? 1 : 0;
        }
        return written;
    };
    auto a = std::async(std::launch::async, writeMany, uint8_t{1});
    auto b = std::async(std::launch::async, writeMany, uint8_t{2});
    EXPECT_EQ(a.get(), kPerThread) << port->lastError();
    EXPECT_EQ(b.get(), kPerThread) << port->lastError();
    int received = 0;
    // Reading starts only after both threads are done, so all 2 x 40 = 80 reports sit in the
    // socket queue together. A much larger kPerThread could fill the queue and stall the writers.
    while (!receiveOnDevice().empty()) {
        ++received;
    }
    EXPECT_EQ(received, 2 * kPerThread);
}

TEST_F(HidRawOverSocket, CloseEndsAWriteStuckInTheKernelAndJoinsTheWriter)
{
    stallNode();
    auto port = adopt(20ms);
    const uint8_t report[] = {9, 0x04};
    // Only the caller gives up here; the report it handed over can stay with the writer, which is
    // the state that closing has to cope with.
    EXPECT_EQ(port->write(report, sizeof report), -1);
    // On a loaded machine the writer may not have named itself within the 20 ms bound; once it
    // runs it stays inside send() on the stalled node.
    EXPECT_TRUE(testing_support::eventually([&] { return threadCount(HidRaw::kWriterThreadName) == 1; }))
        << "the writer is still inside send()";

    // Destroys the port on another thread so that the wait can be bounded. The port must not be
    // touched here until that thread is done.
    auto closed = std::async(std::launch::async, [&] { port.reset(); });
    ASSERT_EQ(closed.wait_for(kHangBound), std::future_status::ready) << "close hung on the stuck write";
    closed.get();
    // The writer was joined before close returned (a writer left running would touch the freed
    // port, which AddressSanitizer reports); its task leaves /proc right after the join.
    EXPECT_TRUE(testing_support::eventually([&] { return threadCount(HidRaw::kWriterThreadName) == 0; }));
}

TEST_F(HidRawOverSocket, CancelEndsAStalledWrite)
{
    stallNode();
    // With a write bound of 10 s, a result within the 2 s allowed below can come only from
    // cancel().
    auto port = adopt(10s);
    const uint8_t report[] = {9, 0x04};
    auto stalled = std::async(std::launch::async, [&] { return port->write(report, sizeof report); });
    std::this_thread::sleep_for(20ms);
    port->cancel();
    ASSERT_EQ(stalled.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(stalled.get(), -1);
}

TEST_F(HidRawOverSocket, WriteRefusesAnEmptyReport)
{
    auto port = adopt();
    const uint8_t report[] = {9};
    EXPECT_EQ(port->write(nullptr, 2), -1);
    EXPECT_EQ(port->write(report, 0), -1);
    EXPECT_TRUE(receiveOnDevice().empty());
}

TEST_F(HidRawOverSocket, FeatureReportsGoThroughTheControlRequests)
{
    auto port = adopt();
    mControl->feature = {0x0F, 1, 2, 3};
    // Byte 0 names the wanted report, as hidraw expects. The fake does not look at it and returns
    // its 4 bytes, so the result is 4 and not the buffer size.
    uint8_t buffer[8] = {0x0F};
    EXPECT_EQ(port->getFeatureReport(buffer, sizeof buffer), 4);
    EXPECT_EQ(buffer[3], 3);

    const uint8_t setting[] = {0x0F, 9};
    EXPECT_EQ(port->sendFeatureReport(setting, sizeof setting), 2);
    ASSERT_EQ(mControl->sentFeatures.size(), 1u);
    EXPECT_EQ(mControl->sentFeatures[0], (Bytes{0x0F, 9}));

    mControl->featureError = EPIPE;
    EXPECT_EQ(port->getFeatureReport(buffer, sizeof buffer), -1);
    EXPECT_EQ(port->lastError(), std::system_category().message(EPIPE));
}

TEST_F(HidRawOverSocket, InputReportsOnRequestGoThroughTheControlRequest)
{
    auto port = adopt();
    mControl->input = {0x05, 7, 8};
    uint8_t buffer[8] = {0x05};
    EXPECT_EQ(port->getInputReport(buffer, sizeof buffer), 3);
    EXPECT_EQ(buffer[2], 8);

    mControl->inputError = EPIPE;
    EXPECT_EQ(port->getInputReport(buffer, sizeof buffer), -1);
    EXPECT_EQ(port->lastError(), std::system_category().message(EPIPE));
    // ENODEV is kept apart from other failures: it gives kVanished, so a caller can tell a device
    // that is gone from a request that failed, such as EPIPE with its plain -1.
    mControl->inputError = ENODEV;
    EXPECT_EQ(port->getInputReport(buffer, sizeof buffer), HidPort::kVanished);
    EXPECT_EQ(port->getInputReport(nullptr, 8), -1);
    port->cancel();
    // Cleared so that the fake would answer with 3 bytes again; the -1 can then come only from the
    // cancel.
    mControl->inputError = 0;
    EXPECT_EQ(port->getInputReport(buffer, sizeof buffer), -1) << "a cancelled port asks nothing";
}

TEST_F(HidRawOverSocket, VanishedDeviceFailsReadsAndWritesAndGivesMinusTwoForFeatures)
{
    auto port = adopt();
    uint8_t buffer[64] = {0x0F};
    auto blocked = std::async(std::launch::async, [&] { return port->read(buffer, sizeof buffer, -1); });
    std::this_thread::sleep_for(20ms);
    // Closing the peer wakes the read that waits without limit, which must report an error rather
    // than the 0 of a timeout.
    closeDevice();
    ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(blocked.get(), -1);
    EXPECT_EQ(port->lastError(), "device disconnected");

    const uint8_t report[] = {9, 0};
    EXPECT_EQ(port->write(report, sizeof report), -1);

    mControl->featureError = ENODEV; // what hidraw answers once the device is gone
    uint8_t feature[8] = {0x0F};
    EXPECT_EQ(port->getFeatureReport(feature, sizeof feature), HidPort::kVanished);
}

TEST_F(HidRawOverSocket, UnreadableDescriptorGivesAnEmptyOne)
{
    // Set before adopt(), so the failure applies however early the port asks. Adopting still has
    // to succeed: a port without a readable descriptor remains usable.
    mControl->descriptorError = EIO;
    auto port = adopt();
    EXPECT_TRUE(port->reportDescriptor().empty());
    EXPECT_EQ(port->lastError(), std::system_category().message(EIO));
}

TEST(HidRawOpen, MissingOrForbiddenNodeGivesNullAndTheReason)
{
    platform::HidOpenError error;
    EXPECT_EQ(HidRaw::open("/nonexistent/hidraw99", &error), nullptr);
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(error.text, std::system_category().message(ENOENT));

    if (::geteuid() == 0) {
        return; // root opens any node
    }
    // A writable array is needed because mkstemp puts the chosen name in place of the X
    // characters.
    char forbidden[] = "/tmp/hidraw-forbidden-XXXXXX";
    int fd = ::mkstemp(forbidden);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::chmod(forbidden, 0);
    // Reuses the error object, so the ENOENT from the first attempt has to be overwritten.
    EXPECT_EQ(HidRaw::open(forbidden, &error), nullptr);
    EXPECT_EQ(error.code, EACCES) << "a node the udev rule has not handed to the user";
    ::unlink(forbidden);
}

} // namespace

namespace {

TEST(LinuxHidBackend, ListsTheMachinesInterfacesAndRefusesAMissingNode)
{
    auto backend = platform::linuxHidBackend();
    // Depends on the machine: without a HID interface the loop has nothing to check and passes.
    for (const auto& info : backend->enumerate(0, 0)) {
        EXPECT_FALSE(info.path.empty());
    }
    EXPECT_TRUE(backend->enumerate(0xFFFF, 0xFFFF).empty());
    platform::HidOpenError error;
    EXPECT_EQ(backend->open("/nonexistent/hidraw0", &error), nullptr);
    EXPECT_EQ(error.code, ENOENT);
    // Must not be final: the listing after it has to work without any explicit setup call.
    platform::releaseHidEnumeration();
    EXPECT_TRUE(backend->enumerate(0xFFFF, 0xFFFF).empty()) << "enumeration sets itself up again";
}

TEST(LinuxHidBackend, IndexedStringOfANodeWithoutAUsbDeviceIsNotRead)
{
    // This machine has no USB HID device; a real node resolves through sysfs to its USB device
    // and the string is read with libusb when /dev/bus/usb lets us open it.
    auto backend = platform::linuxHidBackend();
    EXPECT_EQ(backend->indexedString("/dev/hidraw250", 41), std::nullopt);
    EXPECT_EQ(backend->indexedString("/tmp/not-a-node", 41), std::nullopt);
    EXPECT_EQ(platform::usbIndexedString("/dev/hidraw0", 0), std::nullopt) << "index 0 is the language list";
}

} // namespace
