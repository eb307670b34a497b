#pragma once

// A codec chip on the simulated HID bus, speaking the chips' memory protocol byte for byte: command
// output reports that name a memory, an address, a length and (for a write) the bytes, answered by
// reply input reports. It keeps an EEPROM, a data memory, a one-time-programmable memory and the
// register spaces, and can be told to stay silent, to send other input reports before its replies,
// to refuse EEPROM writes, and (through its SimHidDevice) to fail writes.
//
// Address format 0 (CAT_V033, TIKI_ chips): report 8 = id, [write 0x80 | register 0x40 | EEPROM 0x20
// | address bits 8-12], address bits 0-7, then one data byte at 4 (two register bytes at 3), and a
// checksum byte at 5 when the chip asks for one; every command, writes too, is answered with report
// 9 (data at 2, register bytes at 1).
// Address format 1 (the others): report 4 = id, [write 0x40 | EEPROM 0x20 | above 64 KiB 0x10 |
// OTP 0x08 on FREEMAN chips | register 0x80], length, address bits 8-15, address bits 0-7, data
// from 5 (register bytes from 4); only reads are answered, with report 5 (data from 1).

#include "testing/hid/SimHidBackend.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct FakeCodecChipConfig {
    int chipType = 1; // 0 to 7, numbered as the kit numbers them
    SimHidIdentity identity = [] {
        SimHidIdentity made;
        made.path = "/dev/hidraw0";
        made.vendorId = 0x05A6;
        made.productId = 0x0017;
        made.product = "Varen Codec Headset";
        return made;
    }();
    std::optional<std::string> signature; // indexed string 41
    std::optional<std::string> features;  // indexed string 50
    size_t eepromSize = 0x8000;
    // Report lengths (report id included) when a test needs lengths other than the chip's own.
    int inputLength = 0;
    int outputLength = 0;
    // A descriptor of the whole device in place of the chip's own (a headset whose chip shares its
    // collection with other reports); it must still declare the chip's command and reply reports.
    std::optional<HidBytes> descriptor;
};

// An input report the chip may send that is none of its replies.
inline constexpr uint8_t kFakeChipUnexpectedReport = 0x07;
// The chip's unsolicited status report (what a reader thread waits for).
inline constexpr uint8_t kFakeChipStatusReport = 0x01;

// A consumer-control collection with one output report, one reply report and two one-byte input
// reports (the spare and the status report), lengths counting the report id.
inline HidBytes codecChipDescriptor(uint8_t commandId, int outputLength, uint8_t replyId, int inputLength)
{
    return HidBytes{
        0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
        0x85, replyId, 0x95, static_cast<uint8_t>(inputLength - 1), 0x09, 0x01, 0x81, 0x02,
        0x85, kFakeChipUnexpectedReport, 0x95, 0x01, 0x09, 0x02, 0x81, 0x02,
        0x85, kFakeChipStatusReport, 0x95, 0x01, 0x09, 0x04, 0x81, 0x02,
        0x85, commandId, 0x95, static_cast<uint8_t>(outputLength - 1), 0x09, 0x03, 0x91, 0x02,
        0xC0,
    };
}

class FakeCodecChip {
public:
    struct Command {
        bool write = false;
        int memory = 1; // 0 EEPROM, 1 data, 3 register, 5 OTP
        uint32_t address = 0;
        std::vector<uint8_t> bytes; // written bytes, or as many zeros as were read
    };

    FakeCodecChip(SimHidBackend& bus, FakeCodecChipConfig config)
        : mState(std::make_shared<State>())
    {
        mState->config = config;
        mState->eeprom.assign(config.eepromSize, 0xFF);
        mState->data.assign(0x20000, 0);
        mState->otp.assign(0x2000, 0);
        mState->registers.assign(0x2800, 0);
        const bool format0 = config.chipType == 0 || config.chipType == 3;
        const int input = config.inputLength ? config.inputLength : format0 ? 3 : config.chipType >= 5 ? 35 : 33;
        const int output = config.outputLength ? config.outputLength : format0 ? 6 : config.chipType >= 5 ? 39 : 37;
        mState->inputLength = input;
        mDevice = bus.add(config.identity, config.descriptor ? *config.descriptor
                                           : format0    ? codecChipDescriptor(8, output, 9, input)
                                                        : codecChipDescriptor(4, output, 5, input));
        mDevice->setIndexedString(41, config.signature);
        mDevice->setIndexedString(50, config.features);
        std::weak_ptr<State> weak = mState;
        mDevice->onWrite([weak](const HidBytes& written) {
            auto state = weak.lock();
            if (!state) {
                return std::vector<HidBytes>{};
            }
            if (auto replies = state->handle(written)) {
                return *replies;
            }
            SimHidDevice::Responder other;
            {
                std::lock_guard lock(state->mutex);
                other = state->other;
            }
            return other ? other(written) : std::vector<HidBytes>{};
        });
    }

    std::shared_ptr<SimHidDevice> device() const { return mDevice; }

    // Answers the writes that are no memory command of this chip (the rest of a headset's reports);
    // it runs outside the chip's lock.
    void onOtherWrite(SimHidDevice::Responder responder)
    {
        std::lock_guard lock(mState->mutex);
        mState->other = std::move(responder);
    }

    // Where formatEeprom puts the device information text and the serial number descriptor (below
    // the test mark at 188, so that a 256-byte part holds them).
    static constexpr uint16_t kInfoAddress = 0x80;
    static constexpr uint16_t kSerialAddress = 0xC0;

    // Runs after each memory write command, under the chip's lock, with the memory it wrote: the
    // chip's firmware reacting to what was written (a loaded RAM patch starting, say).
    using WriteHook = std::function<void(const Command& command, std::vector<uint8_t>& memory)>;
    void onWriteCommand(WriteHook hook)
    {
        std::lock_guard lock(mState->mutex);
        mState->writeHook = std::move(hook);
    }

    // One byte of a memory (0 EEPROM, 1 data, 3 register, 5 OTP), under the chip's lock: safe while
    // transfers run.
    void poke(int memory, uint32_t address, uint8_t value)
    {
        std::lock_guard lock(mState->mutex);
        auto* bytes = mState->memoryOf(memory);
        if (address < bytes->size()) {
            (*bytes)[address] = value;
        }
    }
    uint8_t peek(int memory, uint32_t address) const
    {
        std::lock_guard lock(mState->mutex);
        return mState->load(memory, address);
    }

    // Memories: change them only while no transfer runs.
    std::vector<uint8_t>& eeprom() { return mState->eeprom; }
    std::vector<uint8_t>& data() { return mState->data; }
    std::vector<uint8_t>& otp() { return mState->otp; }
    std::vector<uint8_t>& registers() { return mState->registers; }

    // A valid EEPROM image: magic 0x4C, size code, storage size at 5, the serial-number layout
    // ('s', version 1), the device information text and the patch version at the primary layout
    // addresses of chips with parameters 1 = 32 and 2 = 34, and a serial number descriptor.
    void formatEeprom(uint8_t sizeCode, uint16_t storageSize, std::array<uint8_t, 3> patch, const std::u16string& serial,
                      size_t serialSlotCharacters, const std::string& info = "Varen codec_Rev_0102")
    {
        auto& e = mState->eeprom;
        std::fill(e.begin(), e.end(), 0xFF);
        e[0] = 0x4C;
        e[1] = sizeCode;
        e[5] = static_cast<uint8_t>(storageSize & 0xFF);
        e[6] = static_cast<uint8_t>(storageSize >> 8);
        e[32] = kInfoAddress & 0xFF;
        e[33] = kInfoAddress >> 8;
        e[34] = patch[0];
        e[35] = patch[1];
        e[36] = patch[2];
        e[41] = 's';
        e[42] = 1;
        e[43] = 0x01;
        e[56] = kSerialAddress & 0xFF;
        e[57] = kSerialAddress >> 8;
        for (size_t i = 0; i < info.size(); ++i) {
            e[kInfoAddress + i] = static_cast<uint8_t>(info[i]);
        }
        e[kInfoAddress + info.size()] = 0;
        e[kSerialAddress] = static_cast<uint8_t>(2 * serialSlotCharacters + 2);
        e[kSerialAddress + 1] = 3;
        for (size_t i = 0; i < serialSlotCharacters; ++i) {
            const char16_t c = i < serial.size() ? serial[i] : 0xFFFF;
            e[kSerialAddress + 2 + 2 * i] = static_cast<uint8_t>(c & 0xFF);
            e[kSerialAddress + 3 + 2 * i] = static_cast<uint8_t>(c >> 8);
        }
        // The firmware knows the EEPROM's size.
        mState->data[firmwareSizeCodeAddress()] = sizeCode;
    }

    // The data-memory cell where this chip's firmware keeps its copy of the EEPROM size code.
    size_t firmwareSizeCodeAddress() const
    {
        static const size_t kAddress[] = {0, 4755, 4667, 5275, 4739, 4747, 4747, 4747};
        return kAddress[mState->config.chipType];
    }

    void setSilent(bool silent)
    {
        std::lock_guard lock(mState->mutex);
        mState->silent = silent;
    }
    // The next replies are each preceded by this many other input reports.
    void sendUnexpectedBeforeReplies(int count)
    {
        std::lock_guard lock(mState->mutex);
        mState->unexpected = count;
    }
    // EEPROM writes are acknowledged but change nothing (a write-protected part).
    void protectEeprom(bool protect)
    {
        std::lock_guard lock(mState->mutex);
        mState->eepromProtected = protect;
    }
    // Commands whose checksum byte was wrong (chips that ask for one).
    int badChecksums() const
    {
        std::lock_guard lock(mState->mutex);
        return mState->badChecksums;
    }
    std::vector<Command> commands() const
    {
        std::lock_guard lock(mState->mutex);
        return mState->commands;
    }
    void clearCommands()
    {
        std::lock_guard lock(mState->mutex);
        mState->commands.clear();
    }

private:
    struct State {
        FakeCodecChipConfig config;
        int inputLength = 0;
        std::mutex mutex;
        std::vector<uint8_t> eeprom;
        std::vector<uint8_t> data;
        std::vector<uint8_t> otp;
        std::vector<uint8_t> registers;
        bool silent = false;
        bool eepromProtected = false;
        int unexpected = 0;
        int badChecksums = 0;
        std::vector<Command> commands;
        SimHidDevice::Responder other;
        WriteHook writeHook;

        std::vector<uint8_t>* memoryOf(int memory)
        {
            switch (memory) {
            case 0:
                return &eeprom;
            case 3:
                return &registers;
            case 5:
                return &otp;
            default:
                return &data;
            }
        }

        uint8_t load(int memory, uint32_t address)
        {
            auto* bytes = memoryOf(memory);
            return address < bytes->size() ? (*bytes)[address] : 0xFF;
        }

        void store(int memory, uint32_t address, uint8_t value)
        {
            auto* bytes = memoryOf(memory);
            if ((memory == 0 && eepromProtected) || address >= bytes->size()) {
                return;
            }
            (*bytes)[address] = value;
        }

        // Nothing when the report is no memory command of this chip.
        std::optional<std::vector<HidBytes>> handle(const HidBytes& written)
        {
            std::lock_guard lock(mutex);
            const bool format0 = config.chipType == 0 || config.chipType == 3;
            HidBytes report = written;
            report.resize(64, 0);
            Command command;
            HidBytes reply(static_cast<size_t>(inputLength), 0);
            bool answer = false;
            if (format0 && report[0] == 8) {
                const bool registerSpace = (report[1] & 0x40) != 0;
                command.write = (report[1] & 0x80) != 0;
                command.memory = registerSpace ? 3 : (report[1] & 0x20) ? 0 : 1;
                command.address = static_cast<uint32_t>(((report[1] & 0x1F) << 8) | report[2]);
                const size_t offset = registerSpace ? 3 : 4;
                const size_t count = registerSpace ? 2 : 1;
                uint8_t sum = 0;
                for (size_t i = 1; i < 5; ++i) {
                    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(~report[i]));
                }
                if (report[5] != sum) {
                    ++badChecksums;
                }
                reply[0] = 9;
                reply[1] = static_cast<uint8_t>(command.address & 0xFF);
                const size_t replyOffset = registerSpace ? 1 : 2;
                for (size_t i = 0; i < count; ++i) {
                    if (command.write) {
                        store(command.memory, command.address + static_cast<uint32_t>(i), report[offset + i]);
                        command.bytes.push_back(report[offset + i]);
                    } else {
                        command.bytes.push_back(0);
                    }
                    if (replyOffset + i < reply.size()) {
                        reply[replyOffset + i] = load(command.memory, command.address + static_cast<uint32_t>(i));
                    }
                }
                answer = true;
            } else if (!format0 && report[0] == 4) {
                const bool registerSpace = (report[1] & 0x80) != 0;
                const bool freeman = config.chipType == 6 || config.chipType == 7;
                command.write = (report[1] & 0x40) != 0;
                command.memory = registerSpace ? 3 : (report[1] & 0x20) ? 0 : (freeman && (report[1] & 0x08)) ? 5 : 1;
                command.address = registerSpace ? 0
                                                : static_cast<uint32_t>(((report[1] & 0x10) ? 0x10000 : 0) |
                                                                        (report[3] << 8) | report[4]);
                const size_t offset = registerSpace ? 4 : 5;
                const size_t count = registerSpace ? 2 : report[2];
                reply[0] = 5;
                for (size_t i = 0; i < count && offset + i < report.size(); ++i) {
                    const uint32_t address = command.address + static_cast<uint32_t>(i);
                    if (command.write) {
                        store(command.memory, address, report[offset + i]);
                        command.bytes.push_back(report[offset + i]);
                    } else {
                        command.bytes.push_back(0);
                        if (1 + i < reply.size()) {
                            reply[1 + i] = load(command.memory, address);
                        }
                    }
                }
                answer = !command.write;
            } else {
                return std::nullopt;
            }
            commands.push_back(command);
            if (command.write && writeHook) {
                writeHook(command, *memoryOf(command.memory));
            }
            if (!answer || silent) {
                return std::vector<HidBytes>{};
            }
            std::vector<HidBytes> replies;
            for (int i = 0; i < unexpected; ++i) {
                replies.push_back(HidBytes{kFakeChipUnexpectedReport, 0xEE});
            }
            replies.push_back(reply);
            return replies;
        }
    };

    std::shared_ptr<State> mState;
    std::shared_ptr<SimHidDevice> mDevice;
};

} // namespace testing_support
