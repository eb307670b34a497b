#pragma once

// A codec-chip headset (vendor 0x05A6, product 0x0017) on the simulated HID bus, answering byte for
// byte as the headset does. Its codec chip is a FakeCodecChip of the CX2070x kind, so the same node
// serves the family's own memory reads and the codec-chip kit of the private upgrade:
//
// - memory command 0x04 / answer 0x05: the chip's memory (equalizer at EEPROM 0x0329, sidetone at
//   RAM 0x1276, model at EEPROM 0x00DC, serial at EEPROM 0x0044), 37-byte commands;
// - vendor command 0x0F: byte 1 = 2 sets the equalizer (kept in EEPROM 0x0329 as the chip keeps
//   it: 0-3 as is, 4-7 as 0x80-0x83), byte 1 = 0 the microphone gain;
// - settings report 0x20: 0x03 0x04 asks for the client-management capabilities (answered on 0x21
//   category 3 usage 4), 0x00 0x13 v writes the upgrade source; keep-alive acks are recorded;
// - upgrade channel 0x06 / 0x07: 0x06 0x06 is answered with the version (usage 6), 0x06 0x09 with
//   the serial (usage 9); announcements (usage 0), start reports (usage 5) and data chunks
//   (usage 1) are recorded, and the test drives ready, line requests and the final status.
//
// Input reports go out 33 bytes long, zero-padded, as the headset's are.

#include "testing/hid/FakeCodecChip.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// One consumer collection: inputs 5, 7, 0x21 (32 data bytes); outputs 4, 6, 0x0F, 0x20 (36).
inline HidBytes simCodecHeadsetDescriptor()
{
    HidBytes page = {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
    for (uint8_t id : {0x05, 0x07, 0x21}) {
        page.insert(page.end(), {0x85, id, 0x95, 32, 0x09, 0x01, 0x81, 0x02});
    }
    for (uint8_t id : {0x04, 0x06, 0x0F, 0x20}) {
        page.insert(page.end(), {0x85, id, 0x95, 36, 0x09, 0x02, 0x91, 0x02});
    }
    page.push_back(0xC0);
    return page;
}

class SimCodecHeadset {
public:
    struct Options {
        std::string path = "/dev/hidraw-qaro";
        std::string usbSerial = "QARO-USB-1";
        std::string product = "Varen Qaro";
        std::string version = "1-2-3";     // answered to 0x06 0x06
        std::string serial = "QH00B4X123"; // answered to 0x06 0x09
        // Client-management capabilities: 3 multi-client upgrade, 5 standard serial.
        std::vector<uint8_t> capabilities;
    };

    static constexpr uint32_t kEqualizerAddress = 0x0329;
    static constexpr uint32_t kSidetoneAddress = 0x1276;
    static constexpr uint32_t kModelAddress = 0x00DC;
    static constexpr uint32_t kSerialAddress = 0x0044;
    static constexpr size_t kInputLength = 33;

    SimCodecHeadset(SimHidBackend& bus, Options options)
        : mOptions(std::move(options))
    {
        FakeCodecChipConfig config;
        config.chipType = 1;
        config.identity.path = mOptions.path;
        config.identity.vendorId = 0x05A6;
        config.identity.productId = 0x0017;
        config.identity.serialNumber = mOptions.usbSerial;
        config.identity.product = mOptions.product;
        config.signature = "CHAN_V1";
        config.descriptor = simCodecHeadsetDescriptor();
        mChip = std::make_unique<FakeCodecChip>(bus, config);
        mChip->formatEeprom(7, 0, {0x01, 0x02, 0x03}, u"CS1", 3);
        // A CX2070x past its first revision (the "21Z" kind), which takes patch files.
        mChip->data()[0x4B8] = 3;
        // Layout version 2: a chip the kit may reset after patching.
        mChip->eeprom()[42] = 2;
        // Equalizer 0, sidetone 0, and the chip's own model and serial texts.
        mChip->eeprom()[kEqualizerAddress] = 0;
        mChip->data()[kSidetoneAddress] = 0;
        mChip->data()[kSidetoneAddress + 1] = 0;
        putText(kModelAddress, "Varen Qaro Chip", 20);
        putText(kSerialAddress, "QMEM0001", 22);
        mChip->onOtherWrite([this](const HidBytes& written) { return answer(written); });
    }

    ~SimCodecHeadset() { mChip->onOtherWrite(nullptr); }

    SimCodecHeadset(const SimCodecHeadset&) = delete;
    SimCodecHeadset& operator=(const SimCodecHeadset&) = delete;

    FakeCodecChip& chip() { return *mChip; }
    SimHidDevice& device() { return *mChip->device(); }

    // The chip's memory as the family reads it. Change it only while no transfer runs.
    void setEqualizerByte(uint8_t value) { mChip->poke(0, kEqualizerAddress, value); }
    // The two RAM bytes as the chip holds them (the family reads the first as the high byte).
    void setSidetoneBytes(uint8_t first, uint8_t second)
    {
        mChip->poke(1, kSidetoneAddress, first);
        mChip->poke(1, kSidetoneAddress + 1, second);
    }
    void setModel(const std::string& model) { putText(kModelAddress, model, 20); }
    void setSerial(const std::string& serial) { putText(kSerialAddress, serial, 22); }
    // The patch version the kit reads (EEPROM 34-36).
    void setPatchVersion(uint8_t a, uint8_t b, uint8_t c)
    {
        mChip->poke(0, 34, a);
        mChip->poke(0, 35, b);
        mChip->poke(0, 36, c);
    }

    // An input report, padded as the headset sends it.
    void send(HidBytes report)
    {
        report.resize(std::max(report.size(), kInputLength), 0);
        mChip->device()->pushInput(report);
    }
    void sendReady(uint32_t appId) { send(withId({0x07, 0x05}, appId)); }
    void sendStatus(uint8_t code, uint32_t appId) { send(withId({0x07, 0x04, 0x01, code}, appId)); }
    void requestLine(uint32_t line)
    {
        send({0x07, 0x03, 0x08, static_cast<uint8_t>(line), static_cast<uint8_t>(line >> 8),
              static_cast<uint8_t>(line >> 16), static_cast<uint8_t>(line >> 24)});
    }
    void sendKeepAlive() { send({0x21, 0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}); }

    // Everything written to the headset with this report id (and first byte after it, when given),
    // trailing zeros dropped.
    std::vector<HidBytes> writesOf(uint8_t reportId, int first = -1) const
    {
        std::vector<HidBytes> found;
        for (HidBytes written : mChip->device()->writes()) {
            if (written.empty() || written[0] != reportId || (first >= 0 && (written.size() < 2 || written[1] != first))) {
                continue;
            }
            while (written.size() > 1 && written.back() == 0) {
                written.pop_back();
            }
            found.push_back(std::move(written));
        }
        return found;
    }
    size_t writeCount() const { return mChip->device()->writes().size(); }

    int gain() const
    {
        std::lock_guard lock(mMutex);
        return mGain;
    }
    int upgradeSource() const
    {
        std::lock_guard lock(mMutex);
        return mUpgradeSource;
    }

private:
    void putText(uint32_t address, const std::string& text, size_t room)
    {
        for (size_t i = 0; i < room; ++i) {
            mChip->poke(0, static_cast<uint32_t>(address + i), i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
        }
    }

    static HidBytes withId(HidBytes report, uint32_t appId)
    {
        for (int i = 0; i < 4; ++i) {
            report.push_back(static_cast<uint8_t>(appId >> (8 * i)));
        }
        return report;
    }

    HidBytes padded(HidBytes report) const
    {
        report.resize(std::max(report.size(), kInputLength), 0);
        return report;
    }

    HidBytes textAnswer(uint8_t usage, const std::string& text) const
    {
        HidBytes report = {0x07, usage, static_cast<uint8_t>(text.size())};
        report.insert(report.end(), text.begin(), text.end());
        return padded(report);
    }

    std::vector<HidBytes> answer(const HidBytes& written)
    {
        if (written.size() < 2) {
            return {};
        }
        switch (written[0]) {
        case 0x0F:
            if (written[1] == 0x02 && written.size() > 2) {
                const uint8_t level = written[2];
                mChip->poke(0, kEqualizerAddress, level < 4 ? level : static_cast<uint8_t>(0x80 + level - 4));
            } else if (written[1] == 0x00 && written.size() > 2) {
                std::lock_guard lock(mMutex);
                mGain = written[2];
            }
            return {};
        case 0x20:
            if (written[1] == 0x03 && written.size() > 2 && written[2] == 0x04) {
                HidBytes report = {0x21, 0x03, 0x04, 1, 1, static_cast<uint8_t>(mOptions.capabilities.size())};
                report.insert(report.end(), mOptions.capabilities.begin(), mOptions.capabilities.end());
                return {padded(report)};
            }
            if (written[1] == 0x00 && written.size() > 3 && written[2] == 0x13) {
                std::lock_guard lock(mMutex);
                mUpgradeSource = written[3];
            }
            return {};
        case 0x06:
            if (written[1] == 0x06) {
                return {textAnswer(6, mOptions.version)};
            }
            if (written[1] == 0x09) {
                return {textAnswer(9, mOptions.serial)};
            }
            return {};
        default:
            return {};
        }
    }

    Options mOptions;
    std::unique_ptr<FakeCodecChip> mChip;
    mutable std::mutex mMutex;
    int mGain = -1;          // guarded by mMutex
    int mUpgradeSource = -1; // guarded by mMutex
};

} // namespace testing_support
