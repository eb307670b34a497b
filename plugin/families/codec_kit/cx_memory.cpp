/*
 * Moves bytes between the host and the chip's memories in HID reports. Reads and writes of every
 * kind here end in MemoryAccess, which checks the request against the memory's map entry, holds
 * the device mutex and transfers chunk by chunk. The EEPROM and data memory calls merely fix the
 * memory type, 0 or 1, and mode 0. The bit calls lead to BitFieldOperation, which changes a field
 * by reading the data memory and writing it back, as two transfers that each take the mutex.
 * Results are kit codes, while byte counts and verify results travel in the optional stats record.
 */
#include "families/codec_kit/cx_audio_hid_device.h"

#include <algorithm>
#include <cstring>

namespace codec_kit {

namespace {

// Holds the device mutex for the length of one transfer.
class TransferLock {
public:
    // Acquiring can fail, and the constructor only records the code. The owner must check code()
    // before it talks to the device.
    explicit TransferLock(CxAudioHidDevice& device)
        : mDevice(device)
        , mCode(device.AcquireDeviceMutex())
    {
    }
    // Releases only what was acquired, on whichever path the transfer ends.
    ~TransferLock()
    {
        if (mCode == kCxOk) {
            mDevice.ReleaseDeviceMutex();
        }
    }
    // A copy would release the same mutex a second time.
    TransferLock(const TransferLock&) = delete;
    TransferLock& operator=(const TransferLock&) = delete;
    uint32_t code() const { return mCode; }

private:
    CxAudioHidDevice& mDevice;
    uint32_t mCode;
};

// Adds the inverted bytes from index 1 up to end and keeps the low 8 bits; the report ID at index
// 0 is left out. For bytes 0x10 and 0x02 the sum is 0xEF + 0xFD = 0x1EC, so the result is 0xEC.
uint8_t checksumOver(const uint8_t* report, size_t end)
{
    uint32_t sum = 0;
    for (size_t i = 1; i < end; ++i) {
        sum += static_cast<uint8_t>(~report[i]);
    }
    return static_cast<uint8_t>(sum);
}

} // namespace

// An unknown chip or memory type answers 0, like a memory that cannot be written.
int CxAudioHidDevice::IsMemoryWritable(int memoryType) const
{
    if (mChipType < 0 || mChipType >= kCxChipTypeCount || memoryType < 0 || memoryType >= kCxMemoryTypeCount) {
        return 0;
    }
    return (mMemoryMap[static_cast<size_t>(memoryType)].access & kCxWritable) != 0 ? 1 : 0;
}

// Operation 0 reads and 1 writes. A request refused by the checks or by the mutex sends nothing
// and leaves stats untouched.
uint32_t CxAudioHidDevice::MemoryAccess(int operation, int memoryType, int mode, uint32_t address, uint32_t count,
                                        uint8_t* buffer, uint32_t length, CxTransferStats* stats)
{
    if (mChipType < 0 || mChipType >= kCxChipTypeCount) {
        return kCxInvalidDeviceType;
    }
    if (mChip.memoryMap == nullptr || (operation != 0 && operation != 1)) {
        return kCxInvalidOperation;
    }
    if (memoryType < 0 || memoryType >= kCxMemoryTypeCount) {
        return kCxInvalidMemoryType;
    }
    const CxMemoryDescriptor& memory = mMemoryMap[static_cast<size_t>(memoryType)];
    const bool write = operation == 1;
    if ((!write && !(memory.access & kCxReadable)) || (write && !(memory.access & kCxWritable))) {
        return kCxInvalidMemoryAccess;
    }
    // The start is held between firstAddress and lastAddress, while the last byte of the range is
    // measured against highestAddress further down. The 64-bit arithmetic there keeps a large
    // count from wrapping.
    if (static_cast<int64_t>(address) < memory.firstAddress || static_cast<int64_t>(address) > memory.lastAddress) {
        return kCxInvalidMemoryAddress;
    }
    if (count == 0) {
        return kCxInvalidMemoryAccess;
    }
    if (static_cast<int64_t>(address) + count - 1 > memory.highestAddress) {
        return kCxInvalidMemoryAddress;
    }
    if (buffer == nullptr) {
        return kCxNullBuffer;
    }
    if (length == 0) {
        return kCxZeroBufferSize;
    }
    // A payload of 0 would give chunks of 0 bytes, and the loop below would not end.
    if (memory.maxPayload == 0) {
        return kCxInvalidConfiguration;
    }
    // Held until the method returns, so all chunks and the replies to them belong to one transfer.
    TransferLock lock(*this);
    if (lock.code() != kCxOk) {
        return lock.code();
    }

    CxTransferStats total{};
    total.recordSize = sizeof total;
    total.operation = static_cast<uint32_t>(operation);
    total.memoryType = static_cast<uint32_t>(memoryType);
    // A read is cut to the buffer: count 100 with length 40 fetches 40 bytes. A write sends the
    // full count, whatever the length.
    const uint32_t wanted = write ? count : std::min(count, length);
    total.totalBytes = wanted;
    total.bytesRemaining = wanted;

    const int addressFormat = mChip.protocolFlags & kCxAddressFormatMask;
    const bool verify = write && (mode & kCxModeVerify) != 0;
    const size_t outputLength = std::min<size_t>(mRecords[0].outputReportLength, kCxReportBufferSize);
    const size_t inputLength = std::min<size_t>(mRecords[0].inputReportLength, kCxReportBufferSize);
    uint32_t position = 0; // of the next byte in the caller's buffer
    uint32_t code = kCxOk;

    while (total.bytesRemaining > 0) {
        // With a payload of 32, a count of 70 goes out as 32, 32 and 6 bytes.
        const uint32_t chunk = std::min<uint32_t>(total.bytesRemaining, memory.maxPayload);
        uint8_t command[kCxReportBufferSize] = {};
        command[0] = memory.commandReportId;
        // This format has a 13-bit address and no length byte. Address 0x1234 becomes 0x12 and
        // 0x34, and the upper three bits of command[1] stay free of address bits.
        if (addressFormat == 0) {
            command[1] = static_cast<uint8_t>((address >> 8) & 0x1F);
            command[2] = static_cast<uint8_t>(address & 0xFF);
        } else if (memory.access & kCxRegister) {
            command[1] = static_cast<uint8_t>((mode & 0x0E) << 2);
        } else {
            // Bit 4 flags an address from 0x10000 up, and the low 16 bits follow the length, high
            // byte first. Sixteen bytes at 0x10020 give 0x10, 0x10, 0x00, 0x20.
            command[1] = address >= 0x10000 ? 0x10 : 0x00;
            command[2] = static_cast<uint8_t>(chunk);
            command[3] = static_cast<uint8_t>((address >> 8) & 0xFF);
            command[4] = static_cast<uint8_t>(address & 0xFF);
        }
        if (write) {
            command[1] |= mChip.commandBits[0];
        }
        // Types 0, 3 and 5 each have their own command bits, which are added to what command[1]
        // already holds. Other types add none.
        if (memoryType == 0) {
            command[1] |= mChip.commandBits[2];
        } else if (memoryType == 5) {
            command[1] |= mChip.commandBits[3];
        } else if (memoryType == 3) {
            command[1] |= mChip.commandBits[1];
        }
        const size_t payloadEnd = memory.commandPayloadOffset + chunk;
        if (write) {
            for (uint32_t i = 0; i < chunk; ++i) {
                // The source repeats when it is shorter than count, and the position carries the
                // pattern over chunk borders. Length 3 and count 8 send bytes 0 1 2 0 1 2 0 1.
                // MemoryFill relies on this.
                command[memory.commandPayloadOffset + i] = buffer[(position + i) % length];
            }
        }
        // The checksum sits right behind the payload, if the buffer has room for it. It must come
        // after all command bits are set, because it covers command[1].
        const bool checksum = (mChip.protocolFlags & kCxChecksum) != 0 && payloadEnd < kCxReportBufferSize;
        if (checksum) {
            command[payloadEnd] = checksumOver(command, payloadEnd);
        }
        code = WriteOutputReport(command, outputLength, nullptr,
                                 std::chrono::milliseconds(write ? memory.writeDelayMs : memory.readDelayMs));
        // A chip that replies after a write needs no second command for verifying, as its reply to
        // the write is compared instead.
        if (code == kCxOk && verify && !(mChip.protocolFlags & kCxReplyAfterWrite)) {
            // Ask the chip for what it now holds: the same command without the write bit.
            command[1] &= static_cast<uint8_t>(~mChip.commandBits[0]);
            // Clearing the write bit changed a byte under the checksum, so it has to be computed
            // again.
            if (checksum) {
                command[payloadEnd] = checksumOver(command, payloadEnd);
            }
            code = WriteOutputReport(command, outputLength, nullptr, std::chrono::milliseconds(memory.readDelayMs));
        }
        uint8_t reply[kCxReportBufferSize] = {};
        // A plain write on a chip without replies waits for nothing; a read would otherwise be the
        // only case that does.
        if (code == kCxOk && (!write || (mChip.protocolFlags & kCxReplyAfterWrite) || verify)) {
            code = ReadInputReportMain(memory.replyReportId, reply, inputLength, nullptr);
        }
        // Earlier chunks stay counted in bytesDone, so stats show how far a failed transfer came.
        if (code != kCxOk) {
            total.lastChunkLength = 0;
            break;
        }
        // Reply bytes past the end of the report buffer count as 0, both for comparing and for
        // reading.
        const uint32_t available = memory.replyPayloadOffset < kCxReportBufferSize
                                       ? static_cast<uint32_t>(kCxReportBufferSize - memory.replyPayloadOffset)
                                       : 0;
        // A mismatch is counted but does not change the code: the write still answers kCxOk, and
        // the caller must look at the mismatches in stats. The comparison table keeps up to 60
        // bytes of a chunk, and each later chunk overwrites it from the start.
        if (verify) {
            for (uint32_t i = 0; i < chunk; ++i) {
                const uint8_t written = command[memory.commandPayloadOffset + i];
                const uint8_t back = i < available ? reply[memory.replyPayloadOffset + i] : 0;
                const bool differs = written != back;
                if (differs) {
                    ++total.mismatches;
                    ++total.mismatches2;
                }
                if (i < 60) {
                    total.comparisons[i] = CxComparison{differs ? 1u : 0u, address + i, written, back};
                }
            }
            total.verified = 1;
        }
        total.chunkFirstAddress = address;
        total.chunkLastAddress = address + chunk - 1;
        total.lastChunkLength = chunk;
        if (!write) {
            for (uint32_t i = 0; i < chunk; ++i) {
                buffer[position + i] = i < available ? reply[memory.replyPayloadOffset + i] : 0;
            }
        }
        // The smallest of the chunk, the record's field and the rest of the report bounds the
        // copy, so it stays inside both arrays.
        const size_t keptOffset = write ? memory.commandPayloadOffset : memory.replyPayloadOffset;
        const size_t keptCount = std::min<size_t>(std::min<size_t>(chunk, sizeof total.chunkBytes),
                                                  keptOffset < kCxReportBufferSize ? kCxReportBufferSize - keptOffset : 0);
        std::memcpy(total.chunkBytes, (write ? command : reply) + keptOffset, keptCount);
        total.bytesDone += chunk;
        total.bytesRemaining -= chunk;
        position += chunk;
        address += chunk;
        // Runs after each chunk, the last one too, with the mutex still held. A nonzero answer
        // gives kCxAborted, yet the chunk just moved is already done and counted.
        if (mMemoryProgress != nullptr && mMemoryProgress(mProgressUser, total.bytesDone, &total, 16) != 0) {
            code = kCxAborted;
            break;
        }
    }
    // Filled after failures and aborts as well as after success.
    if (stats != nullptr) {
        CxCopyRecord(stats, &total, sizeof total);
    }
    return code;
}

uint32_t CxAudioHidDevice::MemoryRead(int memoryType, int mode, uint32_t address, uint32_t count, uint8_t* buffer,
                                      uint32_t length, CxTransferStats* stats)
{
    return MemoryAccess(0, memoryType, mode, address, count, buffer, length, stats);
}

uint32_t CxAudioHidDevice::MemoryWrite(int memoryType, int mode, uint32_t address, uint32_t count, const uint8_t* buffer,
                                       uint32_t length, CxTransferStats* stats)
{
    // A write only reads from the buffer.
    return MemoryAccess(1, memoryType, mode, address, count, const_cast<uint8_t*>(buffer), length, stats);
}

// Passes a one-byte buffer and lets MemoryAccess repeat it count times.
uint32_t CxAudioHidDevice::MemoryFill(int memoryType, uint32_t address, uint32_t count, uint8_t value)
{
    return MemoryWrite(memoryType, 0, address, count, &value, 1, nullptr);
}

uint32_t CxAudioHidDevice::DataMemoryRead(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length,
                                          CxTransferStats* stats)
{
    return MemoryRead(1, 0, address, count, buffer, length, stats);
}

uint32_t CxAudioHidDevice::DataMemoryWrite(uint32_t address, uint32_t count, const uint8_t* buffer, uint32_t length,
                                           CxTransferStats* stats)
{
    return MemoryWrite(1, 0, address, count, buffer, length, stats);
}

uint32_t CxAudioHidDevice::DataMemoryReadByte(uint32_t address, uint8_t* value)
{
    return DataMemoryRead(address, 1, value, 1, nullptr);
}

uint32_t CxAudioHidDevice::DataMemoryWriteByte(uint32_t address, uint8_t value)
{
    return DataMemoryWrite(address, 1, &value, 1, nullptr);
}

// Words are stored low byte first: 0x34, 0x12 reads as 0x1234. The value is assigned even when the
// read fails, so the code must be checked before using it.
uint32_t CxAudioHidDevice::ReadWord(int memoryType, uint32_t address, uint16_t* value)
{
    if (value == nullptr) {
        return kCxNullBuffer;
    }
    uint8_t bytes[2] = {};
    uint32_t code = MemoryRead(memoryType, 0, address, 2, bytes, 2, nullptr);
    *value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return code;
}

uint32_t CxAudioHidDevice::DataMemoryReadWord(uint32_t address, uint16_t* value)
{
    return ReadWord(1, address, value);
}

// Splits the value in the order in which ReadWord joins it.
uint32_t CxAudioHidDevice::DataMemoryWriteWord(uint32_t address, uint16_t value)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
    return DataMemoryWrite(address, 2, bytes, 2, nullptr);
}

uint32_t CxAudioHidDevice::EepromRead(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length,
                                      CxTransferStats* stats)
{
    return MemoryRead(0, 0, address, count, buffer, length, stats);
}

// Mode 0 has no verify bit, so the bytes are not compared after writing.
uint32_t CxAudioHidDevice::EepromWrite(uint32_t address, uint32_t count, const uint8_t* buffer, uint32_t length,
                                       CxTransferStats* stats)
{
    return MemoryWrite(0, 0, address, count, buffer, length, stats);
}

// Operation 0 reads a field and 1 writes it. Width is in bytes, and bits are counted from the
// lowest bit of the first byte, both ends included.
uint32_t CxAudioHidDevice::BitFieldOperation(int operation, uint32_t address, int width, int lowBit, int highBit,
                                             uint32_t* value)
{
    if (operation != 0 && operation != 1) {
        return kCxInvalidOperation;
    }
    if ((width != 1 && width != 2 && width != 4) || lowBit < 0 || lowBit >= 8 * width || highBit >= 8 * width ||
        highBit < lowBit) {
        return kCxInvalidBitField;
    }
    if (value == nullptr) {
        return kCxNullBuffer;
    }
    const int bits = highBit - lowBit + 1;
    // Shifting a 32-bit value by 32 is undefined in C++, so the full width is handled apart. Bits
    // 4 to 6 make 3 bits and ones = 7.
    const uint32_t ones = bits == 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    // A value too wide for its field is refused before any transfer, not cut.
    if (operation == 1 && (*value & ~ones) != 0) {
        return kCxInvalidBitFieldValue;
    }
    uint8_t bytes[4] = {};
    uint32_t code = DataMemoryRead(address, static_cast<uint32_t>(width), bytes, static_cast<uint32_t>(width), nullptr);
    if (code != kCxOk) {
        return code;
    }
    uint32_t word = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                    (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    // For bits 4 to 6 the mask is 0x70. Writing 5 into 0xFF keeps 0x8F, adds 0x50 and gives 0xDF.
    const uint32_t mask = ones << lowBit;
    if (operation == 0) {
        *value = (word & mask) >> lowBit;
        return kCxOk;
    }
    word = (word & ~mask) | ((*value << lowBit) & mask);
    // All four bytes are rebuilt, but only the first width bytes are written back.
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(word >> (8 * i));
    }
    return DataMemoryWrite(address, static_cast<uint32_t>(width), bytes, static_cast<uint32_t>(width), nullptr);
}

// Works on a single byte, so bits run from 0 to 7 and the narrowing loses nothing. A failed read
// leaves 0 in the value.
uint32_t CxAudioHidDevice::ReadBitField(uint32_t address, int lowBit, int highBit, uint8_t* value)
{
    if (value == nullptr) {
        return kCxNullBuffer;
    }
    uint32_t wide = 0;
    uint32_t code = BitFieldOperation(0, address, 1, lowBit, highBit, &wide);
    *value = static_cast<uint8_t>(wide);
    return code;
}

uint32_t CxAudioHidDevice::WriteBitField(uint32_t address, int lowBit, int highBit, uint8_t value)
{
    uint32_t wide = value;
    return BitFieldOperation(1, address, 1, lowBit, highBit, &wide);
}

uint32_t CxAudioHidDevice::ReadBit(uint32_t address, int bit, uint8_t* value)
{
    return ReadBitField(address, bit, bit, value);
}

// The field is one bit wide, so a value other than 0 or 1 answers kCxInvalidBitFieldValue.
uint32_t CxAudioHidDevice::WriteBit(uint32_t address, int bit, uint8_t value)
{
    return WriteBitField(address, bit, bit, value);
}

// The byte is read first and its other seven bits are written back as they were.
uint32_t CxAudioHidDevice::SetBit(uint32_t address, int bit)
{
    return WriteBit(address, bit, 1);
}

uint32_t CxAudioHidDevice::ClearBit(uint32_t address, int bit)
{
    return WriteBit(address, bit, 0);
}

} // namespace codec_kit
