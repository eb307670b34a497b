/*
 * Tests the memory layer that turns reads, writes, fills and bit-field changes into HID reports
 * for the codec chip. A request is checked first, then takes the device mutex, is cut into chunks
 * of the chip's largest payload and may be followed by replies or read-backs. The tests watch this
 * at two levels: newWrites gives the raw report bytes sent since connect, and the chip's command
 * list gives what the fake firmware decoded from them. Faults such as silence, stray reports,
 * failed writes and a held mutex are switched on after connecting, so that discovery itself runs
 * undisturbed. Other threads appear where locking or the input reader is tested.
 */
#include "cx_test_support.h"

#include "testing/Eventually.h"

#include <cerrno>
#include <future>
#include <thread>

namespace codec_kit_tests {
namespace {

using testing_support::HidBytes;

class Memory : public KitTest {
protected:
    // Discovery has already sent reports by the time connectChip returns. Their count is kept so
    // that newWrites can leave them out.
    DevicePtr connect(int type, const char* signature)
    {
        DevicePtr device = connectChip(type, signature);
        writesBefore = chip->device()->writes().size();
        return device;
    }

    // Returns a copy of the reports sent after connect. The device's list must not become shorter
    // than writesBefore, or the start iterator would lie past its end.
    std::vector<HidBytes> newWrites() const
    {
        auto all = chip->device()->writes();
        return {all.begin() + static_cast<long>(writesBefore), all.end()};
    }

    size_t writesBefore = 0;
};

// Holds the device mutex on a thread of its own (a mutex is released by the thread that took it)
// for as long as the object lives.
class HeldMutex {
public:
    explicit HeldMutex(std::timed_mutex& mutex)
        : mHolder([this, &mutex] {
            mutex.lock();
            mHeld.set_value();
            mRelease.get_future().wait();
            mutex.unlock();
        })
    {
        // The constructor returns only after the thread has the lock, so code that follows can
        // count on the mutex being taken.
        mHeld.get_future().wait();
    }
    ~HeldMutex()
    {
        // The thread unlocks before it ends, and the join waits for that, so the mutex is free
        // once the object is gone.
        mRelease.set_value();
        mHolder.join();
    }
    // The running thread uses the promises through this, so the object must stay where it was
    // built. Deleting the copy operations also keeps the compiler from generating moves.
    HeldMutex(const HeldMutex&) = delete;
    HeldMutex& operator=(const HeldMutex&) = delete;

private:
    // The promises are declared before the thread because members are built in this order, and the
    // thread uses both as soon as it starts.
    std::promise<void> mHeld;
    std::promise<void> mRelease;
    std::thread mHolder;
};

HidBytes padded(HidBytes bytes, size_t length)
{
    // Reports always go out at full length with zeros behind the used bytes, 37 in the format 1
    // tests. A longer input would be cut off here.
    bytes.resize(length, 0);
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Command reports byte for byte
// ---------------------------------------------------------------------------------------------

TEST_F(Memory, Format0CommandsCarryTheAddressTheMemoryBitAndTheChecksum)
{
    auto device = connect(0, "CAT_V033");
    chip->eeprom()[0x0123] = 0x5A;
    uint8_t byte = 0;
    ASSERT_EQ(device->EepromRead(0x0123, 1, &byte, 1, nullptr), kCxOk);
    EXPECT_EQ(byte, 0x5A);
    // 0x21 = address bits 8-12 | EEPROM bit; checksum = sum of the complements of bytes 1-4.
    const uint8_t checksum = static_cast<uint8_t>(0xDE + 0xDC + 0xFF + 0xFF);
    ASSERT_EQ(newWrites().size(), 1u);
    // The complements of 21, 23, 00 and 00 are DE, DC, FF and FF. They add up to 0x3B8, of which
    // the low byte B8 is sent.
    EXPECT_EQ(newWrites()[0], (HidBytes{0x08, 0x21, 0x23, 0x00, 0x00, checksum}));

    ASSERT_EQ(device->DataMemoryWriteByte(0x0456, 0xAB), kCxOk);
    // 0x84 is the write bit 0x80 with the upper address part 0x04. There is no EEPROM bit 0x20
    // because this is data memory. The sum is 0x277, so the report ends in 77.
    const uint8_t writeSum = static_cast<uint8_t>(0x7B + 0xA9 + 0xFF + 0x54);
    EXPECT_EQ(newWrites().back(), (HidBytes{0x08, 0x84, 0x56, 0x00, 0xAB, writeSum}));
    EXPECT_EQ(chip->data()[0x0456], 0xAB);
    EXPECT_EQ(chip->badChecksums(), 0);
}

TEST_F(Memory, Format1CommandsCarryLengthAndAddressAndLeaveTheAddressOutForRegisters)
{
    auto device = connect(1, "CHAN_");
    // The part is enlarged to 128 KB so that address 0x10000 exists, the first one that does not
    // fit the two address bytes of the report.
    chip->eeprom().resize(0x20000, 0xFF);
    chip->eeprom()[0x10000] = 0x11;
    uint8_t byte = 0;
    ASSERT_EQ(device->EepromRead(0x10000, 1, &byte, 1, nullptr), kCxOk);
    EXPECT_EQ(byte, 0x11);
    // 0x30 is the EEPROM bit 0x20 with 0x10 for address bit 16. The count 01 follows, then the
    // lower 16 address bits, which are zero here.
    EXPECT_EQ(newWrites().back(), padded({0x04, 0x30, 0x01, 0x00, 0x00}, 37));

    const uint8_t data[3] = {7, 8, 9};
    ASSERT_EQ(device->DataMemoryWrite(0x1234, 3, data, 3, nullptr), kCxOk);
    // 0x40 is the write bit. The address goes high byte first, 12 34, unlike the words in the
    // chip's memory, which are stored low byte first.
    EXPECT_EQ(newWrites().back(), padded({0x04, 0x40, 0x03, 0x12, 0x34, 7, 8, 9}, 37));

    uint8_t reg[2] = {};
    chip->registers()[0] = 0x42;
    // The mode 0x06 goes into the second byte as 0x80 | (0x06 << 2) = 0x98. Neither the address
    // 0x0100 nor the count 2 appears in the report, which is why the remaining bytes must all be
    // zero.
    ASSERT_EQ(device->MemoryRead(3, 0x06, 0x0100, 2, reg, 2, nullptr), kCxOk);
    EXPECT_EQ(newWrites().back(), padded({0x04, 0x80 | (0x06 << 2)}, 37)) << "sub-address from the mode, no address";
    EXPECT_EQ(reg[0], 0x42);
}

// ---------------------------------------------------------------------------------------------
// Requests refused before any traffic
// ---------------------------------------------------------------------------------------------

TEST_F(Memory, BadRequestsAreRefusedInOrderWithoutTraffic)
{
    auto device = connect(0, "CAT_V033");
    uint8_t buffer[4] = {};
    struct Case {
        const char* what;
        int operation;
        int memory;
        uint32_t address;
        uint32_t count;
        uint8_t* buffer;
        uint32_t length;
        uint32_t code;
    };
    // Each row gives the operation, memory type, address, count, buffer, buffer length and
    // expected code. The rows expect different codes, so they show which check answers and not
    // merely that something was refused.
    const Case cases[] = {
        {"operation", 2, 1, 0, 1, buffer, 4, kCxInvalidOperation},
        {"memory type", 0, 6, 0, 1, buffer, 4, kCxInvalidMemoryType},
        {"write to read-only", 1, 2, 0x1C00, 1, buffer, 4, kCxInvalidMemoryAccess},
        {"no access at all", 0, 5, 0, 1, buffer, 4, kCxInvalidMemoryAccess},
        {"below first", 0, 2, 0x100, 1, buffer, 4, kCxInvalidMemoryAddress},
        {"above last", 0, 1, 0x1C00, 1, buffer, 4, kCxInvalidMemoryAddress},
        {"count 0", 0, 1, 0, 0, buffer, 4, kCxInvalidMemoryAccess},
        {"one past the highest", 0, 1, 0x1FFF, 2, buffer, 4, kCxInvalidMemoryAddress},
        {"no buffer", 0, 1, 0, 1, nullptr, 4, kCxNullBuffer},
        {"buffer length 0", 0, 1, 0, 1, buffer, 0, kCxZeroBufferSize},
    };
    // Held by another thread: a request that took the mutex would fail with 2 instead.
    CxInterfaceRecord record;
    device->GetDeviceInfo(&record);
    {
        HeldMutex held(*record.mutex);
        for (const auto& c : cases) {
            EXPECT_EQ(device->MemoryAccess(c.operation, c.memory, 0, c.address, c.count, c.buffer, c.length, nullptr),
                      c.code)
                << c.what;
        }
    }
    EXPECT_TRUE(newWrites().empty());

    // Without discovery there is no chip type and thus no memory map: a read is an error, and the
    // yes-or-no query answers 0.
    CxAudioHidDevice bare;
    EXPECT_EQ(bare.MemoryRead(1, 0, 0, 1, buffer, 4, nullptr), kCxInvalidDeviceType);
    EXPECT_EQ(bare.IsMemoryWritable(1), 0);
    EXPECT_EQ(device->IsMemoryWritable(1), 1);
    // Memory 0 is the EEPROM. On this type 0 chip it counts as not writable, whereas data memory,
    // type 1, does.
    EXPECT_EQ(device->IsMemoryWritable(0), 0);
}

// This chip matches the descriptor table and gets an object, but its reports carry no memory
// commands. Reads, writes and fills are therefore refused with kCxInvalidOperation before anything
// is sent.
TEST_F(Memory, ACommandChannelChipHasNoMemoryMap)
{
    testing_support::SimHidIdentity identity;
    identity.productId = 0x0017;
    auto cape = bus->add(identity, testing_support::codecChipDescriptor(1, 62, 2, 62));
    cape->setIndexedString(41, "CAPE");
    int status = -1;
    DevicePtr device(Connect(nullptr, -1, 0, 0, &status));
    ASSERT_NE(device, nullptr);
    uint8_t byte = 0;
    EXPECT_EQ(device->DataMemoryReadByte(0, &byte), kCxInvalidOperation);
    EXPECT_EQ(device->EepromWrite(0, 1, &byte, 1, nullptr), kCxInvalidOperation);
    EXPECT_EQ(device->MemoryFill(1, 0, 4, 0), kCxInvalidOperation);
    EXPECT_TRUE(cape->writes().empty());
}

// ---------------------------------------------------------------------------------------------
// Transfers
// ---------------------------------------------------------------------------------------------

TEST_F(Memory, FillsRepeatTheBufferAndReadsStopAtTheBufferLength)
{
    auto device = connect(1, "CHAN_");
    ASSERT_EQ(device->MemoryFill(1, 0x200, 16, 0xC3), kCxOk);
    ASSERT_EQ(newWrites().size(), 1u) << "16 bytes fit one report";
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(chip->data()[0x200 + i], 0xC3);
    }
    // The byte right after the 16 filled ones stays 0, so the fill did not run past its count.
    EXPECT_EQ(chip->data()[0x210], 0);

    for (int i = 0; i < 10; ++i) {
        chip->data()[0x300 + i] = static_cast<uint8_t>(i + 1);
    }
    uint8_t four[4] = {};
    CxTransferStats stats{};
    // The caller states the size of its record here, and the library fills in no more than that
    // many bytes.
    stats.recordSize = sizeof stats;
    // Ten bytes are asked for but the buffer holds four. The request is cut to the buffer and
    // still succeeds, so a caller has to look at bytesDone to learn how much arrived.
    ASSERT_EQ(device->DataMemoryRead(0x300, 10, four, 4, &stats), kCxOk);
    EXPECT_EQ(stats.bytesDone, 4u);
    EXPECT_EQ(stats.totalBytes, 4u);
    EXPECT_EQ((std::vector<uint8_t>(four, four + 4)), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(newWrites().back()[2], 4) << "only four bytes were asked for";
}

// A 37-byte report has five bytes of header, which leaves 32 for data. 70 bytes therefore go as
// 32, 32 and 6, at 0x400, 0x420 and 0x440. The chunk fields describe the last of them, up to
// 0x445, and its first byte is number 64 of the source.
TEST_F(Memory, LongTransfersGoInChunksOfTheLargestPayloadAndFillTheStatistics)
{
    auto device = connect(1, "CHAN_");
    std::vector<uint8_t> bytes(70);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i);
    }
    CxTransferStats stats{};
    stats.recordSize = sizeof stats;
    ASSERT_EQ(device->DataMemoryWrite(0x400, 70, bytes.data(), 70, &stats), kCxOk);
    auto commands = chip->commands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].bytes.size(), 32u);
    EXPECT_EQ(commands[2].address, 0x440u);
    EXPECT_EQ(stats.bytesDone, 70u);
    EXPECT_EQ(stats.bytesRemaining, 0u);
    EXPECT_EQ(stats.lastChunkLength, 6u);
    EXPECT_EQ(stats.chunkFirstAddress, 0x440u);
    EXPECT_EQ(stats.chunkLastAddress, 0x445u);
    EXPECT_EQ(stats.chunkBytes[0], 64);

    CxTransferStats small{};
    small.recordSize = 8; // room for two fields only
    ASSERT_EQ(device->DataMemoryWrite(0x400, 1, bytes.data(), 1, &small), kCxOk);
    EXPECT_EQ(small.operation, 1u);
    EXPECT_EQ(small.bytesDone, 0u) << "nothing beyond the stated size is copied";
}

// The protected part ignores the write and keeps reading 0xFF, so all four bytes differ. The call
// still returns kCxOk; a caller that asks for kCxModeVerify must look at the mismatch count
// itself.
TEST_F(Memory, VerifiedWritesReadBackAndCountMismatchesWithoutFailing)
{
    auto device = connect(1, "CHAN_");
    chip->protectEeprom(true);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    CxTransferStats stats{};
    stats.recordSize = sizeof stats;
    ASSERT_EQ(device->MemoryWrite(0, kCxModeVerify, 0x200, 4, bytes, 4, &stats), kCxOk);
    auto writes = newWrites();
    ASSERT_EQ(writes.size(), 2u) << "the chunk is written, then asked for again";
    EXPECT_EQ(writes[0][1], 0x60);
    EXPECT_EQ(writes[1][1], 0x20) << "the write bit is cleared for the read-back";
    EXPECT_EQ(stats.mismatches, 4u);
    EXPECT_EQ(stats.verified, 1u);
    EXPECT_EQ(stats.comparisons[3].mismatch, 1u);
    EXPECT_EQ(stats.comparisons[3].address, 0x203u);
    EXPECT_EQ(stats.comparisons[3].written, 4);
    EXPECT_EQ(stats.comparisons[3].readBack, 0xFF);

    chip->protectEeprom(false);
    // The same record is used again, so this also shows that the count starts from zero for each
    // transfer.
    ASSERT_EQ(device->MemoryWrite(0, kCxModeVerify, 0x200, 4, bytes, 4, &stats), kCxOk);
    EXPECT_EQ(stats.mismatches, 0u);
}

// This chip type answers a write with a report of its own, which has to be collected before the
// next command. A word is stored low byte first, so 0xBEEF puts EF at 0x10 and BE at 0x11.
TEST_F(Memory, AChipThatRepliesToWritesIsReadAfterEveryWrite)
{
    auto device = connect(3, "TIKI_");
    ASSERT_EQ(device->DataMemoryWriteWord(0x10, 0xBEEF), kCxOk);
    EXPECT_EQ(chip->data()[0x10], 0xEF);
    EXPECT_EQ(chip->data()[0x11], 0xBE);
    uint16_t word = 0;
    ASSERT_EQ(device->DataMemoryReadWord(0x10, &word), kCxOk);
    EXPECT_EQ(word, 0xBEEF);
    chip->setSilent(true);
    EXPECT_EQ(device->DataMemoryWriteByte(0x10, 1), kCxReadError) << "a write whose reply never comes fails";
}

TEST_F(Memory, ProgressCallbackAbortsAfterTheFirstChunkAndTheMutexIsFree)
{
    auto device = connect(1, "CHAN_");
    struct Seen {
        int calls = 0;
        uint32_t done = 0;
    } seen;
    device->SetMemoryProgressCallback(
        [](void* user, uint32_t done, const CxTransferStats*, uint32_t kind) {
            auto* s = static_cast<Seen*>(user);
            ++s->calls;
            s->done = done;
            // A non-zero result asks the transfer to stop. 64 bytes would take two chunks;
            // stopping after the first leaves 32 bytes done and one command sent.
            return kind == 16 ? 1 : 0;
        },
        &seen);
    uint8_t bytes[64] = {};
    EXPECT_EQ(device->DataMemoryRead(0, 64, bytes, 64, nullptr), kCxAborted);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.done, 32u);
    EXPECT_EQ(chip->commands().size(), 1u);
    // The callback would stop the next read as well, so it is removed before the lock is tested.
    device->SetMemoryProgressCallback(nullptr, nullptr);
    // The read runs on another thread because only a different thread can show that the aborted
    // transfer gave the mutex back.
    std::thread other([&] { EXPECT_EQ(device->DataMemoryReadByte(0, bytes), kCxOk); });
    other.join();
}

// ---------------------------------------------------------------------------------------------
// Bit fields
// ---------------------------------------------------------------------------------------------

TEST_F(Memory, BitFieldsReadAndReplaceOnlyTheirBits)
{
    auto device = connect(1, "CHAN_");
    chip->data()[0x20] = 0b1010'0101;
    uint8_t value = 0;
    // Bits 2 to 5 of 1010 0101 are 1001. Writing 0110 clears those four bits to 1000 0001 and puts
    // 0001 1000 in, which gives 1001 1001; the bits outside the field keep their values.
    ASSERT_EQ(device->ReadBitField(0x20, 2, 5, &value), kCxOk);
    EXPECT_EQ(value, 0b1001);
    ASSERT_EQ(device->WriteBitField(0x20, 2, 5, 0b0110), kCxOk);
    EXPECT_EQ(chip->data()[0x20], 0b1001'1001);
    ASSERT_EQ(device->SetBit(0x20, 1), kCxOk);
    ASSERT_EQ(device->ClearBit(0x20, 7), kCxOk);
    // Setting bit 1 turns 1001 1001 into 1001 1011, and clearing bit 7 leaves 0001 1011.
    EXPECT_EQ(chip->data()[0x20], 0b0001'1011);
    ASSERT_EQ(device->ReadBit(0x20, 4, &value), kCxOk);
    EXPECT_EQ(value, 1);

    // A field of all 32 bits is the edge case for building the mask, since shifting a 32-bit value
    // by 32 is undefined in C++. The three values cover all bits, both ends and none.
    for (uint32_t word : {0xFFFFFFFFu, 0x80000001u, 0u}) {
        uint32_t in = word;
        ASSERT_EQ(device->BitFieldOperation(1, 0x40, 4, 0, 31, &in), kCxOk);
        uint32_t out = 0;
        ASSERT_EQ(device->BitFieldOperation(0, 0x40, 4, 0, 31, &out), kCxOk);
        EXPECT_EQ(out, word);
    }

    struct Case {
        int operation;
        int width;
        int low;
        int high;
        uint32_t value;
        uint32_t code;
    };
    chip->clearCommands();
    // In order: an unknown operation, a width of 3 bytes, bit 8 in a one-byte field, a low bit
    // above the high bit, and the value 4 in a two-bit field, which holds at most 3. A write reads
    // the old bytes first, so the empty command list shows that the checks come before that read
    // too.
    for (const auto& c : {Case{2, 1, 0, 0, 0, kCxInvalidOperation}, Case{0, 3, 0, 0, 0, kCxInvalidBitField},
                          Case{0, 1, 0, 8, 0, kCxInvalidBitField}, Case{0, 2, 5, 4, 0, kCxInvalidBitField},
                          Case{1, 1, 2, 3, 4, kCxInvalidBitFieldValue}}) {
        uint32_t v = c.value;
        EXPECT_EQ(device->BitFieldOperation(c.operation, 0x20, c.width, c.low, c.high, &v), c.code);
    }
    EXPECT_EQ(device->BitFieldOperation(0, 0x20, 1, 0, 0, nullptr), kCxNullBuffer);
    EXPECT_TRUE(chip->commands().empty());
}

// ---------------------------------------------------------------------------------------------
// Report transport
// ---------------------------------------------------------------------------------------------

TEST_F(Memory, OtherInputReportsAreSkippedUpToTheAllowedReadAttempts)
{
    auto device = connect(1, "CHAN_");
    CxTiming timing = device->Timing();
    // The limit counts the stray reports that may be passed over: with 3, the reply is still found
    // behind three of them, but not behind four.
    timing.readAttempts = 3;
    device->SetTiming(timing);
    chip->data()[5] = 0x77;
    uint8_t byte = 0;
    chip->sendUnexpectedBeforeReplies(3);
    ASSERT_EQ(device->DataMemoryReadByte(5, &byte), kCxOk);
    EXPECT_EQ(byte, 0x77);

    chip->sendUnexpectedBeforeReplies(4);
    EXPECT_EQ(device->DataMemoryReadByte(5, &byte), kCxReadError);
}

TEST_F(Memory, ASilentChipFailsTheReadAndTheStatisticsShowNoChunk)
{
    auto device = connect(1, "CHAN_");
    chip->setSilent(true);
    uint8_t bytes[40] = {};
    CxTransferStats stats{};
    stats.recordSize = sizeof stats;
    // 40 bytes would need two chunks. The first gets no reply and the second is never requested,
    // so the statistics stay at zero even though one command was sent.
    EXPECT_EQ(device->DataMemoryRead(0, 40, bytes, 40, &stats), kCxReadError);
    EXPECT_EQ(stats.lastChunkLength, 0u);
    EXPECT_EQ(stats.bytesDone, 0u);
    EXPECT_EQ(chip->commands().size(), 1u) << "the first failed chunk ends the transfer";
}

// The simulated device fails writes with the texts the hidraw port gives: on a real node ETIMEDOUT
// is the port's own write bound (1,000 ms) running out, and EIO or EPROTO a USB transfer error.
TEST_F(Memory, WriteFailuresAreRetriedReissuedOrFinal)
{
    auto device = connect(1, "CHAN_");
    struct Case {
        const char* what;
        int failures;
        int error;
        uint32_t code;
        size_t writes; // reports that reached the chip
        size_t retryPauses;
    };
    const Case cases[] = {
        {"transfer errors, then through", 4, EIO, kCxOk, 1, 4},
        {"transfer errors on every attempt", 5, EIO, kCxWriteError, 0, 4},
        {"time-outs, then through", 2, ETIMEDOUT, kCxOk, 1, 0},
        {"time-outs without end", 100, ETIMEDOUT, kCxWriteError, 0, 0},
        {"another error", 1, EPERM, kCxWriteError, 0, 0},
    };
    for (const auto& c : cases) {
        chip->clearCommands();
        // Pauses are recorded by the fixture, so those of the previous case must be cleared before
        // this one is counted.
        pauses.clear();
        chip->device()->failWrites(c.failures, c.error);
        EXPECT_EQ(device->DataMemoryWriteByte(0x30, 1), c.code) << c.what;
        EXPECT_EQ(chip->commands().size(), c.writes) << c.what;
        auto retries = recordedPauses();
        EXPECT_EQ(retries.size(), c.retryPauses) << c.what;
        for (auto pause : retries) {
            EXPECT_EQ(pause, std::chrono::milliseconds(1)) << c.what;
        }
        // A case can end with failures still queued, which would spill over into the next one.
        chip->device()->failWrites(0, 0);
    }
}

TEST_F(Memory, ATransferWaitsForTheDeviceMutexAndGivesUpWithTwo)
{
    auto device = connect(1, "CHAN_");
    CxTiming timing = device->Timing();
    // Shortened so that the test does not have to sit through the normal wait.
    timing.mutexWait = std::chrono::milliseconds(1);
    device->SetTiming(timing);
    CxInterfaceRecord record;
    device->GetDeviceInfo(&record);
    uint8_t byte = 0;
    {
        // The lock has to be held by another thread, because trying to lock a std::timed_mutex
        // that the same thread already owns is undefined.
        HeldMutex held(*record.mutex);
        EXPECT_EQ(device->DataMemoryReadByte(0, &byte), kCxSystemError);
        EXPECT_TRUE(log.has("WaitForSingleObject(MUTEX, WAIT_TIMEOUT)"));
        EXPECT_TRUE(chip->commands().empty());
    }
    // The failed wait must leave nothing behind: once the holder is gone, the next read works as
    // usual.
    EXPECT_EQ(device->DataMemoryReadByte(0, &byte), kCxOk);
}

// The mutex is held for a whole transfer and not for one chunk. Two threads with ten transfers of
// 96 bytes each give 2 * 10 * 3 = 60 commands. The bases 0x1000 and 0x2000 lie far apart, so a
// chunk of the other thread in the middle of a group would show in its address.
TEST_F(Memory, TransfersOfTwoThreadsDoNotInterleave)
{
    auto device = connect(1, "CHAN_");
    std::vector<uint8_t> first(96, 0xA1);
    std::vector<uint8_t> second(96, 0xB2);
    auto run = [&](const std::vector<uint8_t>& bytes, uint32_t address) {
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(device->DataMemoryWrite(address, 96, bytes.data(), 96, nullptr), kCxOk);
        }
    };
    // std::thread copies its arguments, so std::cref is needed to pass the vector itself.
    std::thread a(run, std::cref(first), 0x1000);
    std::thread b(run, std::cref(second), 0x2000);
    a.join();
    b.join();
    auto commands = chip->commands();
    ASSERT_EQ(commands.size(), 60u);
    for (size_t i = 0; i < commands.size(); i += 3) {
        // Each transfer is three chunks in a row at one base.
        const uint32_t base = commands[i].address;
        EXPECT_EQ(commands[i + 1].address, base + 32);
        EXPECT_EQ(commands[i + 2].address, base + 64);
    }
}

TEST_F(Memory, InputReportsOnRequestStringsAndTheReaderThread)
{
    auto device = connect(1, "CHAN_");
    CxInterfaceRecord record;
    device->GetDeviceInfo(&record);
    chip->device()->setInputReport({0x05, 0x99});
    // The first byte of the buffer chooses the report to ask for. 5 is the one set above, and 6
    // does not exist, so the second request fails.
    uint8_t report[33] = {0x05};
    EXPECT_EQ(device->GetInputReport(record.query, report, sizeof report), kCxOk);
    EXPECT_EQ(report[1], 0x99);
    report[0] = 0x06;
    EXPECT_EQ(device->GetInputReport(record.query, report, sizeof report), kCxReadError);
    EXPECT_EQ(device->GetInputReport(nullptr, report, sizeof report), kCxInvalidOperation);

    char text[64] = {};
    EXPECT_EQ(device->GetProductString(text, sizeof text), kCxOk);
    EXPECT_STREQ(text, "Varen Codec Headset");
    EXPECT_EQ(device->GetIndexedString(41, text, sizeof text), kCxOk);
    EXPECT_STREQ(text, "CHAN_");
    EXPECT_EQ(device->GetIndexedString(77, text, sizeof text), kCxSystemError);
    EXPECT_EQ(device->GetSerialNumberString(text, 1), kCxBufferTooSmall);

    std::mutex seenMutex;
    std::vector<HidBytes> seen;
    // The handler runs on the reader thread, hence the lock around the shared list. It gets the
    // report id apart from the data, and the two are joined again here for comparison.
    ASSERT_EQ(device->StartReaderThread([&](uint8_t id, const uint8_t* data, size_t count) {
        std::lock_guard lock(seenMutex);
        seen.push_back(HidBytes{id});
        seen.back().insert(seen.back().end(), data, data + count);
    }),
              kCxOk);
    chip->device()->pushInput({0x07, 0x01}); // not report 1: no handler
    // Report 1 is pushed after report 7, so once it has arrived, the other one has already been
    // passed over.
    chip->device()->pushInput({0x01, 0x42});
    ASSERT_TRUE(testing_support::eventually([&] {
        std::lock_guard lock(seenMutex);
        return !seen.empty();
    }));
    // The handler writes to local variables of this test, so the thread must have ended before
    // they go out of scope.
    EXPECT_EQ(device->StopReaderThread(), kCxOk);
    chip->device()->pushInput({0x01, 0x43}); // the thread has been joined: nobody reads this
    std::lock_guard lock(seenMutex);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (HidBytes{0x01, 0x42}));
    uint8_t byte = 0;
    EXPECT_EQ(device->DataMemoryReadByte(0, &byte), kCxOk) << "stopping the reader leaves the read handle working";
}

TEST_F(Memory, TheHardwareSerialSettingIsALoggedNoOpAndParametersAreBounded)
{
    auto device = connect(1, "CHAN_");
    EXPECT_EQ(device->IgnoreHwSerialNumber(0), kCxOk);
    EXPECT_TRUE(log.has("IgnoreHWSerNum 05A60017"));
    // 43 is past the last parameter, and both getter and setter answer -1 without storing
    // anything.
    EXPECT_EQ(device->GetParameter(43), -1);
    EXPECT_EQ(device->SetParameter(43, 5), -1);
    EXPECT_EQ(device->GetParameter(26), 4755);
    // The setter returns the value it replaces, so the old 4755 comes back here and the new value
    // shows in the next read.
    EXPECT_EQ(device->SetParameter(26, 1), 4755);
    EXPECT_EQ(device->GetParameter(26), 1);
    // The name is compared without regard to case. A successful lookup adds a reference, which the
    // Release below gives back; the remaining 1 belongs to the DevicePtr.
    EXPECT_EQ(device->GetInterface("icxaudiohiddev"), device.get());
    EXPECT_EQ(device->Release(), 1);
    EXPECT_EQ(device->GetInterface("Other"), nullptr);
}

} // namespace
} // namespace codec_kit_tests
