#pragma once

// A CX20805 ("CAPE") on the simulated HID bus, speaking its firmware's command channel byte for
// byte: a 60-byte command record arrives as output report 1 (bytes 2-61), and the firmware posts
// its reply for the host to fetch with get-input-report requests of report 1, the ready bit (bit 31
// of the first word) set once the command is done. Behind the channel sit a serial flash with its
// transfer buffer and write protection, and an I2C bus that may hold a CX2070x companion with its
// identification registers and register window.
//
// The flash is NOR: programming only clears bits, so data written over unerased bytes is ANDed in,
// as a real part does; an erase sets a 4,096-byte block to 0xFF. Tests script the faults: replies
// ready only after N polls or never, probes that answer -1058 or -1, transfer buffers above a size
// refused with -1049, erases failing with -62, drain replies claiming more words than fit.

#include "testing/hid/SimHidBackend.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace testing_support {

// The simulated bus as the command-channel chip needs it: get-input-report requests on a node with
// a reply source are answered by that source (the chip's firmware posting its reply); everything
// else goes to the simulated bus, whose devices answer such requests from a fixed table.
class CapeHidBus final : public platform::HidBackend {
public:
    // The report for the id asked (data[0]), or nothing to fail the request.
    using ReplySource = std::function<std::optional<HidBytes>(uint8_t reportId)>;

    explicit CapeHidBus(std::shared_ptr<SimHidBackend> bus)
        : mBus(std::move(bus))
    {
    }
    SimHidBackend& sim() { return *mBus; }

    void answerInputReports(const std::string& path, ReplySource source)
    {
        std::lock_guard lock(mMutex);
        mSources[path] = std::move(source);
    }

    std::vector<platform::HidInterfaceInfo> enumerate(uint16_t vendorId, uint16_t productId) override
    {
        return mBus->enumerate(vendorId, productId);
    }
    std::optional<std::string> indexedString(const std::string& path, int index) override
    {
        return mBus->indexedString(path, index);
    }
    std::unique_ptr<platform::HidPort> open(const std::string& path, platform::HidOpenError* error) override
    {
        auto port = mBus->open(path, error);
        ReplySource source;
        {
            std::lock_guard lock(mMutex);
            auto found = mSources.find(path);
            if (found != mSources.end()) {
                source = found->second;
            }
        }
        if (!port || !source) {
            return port;
        }
        return std::make_unique<Port>(std::move(port), std::move(source));
    }

private:
    class Port final : public platform::HidPort {
    public:
        Port(std::unique_ptr<platform::HidPort> inner, ReplySource source)
            : mInner(std::move(inner))
            , mSource(std::move(source))
        {
        }
        std::vector<uint8_t> reportDescriptor() override { return mInner->reportDescriptor(); }
        int read(uint8_t* data, size_t size, int timeoutMs) override { return mInner->read(data, size, timeoutMs); }
        int write(const uint8_t* data, size_t size) override { return mInner->write(data, size); }
        int getFeatureReport(uint8_t* data, size_t size) override { return mInner->getFeatureReport(data, size); }
        int sendFeatureReport(const uint8_t* data, size_t size) override { return mInner->sendFeatureReport(data, size); }
        int getInputReport(uint8_t* data, size_t size) override
        {
            auto report = mSource(data[0]);
            if (!report) {
                std::lock_guard lock(mMutex);
                mError = "broken pipe";
                return -1;
            }
            const size_t count = std::min(size, report->size());
            std::copy_n(report->begin(), count, data);
            return static_cast<int>(count);
        }
        void wake() override { mInner->wake(); }
        void cancel() override { mInner->cancel(); }
        std::string lastError() const override
        {
            std::lock_guard lock(mMutex);
            return mError.empty() ? mInner->lastError() : mError;
        }

    private:
        const std::unique_ptr<platform::HidPort> mInner;
        const ReplySource mSource;
        mutable std::mutex mMutex;
        std::string mError; // guarded by mMutex
    };

    const std::shared_ptr<SimHidBackend> mBus;
    std::mutex mMutex;
    std::map<std::string, ReplySource> mSources; // guarded by mMutex
};

struct FakeCompanionConfig {
    uint8_t address = 0x14;
    // Identification registers 0x1000, 0x1001, 0x1002, 0x1005 (a CX2070x answers 1-5, 2, 5, 1-9).
    uint8_t id[4] = {3, 2, 5, 4};
    // Reads of the window's control register that still show the busy bit after a start; -1 never clears.
    int busyPolls = 2;
    size_t memorySize = 0x10000;
};

struct FakeCx20805Config {
    SimHidIdentity identity = [] {
        SimHidIdentity made;
        made.path = "/dev/hidraw0";
        made.vendorId = 0x05A6;
        made.productId = 0x0033;
        made.product = "Varen Cape Headset";
        return made;
    }();
    // Get-input-report polls that find no reply before the ready one; -1: the firmware never answers.
    int readyAfterPolls = 0;
    // Device error of the empty probe commands 8 (I2C) and 12 (SPI); 0 accepts them.
    int i2cProbeError = -1058;
    int spiProbeError = -1058;
    uint32_t jedecId = 0x1620C2; // 4 MB
    size_t flashSize = 0x400000;  // used whatever the id says (an unknown part still has a size)
    // Largest transfer buffer the firmware takes; larger requests answer -1049.
    uint32_t maxBuffer = 4096;
    // Drain replies claim this many words when set (more than a reply can hold).
    int claimedWords = 0;
    std::vector<uint32_t> firmwareVersion = {2, 1, 7, 30};
    bool resetQueryAnswers = true;
    bool memoryReadAnswers = true;
};

class FakeCx20805 {
public:
    struct Sent {
        uint16_t id = 0;
        int16_t numWords = 0;
        uint32_t module = 0;
        std::vector<uint32_t> words; // all 13 data words
    };

    FakeCx20805(CapeHidBus& bus, FakeCx20805Config config)
        : mState(std::make_shared<State>())
    {
        mState->config = config;
        mState->flash.assign(config.flashSize, 0xFF);
        mDevice = bus.sim().add(config.identity, descriptor());
        mDevice->setIndexedString(41, std::string("CAPE_V1"));
        std::weak_ptr<State> weak = mState;
        mDevice->onWrite([weak](const HidBytes& written) {
            if (auto state = weak.lock()) {
                state->command(written);
            }
            return std::vector<HidBytes>{};
        });
        bus.answerInputReports(config.identity.path, [weak](uint8_t id) -> std::optional<HidBytes> {
            auto state = weak.lock();
            if (!state || id != 1) {
                return std::nullopt;
            }
            return state->poll();
        });
    }

    std::shared_ptr<SimHidDevice> device() const { return mDevice; }

    // A companion CX2070x on the I2C bus.
    void addCompanion(FakeCompanionConfig companion)
    {
        std::lock_guard lock(mState->mutex);
        Companion made;
        made.config = companion;
        made.memory.assign(companion.memorySize, 0);
        made.eeprom.assign(companion.memorySize, 0xFF);
        made.registers[0x1000] = companion.id[0];
        made.registers[0x1001] = companion.id[1];
        made.registers[0x1002] = companion.id[2];
        made.registers[0x1005] = companion.id[3];
        mState->companions[companion.address] = std::move(made);
    }

    // Byte access to the companion (registers; memories by the window's type code 0x02 EEPROM,
    // 0x00 data, 0x04 type 3).
    void setCompanionRegister(uint8_t address, uint32_t reg, uint8_t value)
    {
        std::lock_guard lock(mState->mutex);
        mState->companions.at(address).registers[reg] = value;
    }
    std::vector<uint8_t> companionMemory(uint8_t address, uint8_t code) const
    {
        std::lock_guard lock(mState->mutex);
        return mState->companions.at(address).memoryOf(code);
    }
    void setCompanionMemory(uint8_t address, uint8_t code, uint32_t at, const std::vector<uint8_t>& bytes)
    {
        std::lock_guard lock(mState->mutex);
        auto& memory = mState->companions.at(address).memoryOf(code);
        std::copy(bytes.begin(), bytes.end(), memory.begin() + at);
    }
    // Window transfers the companion ran: (control byte, address, length).
    struct WindowRun {
        uint8_t control;
        uint32_t address;
        uint32_t length;
    };
    std::vector<WindowRun> windowRuns(uint8_t address) const
    {
        std::lock_guard lock(mState->mutex);
        return mState->companions.at(address).runs;
    }
    // Register writes on the bus, in order: (bus address, register).
    std::vector<std::pair<uint8_t, uint32_t>> registerWrites() const
    {
        std::lock_guard lock(mState->mutex);
        return mState->registerWrites;
    }
    void failReadsAt(uint8_t address)
    {
        std::lock_guard lock(mState->mutex);
        mState->failingBusAddress = address;
    }

    std::vector<uint8_t> flash(size_t from, size_t count) const
    {
        std::lock_guard lock(mState->mutex);
        return {mState->flash.begin() + static_cast<long>(from), mState->flash.begin() + static_cast<long>(from + count)};
    }
    void setFlash(size_t at, const std::vector<uint8_t>& bytes)
    {
        std::lock_guard lock(mState->mutex);
        std::copy(bytes.begin(), bytes.end(), mState->flash.begin() + static_cast<long>(at));
    }
    uint32_t flashWord(size_t at) const
    {
        auto bytes = flash(at, 4);
        uint32_t word;
        std::memcpy(&word, bytes.data(), 4);
        return word;
    }
    bool isProtected() const
    {
        std::lock_guard lock(mState->mutex);
        return mState->writeProtected;
    }
    void setProtected(bool value)
    {
        std::lock_guard lock(mState->mutex);
        mState->writeProtected = value;
    }
    // Erases of these blocks answer -62; `happens` says whether the block was erased all the same.
    void failErase(uint32_t block, bool happens)
    {
        std::lock_guard lock(mState->mutex);
        mState->eraseFaults[block] = happens;
    }
    void setReadyAfterPolls(int polls)
    {
        std::lock_guard lock(mState->mutex);
        mState->config.readyAfterPolls = polls;
    }
    void setClaimedWords(int words)
    {
        std::lock_guard lock(mState->mutex);
        mState->config.claimedWords = words;
    }
    uint32_t openBufferSize() const
    {
        std::lock_guard lock(mState->mutex);
        return mState->bufferSize;
    }
    // Blocks erased and flash bytes programmed, in order (block numbers; addresses).
    std::vector<uint32_t> erasedBlocks() const
    {
        std::lock_guard lock(mState->mutex);
        return mState->erased;
    }
    std::vector<uint32_t> programmedAddresses() const
    {
        std::lock_guard lock(mState->mutex);
        return mState->programmed;
    }
    std::vector<Sent> commands() const
    {
        std::lock_guard lock(mState->mutex);
        return mState->sent;
    }
    void clearCommands()
    {
        std::lock_guard lock(mState->mutex);
        mState->sent.clear();
        mState->erased.clear();
        mState->programmed.clear();
        mState->registerWrites.clear();
        for (auto& [address, companion] : mState->companions) {
            companion.runs.clear();
        }
    }
    int pollsOfLastCommand() const
    {
        std::lock_guard lock(mState->mutex);
        return mState->polls;
    }

    static HidBytes descriptor()
    {
        // Consumer control, report 1 in (61 bytes) and out (61 bytes): 62 with the id.
        return HidBytes{0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                        0x85, 0x01, 0x95, 61,   0x09, 0x01, 0x81, 0x02, 0x85, 0x01, 0x95, 61,   0x09,
                        0x02, 0x91, 0x02, 0xC0};
    }

private:
    struct Companion {
        FakeCompanionConfig config;
        std::map<uint32_t, uint8_t> registers;
        std::vector<uint8_t> memory;  // data memory (code 0x00)
        std::vector<uint8_t> eeprom;  // code 0x02
        std::vector<uint8_t> type3;   // code 0x04, made on first use
        uint32_t nextAddress = 0;     // where a continued transfer goes on
        int busyLeft = 0;
        std::vector<WindowRun> runs;

        std::vector<uint8_t>& memoryOf(uint8_t code)
        {
            if (code == 0x02) {
                return eeprom;
            }
            if (code == 0x04) {
                if (type3.empty()) {
                    type3.assign(memory.size(), 0);
                }
                return type3;
            }
            return memory;
        }
        uint8_t read(uint32_t reg)
        {
            if (reg == 0x400) {
                uint8_t control = registers[0x400];
                if (busyLeft != 0) {
                    if (busyLeft > 0) {
                        --busyLeft;
                    }
                    return static_cast<uint8_t>(control | 0x80);
                }
                return static_cast<uint8_t>(control & 0x7F);
            }
            return registers[reg];
        }
        void write(uint32_t reg, uint8_t value)
        {
            registers[reg] = value;
            if (reg != 0x400 || (value & 0x80) == 0) {
                return;
            }
            uint32_t address = registers[0x2FC] | registers[0x2FD] << 8 | registers[0x2FE] << 16;
            if ((value & 0x08) != 0) {
                address = nextAddress;
            }
            const uint32_t length = registers[0x2FF] + 1u;
            auto& target = memoryOf(static_cast<uint8_t>(value & 0x06));
            for (uint32_t i = 0; i < length && address + i < target.size(); ++i) {
                if ((value & 0x01) != 0) {
                    target[address + i] = registers[0x300 + i];
                } else {
                    registers[0x300 + i] = target[address + i];
                }
            }
            nextAddress = address + length;
            runs.push_back({value, address, length});
            busyLeft = config.busyPolls;
        }
    };

    struct I2cChannel {
        uint32_t deviceAddress = 0;
        uint32_t width = 2;
        uint32_t addressWord = 0;
    };

    struct State {
        mutable std::mutex mutex;
        FakeCx20805Config config;
        std::vector<uint8_t> flash;
        bool spiOpen = false;
        uint32_t bufferSize = 0;
        std::vector<uint8_t> transfer; // the firmware's transfer buffer
        size_t drained = 0;
        bool loaded = false;
        bool writeProtected = true;
        std::map<uint32_t, bool> eraseFaults;
        std::map<uint8_t, Companion> companions;
        I2cChannel channels[2];
        uint8_t i2cByte = 0;
        int failingBusAddress = -1;
        std::vector<std::pair<uint8_t, uint32_t>> registerWrites;
        std::vector<Sent> sent;
        std::vector<uint32_t> erased;
        std::vector<uint32_t> programmed;
        std::optional<HidBytes> reply;
        int pollsLeft = 0;
        int polls = 0;

        void command(const HidBytes& written)
        {
            std::lock_guard lock(mutex);
            if (written.size() < 62 || written[0] != 0x01) {
                return;
            }
            Sent in;
            in.numWords = static_cast<int16_t>(written[2] | written[3] << 8);
            in.id = static_cast<uint16_t>((written[4] | written[5] << 8) & 0x7FFF);
            in.module = word(written, 6);
            for (size_t i = 0; i < 13; ++i) {
                in.words.push_back(word(written, 10 + 4 * i));
            }
            sent.push_back(in);
            std::vector<uint32_t> out;
            int16_t answer = execute(in, out);
            HidBytes report(62, 0);
            report[0] = 0x01;
            report[2] = static_cast<uint8_t>(answer);
            report[3] = static_cast<uint8_t>(static_cast<uint16_t>(answer) >> 8);
            const uint16_t id = static_cast<uint16_t>(in.id | 0x8000);
            report[4] = static_cast<uint8_t>(id);
            report[5] = static_cast<uint8_t>(id >> 8);
            putWord(report, 6, in.module);
            for (size_t i = 0; i < out.size() && i < 13; ++i) {
                putWord(report, 10 + 4 * i, out[i]);
            }
            reply = report;
            pollsLeft = config.readyAfterPolls;
            polls = 0;
        }

        HidBytes poll()
        {
            std::lock_guard lock(mutex);
            ++polls;
            HidBytes idle(62, 0);
            idle[0] = 0x01;
            if (!reply || pollsLeft < 0) {
                return idle;
            }
            if (pollsLeft > 0) {
                --pollsLeft;
                return idle;
            }
            return *reply;
        }

        static uint32_t word(const HidBytes& bytes, size_t at)
        {
            return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
        }
        static void putWord(HidBytes& bytes, size_t at, uint32_t value)
        {
            for (int i = 0; i < 4; ++i) {
                bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
            }
        }

        // The firmware's handling of one command: the reply's word count (negative: an error) and data.
        int16_t execute(const Sent& in, std::vector<uint32_t>& out)
        {
            const auto& w = in.words;
            switch (in.id) {
            case 0x001:
                return 0;
            case 0x103:
                out = config.firmwareVersion;
                return 4;
            case 0x106:
                if (!config.memoryReadAnswers) {
                    return -5;
                }
                out = {0x12345678};
                return 1;
            case 0x0AF:
                return 0;
            case 0x1AF:
                return config.resetQueryAnswers ? 0 : -1;
            case 0x008:
                if (in.numWords == 0) {
                    return static_cast<int16_t>(config.i2cProbeError);
                }
                if (w[0] > 1) {
                    return -22;
                }
                channels[w[0]].deviceAddress = w[4];
                channels[w[0]].width = w[6];
                return 0;
            case 0x009:
                if (w[0] > 1) {
                    return -22;
                }
                channels[w[0]].addressWord = w[3];
                return 0;
            case 0x00A:
                return runI2c(w[0]);
            case 0x109:
                out = {i2cByte};
                return 1;
            case 0x00C:
                if (in.numWords == 0) {
                    return static_cast<int16_t>(config.spiProbeError);
                }
                if (w[2] == 0) {
                    spiOpen = false;
                    bufferSize = 0;
                    return 0;
                }
                if (w[2] > config.maxBuffer) {
                    return -1049;
                }
                spiOpen = true;
                bufferSize = w[2];
                transfer.clear();
                loaded = false;
                return 0;
            case 0x10B:
                if (!spiOpen) {
                    return -9;
                }
                out = {config.jedecId};
                return 1;
            case 0x00D: // fill; the first fill after a load starts the buffer afresh
                if (loaded) {
                    transfer.clear();
                    loaded = false;
                }
                if (!spiOpen || in.numWords < 1 || transfer.size() + (in.numWords - 1) * 4u > bufferSize) {
                    return -9;
                }
                for (int i = 1; i < in.numWords && i < 13; ++i) {
                    for (int b = 0; b < 4; ++b) {
                        transfer.push_back(static_cast<uint8_t>(w[static_cast<size_t>(i)] >> (8 * b)));
                    }
                }
                return 0;
            case 0x00E: { // program
                if (!spiOpen || transfer.size() < w[2] || w[1] + w[2] > flash.size()) {
                    return -9;
                }
                if (writeProtected) {
                    return -13;
                }
                for (uint32_t i = 0; i < w[2]; ++i) {
                    flash[w[1] + i] &= transfer[i];
                }
                programmed.push_back(w[1]);
                transfer.clear();
                return 0;
            }
            case 0x10E: // load
                if (!spiOpen || w[2] > bufferSize || w[1] + w[2] > flash.size()) {
                    return -9;
                }
                transfer.assign(flash.begin() + w[1], flash.begin() + w[1] + w[2]);
                drained = 0;
                loaded = true;
                return 0;
            case 0x10D: { // drain
                if (!spiOpen) {
                    return -9;
                }
                uint32_t words = 0;
                while (words < 13 && drained + 4 <= transfer.size()) {
                    out.push_back(static_cast<uint32_t>(transfer[drained]) | transfer[drained + 1] << 8 |
                                  transfer[drained + 2] << 16 | static_cast<uint32_t>(transfer[drained + 3]) << 24);
                    drained += 4;
                    ++words;
                }
                if (config.claimedWords != 0 && words != 0) {
                    return static_cast<int16_t>(config.claimedWords);
                }
                return static_cast<int16_t>(words);
            }
            case 0x00F: {
                if (!spiOpen || w[1] % 4096 != 0 || w[1] >= flash.size()) {
                    return -9;
                }
                if (writeProtected) {
                    return -13;
                }
                const uint32_t block = w[1] / 4096;
                auto fault = eraseFaults.find(block);
                if (fault == eraseFaults.end() || fault->second) {
                    std::fill_n(flash.begin() + w[1], 4096, 0xFF);
                    erased.push_back(block);
                }
                return fault != eraseFaults.end() ? -62 : 0;
            }
            case 0x010:
                if (!spiOpen) {
                    return -9;
                }
                writeProtected = w[1] != 0;
                return 0;
            default:
                return -1;
            }
        }

        int16_t runI2c(uint32_t channel)
        {
            if (channel > 1) {
                return -22;
            }
            const I2cChannel& c = channels[channel];
            auto found = companions.find(static_cast<uint8_t>(c.deviceAddress));
            if (found == companions.end() || static_cast<int>(c.deviceAddress) == failingBusAddress) {
                return -121; // no acknowledge on the bus
            }
            uint32_t reg = c.addressWord & 0xFFFF;
            if (c.width == 2) {
                reg = ((reg & 0xFF) << 8) | (reg >> 8);
            }
            if (channel == 1) {
                const uint8_t value = static_cast<uint8_t>(c.addressWord >> (8 * c.width));
                registerWrites.emplace_back(static_cast<uint8_t>(c.deviceAddress), reg);
                found->second.write(reg, value);
            } else {
                i2cByte = found->second.read(reg);
            }
            return 0;
        }
    };

    std::shared_ptr<State> mState;
    std::shared_ptr<SimHidDevice> mDevice;
};

} // namespace testing_support
