#pragma once

// A simulated headset-with-base ("Varen 470") on the simulated HID bus, answering as the base does
// byte for byte:
//
// - v2 settings: output 0x20 (byte 1: 0 set, 1 get, 3 capability request; byte 2 usage id) is
//   answered with input 0x21 (byte 1 category, byte 2 usage id, data from byte 3). A set stores
//   its data bytes and sends nothing back; a get answers the stored bytes (usage 22: the stored
//   notification pairs, 16-bit little-endian, then 0xFFFF 0xFFFF); capability request 1 lists the
//   settings in one group, 4 the client-management capabilities.
// - identity: output 6 byte 1 = 6 (version) and 9 (serial) are answered with input 7, byte 1 the
//   same usage, byte 2 the length and the text from byte 3.
// - its own log: output 4 byte 1 = 8 (chunk request, sequence number big-endian in bytes 2-3) is
//   answered with input 5 byte 1 = 6: sequence number in bytes 2-3 (0xFFFF for the last chunk),
//   byte 4 the size, at most 59 bytes of log from byte 5.
// - upgrade channel: output 6 byte 1 = 0 announces an image (bytes 3-18 the version; the
//   availability form carries the host flag in byte 19 and the app id with its CRC-32 in bytes
//   20-27); output 6/5 applies it (app id and CRC-32 in bytes 2-9); output 6/1 carries image data
//   (byte 2 size + 4, offset in bytes 3-6, data from byte 7). Ready, data requests, status and
//   vendor messages are sent by the test (or, with autoTransfer, the base pulls the whole image
//   after an apply in requests of `requestSize` bytes and then sends its status).
//
// Input reports are sent 64 bytes long, zero-padded, as the base's are.

#include "testing/hid/SimReportDevice.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// The base's consumer-page collection: inputs 2, 5, 7, 0x21; outputs 4, 6, 0x0E, 0x20.
inline HidBytes simObPage()
{
    return simConsumerPage({0x02, 0x05, 0x07, 0x21}, {0x04, 0x06, 0x0E, 0x20});
}

class SimObDevice : public SimReportDevice {
public:
    struct Identity {
        std::string serial = "OB-0001";
        std::string version = "1-2-r-29";
    };

    SimObDevice(std::shared_ptr<SimHidDevice> device, Identity identity)
        : SimReportDevice(std::move(device)), mIdentity(std::move(identity))
    {
        // The base reports its locale as a length-prefixed text.
        mValues[20] = {5, 'e', 'n', '_', 'U', 'S'};
        attach();
    }
    ~SimObDevice() override { detach(); }

    void setNotificationPairs(std::vector<std::pair<int, int>> pairs)
    {
        std::lock_guard lock(mMutex);
        mPairs = std::move(pairs);
    }
    void setVersion(std::string version)
    {
        std::lock_guard lock(mMutex);
        mIdentity.version = std::move(version);
    }

    // After an apply, the base asks for the whole image in requests of requestSize bytes (each
    // next request once the previous one's bytes came) and then reports status.
    struct AutoTransfer {
        std::size_t imageSize = 0;
        uint32_t requestSize = 120;
        int status = 0;
        uint32_t appId = 0; // trailing app id of the status
    };
    void setAutoTransfer(AutoTransfer transfer)
    {
        std::lock_guard lock(mMutex);
        mAuto = transfer;
        mAutoOn = true;
        mImage.assign(transfer.imageSize, 0);
        mReceivedInRequest = 0;
    }

    // Reports the base sends on its own -----------------------------------------------------------

    static HidBytes le32(uint32_t value)
    {
        return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                static_cast<uint8_t>(value >> 24)};
    }
    static HidBytes readyReport(uint32_t appId)
    {
        HidBytes report = {0x07, 0x05};
        auto id = le32(appId);
        report.insert(report.end(), id.begin(), id.end());
        return report;
    }
    static HidBytes dataRequest(uint32_t offset, uint32_t length, uint8_t declared = 8)
    {
        HidBytes report = {0x07, 0x03, declared};
        for (uint32_t value : {offset, length}) {
            auto bytes = le32(value);
            report.insert(report.end(), bytes.begin(), bytes.end());
        }
        return report;
    }
    // Status with data length 1 and, when given, the sender's app id after the data.
    static HidBytes statusReport(uint8_t status, std::optional<uint32_t> appId = std::nullopt)
    {
        HidBytes report = {0x07, 0x04, 1, status};
        if (appId) {
            auto bytes = le32(*appId);
            report.insert(report.end(), bytes.begin(), bytes.end());
        }
        return report;
    }
    static HidBytes textReport(uint8_t usage, const std::string& text)
    {
        HidBytes report = {0x07, usage, static_cast<uint8_t>(text.size())};
        report.insert(report.end(), text.begin(), text.end());
        return report;
    }
    // Report 5 pieces of the device-status text.
    void sendStatusText(const std::string& piece)
    {
        HidBytes report = {0x05, 0x01};
        report.insert(report.end(), piece.begin(), piece.end());
        send(report);
    }

private:
    // mMutex held.
    std::vector<HidBytes> answerReport(const HidBytes& written) override
    {
        switch (written[0]) {
        case 0x06:
            return answerUpgradeChannel(written);
        case 0x04:
            return answerLogRequest(written);
        default:
            return {};
        }
    }

    // mMutex held.
    std::vector<HidBytes> answerGet(uint8_t usage) override
    {
        if (usage == 22) {
            return {pairsAnswer(usage, mPairs)};
        }
        return answerRead(usage);
    }

    // mMutex held.
    std::vector<HidBytes> answerSet(uint8_t usage, const HidBytes& written) override
    {
        if (usage == 22 && written.size() >= 7) {
            putPair(mPairs, written[3] | (written[4] << 8), written[5] | (written[6] << 8));
            return {};
        }
        storeWritten(usage, written);
        return {};
    }

    // mMutex held.
    std::vector<HidBytes> answerUpgradeChannel(const HidBytes& written)
    {
        switch (written[1]) {
        case 0x06:
            return {padded(textReport(6, mIdentity.version))};
        case 0x09:
            return {padded(textReport(9, mIdentity.serial))};
        case 0x05:
            if (!mAutoOn) {
                return {};
            }
            mNextOffset = 0;
            return nextRequest();
        case 0x01: {
            if (!mAutoOn || written.size() < 7) {
                return {};
            }
            const std::size_t count = written[2] >= 4 ? written[2] - 4u : 0;
            const uint32_t offset = word(written, 3);
            for (std::size_t i = 0; i < count && offset + i < mImage.size(); ++i) {
                mImage[offset + i] = 7 + i < written.size() ? written[7 + i] : 0;
            }
            mReceivedInRequest += count;
            if (mReceivedInRequest < mRequested) {
                return {};
            }
            return nextRequest();
        }
        default:
            return {};
        }
    }

    // mMutex held.
    std::vector<HidBytes> nextRequest()
    {
        mReceivedInRequest = 0;
        if (mNextOffset >= mImage.size()) {
            mAutoOn = false;
            return {padded(statusReport(static_cast<uint8_t>(mAuto.status), mAuto.appId))};
        }
        mRequested = std::min<std::size_t>(mAuto.requestSize, mImage.size() - mNextOffset);
        HidBytes request = dataRequest(static_cast<uint32_t>(mNextOffset), static_cast<uint32_t>(mRequested));
        mNextOffset += mRequested;
        return {padded(request)};
    }

    Identity mIdentity;                            // guarded by mMutex
    std::vector<std::pair<int, int>> mPairs;       // guarded by mMutex
    AutoTransfer mAuto;                            // guarded by mMutex
    bool mAutoOn = false;                          // guarded by mMutex
    std::size_t mNextOffset = 0;                   // guarded by mMutex
    std::size_t mRequested = 0;                    // guarded by mMutex
    std::size_t mReceivedInRequest = 0;            // guarded by mMutex
};

} // namespace testing_support
