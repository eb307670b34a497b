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

#include "testing/hid/SimHeldAnswer.h"
#include "testing/hid/SimHidBackend.h"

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
    HidBytes page = {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F};
    for (uint8_t id : {0x02, 0x05, 0x07, 0x21}) {
        page.insert(page.end(), {0x85, id, 0x09, 0x01, 0x81, 0x02});
    }
    for (uint8_t id : {0x04, 0x06, 0x0E, 0x20}) {
        page.insert(page.end(), {0x85, id, 0x09, 0x02, 0x91, 0x02});
    }
    page.push_back(0xC0);
    return page;
}

class SimObDevice {
public:
    struct Identity {
        std::string serial = "OB-0001";
        std::string version = "1-2-r-29";
    };

    SimObDevice(std::shared_ptr<SimHidDevice> device, Identity identity)
        : mDevice(std::move(device)), mIdentity(std::move(identity))
    {
        // The base reports its locale as a length-prefixed text.
        mValues[20] = {5, 'e', 'n', '_', 'U', 'S'};
        mDevice->onWrite([this](const HidBytes& written) { return answer(written); });
    }
    ~SimObDevice() { mDevice->onWrite(nullptr); }

    SimObDevice(const SimObDevice&) = delete;
    SimObDevice& operator=(const SimObDevice&) = delete;

    SimHidDevice& device() { return *mDevice; }

    void setValue(int usage, HidBytes data)
    {
        std::lock_guard lock(mMutex);
        mValues[usage] = std::move(data);
    }
    HidBytes value(int usage) const
    {
        std::lock_guard lock(mMutex);
        auto found = mValues.find(usage);
        return found == mValues.end() ? HidBytes{} : found->second;
    }
    void setNotificationPairs(std::vector<std::pair<int, int>> pairs)
    {
        std::lock_guard lock(mMutex);
        mPairs = std::move(pairs);
    }
    // The next read of usage is answered late: when the next request for the same usage arrives,
    // right before that request is acted on, with the value the read found. The answers stay in
    // the order of their requests, as a busy base keeps them.
    void answerNextReadLate(int usage)
    {
        std::lock_guard lock(mMutex);
        mHeld.holdNextReadOf(usage);
    }

    void setCapabilities(std::vector<uint8_t> usages)
    {
        std::lock_guard lock(mMutex);
        mCapabilities = std::move(usages);
    }
    void setManagementCapabilities(std::vector<uint8_t> codes)
    {
        std::lock_guard lock(mMutex);
        mManagement = std::move(codes);
    }
    void setLog(std::string content)
    {
        std::lock_guard lock(mMutex);
        mLog = std::move(content);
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
    HidBytes receivedImage() const
    {
        std::lock_guard lock(mMutex);
        return mImage;
    }

    // Reports the base sends on its own -----------------------------------------------------------

    void send(HidBytes report)
    {
        if (report.size() < 64) {
            report.resize(64, 0);
        }
        mDevice->pushInput(report);
    }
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

    // What the base was sent, trailing zeros dropped.
    std::vector<HidBytes> requests() const
    {
        std::vector<HidBytes> trimmed = mDevice->writes();
        for (auto& report : trimmed) {
            while (report.size() > 1 && report.back() == 0) {
                report.pop_back();
            }
        }
        return trimmed;
    }

private:
    static HidBytes padded(HidBytes report)
    {
        report.resize(std::max<std::size_t>(report.size(), 64), 0);
        return report;
    }

    static uint32_t word(const HidBytes& bytes, std::size_t at)
    {
        uint32_t value = 0;
        for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
            value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
        }
        return value;
    }

    std::vector<HidBytes> answer(const HidBytes& written)
    {
        if (written.size() < 2) {
            return {};
        }
        std::lock_guard lock(mMutex);
        switch (written[0]) {
        case 0x20:
            return mHeld.withReleased(written, [&] { return answerSetting(written); });
        case 0x06:
            return answerUpgradeChannel(written);
        case 0x04:
            return answerLogRequest(written);
        default:
            return {};
        }
    }

    // mMutex held.
    std::vector<HidBytes> answerSetting(const HidBytes& written)
    {
        const uint8_t operation = written[1];
        const uint8_t usage = written.size() > 2 ? written[2] : 0;
        if (operation == 0x03) {
            const std::vector<uint8_t>& listed = usage == 0x01 ? mCapabilities : mManagement;
            HidBytes report = {0x21, 0x03, usage, 1, 1, static_cast<uint8_t>(listed.size())};
            report.insert(report.end(), listed.begin(), listed.end());
            return {padded(report)};
        }
        if (operation == 0x01) {
            HidBytes report = {0x21, 0x01, usage};
            if (usage == 22) {
                for (const auto& [event, method] : mPairs) {
                    report.insert(report.end(), {static_cast<uint8_t>(event), static_cast<uint8_t>(event >> 8),
                                                 static_cast<uint8_t>(method), static_cast<uint8_t>(method >> 8)});
                }
                report.insert(report.end(), {0xFF, 0xFF, 0xFF, 0xFF});
                return {padded(report)};
            }
            auto found = mValues.find(usage);
            if (found != mValues.end()) {
                report.insert(report.end(), found->second.begin(), found->second.end());
            }
            if (mHeld.hold(usage, padded(report))) {
                return {};
            }
            return {padded(report)};
        }
        if (operation == 0x00) {
            if (usage == 22 && written.size() >= 7) {
                const int event = written[3] | (written[4] << 8);
                const int method = written[5] | (written[6] << 8);
                auto same = std::find_if(mPairs.begin(), mPairs.end(), [&](const auto& pair) { return pair.first == event; });
                if (same == mPairs.end()) {
                    mPairs.emplace_back(event, method);
                } else {
                    same->second = method;
                }
                return {};
            }
            HidBytes data(written.begin() + 3, written.end());
            while (data.size() > 1 && data.back() == 0) {
                data.pop_back();
            }
            mValues[usage] = data;
        }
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

    // mMutex held.
    std::vector<HidBytes> answerLogRequest(const HidBytes& written)
    {
        static constexpr std::size_t kChunkData = 59;
        if (written[1] != 8 || written.size() < 4) {
            return {};
        }
        const std::size_t seq = (written[2] << 8) | written[3];
        if (seq == 0xFFFF) {
            return {};
        }
        const std::size_t from = std::min(seq * kChunkData, mLog.size());
        const std::size_t size = std::min(kChunkData, mLog.size() - from);
        const std::size_t sent = from + size >= mLog.size() ? 0xFFFF : seq;
        HidBytes report = {0x05, 6, static_cast<uint8_t>(sent >> 8), static_cast<uint8_t>(sent & 0xFF),
                           static_cast<uint8_t>(size)};
        report.insert(report.end(), mLog.begin() + static_cast<long>(from), mLog.begin() + static_cast<long>(from + size));
        return {padded(report)};
    }

    const std::shared_ptr<SimHidDevice> mDevice;

    mutable std::mutex mMutex;
    Identity mIdentity;                            // guarded by mMutex
    std::map<int, HidBytes> mValues;               // guarded by mMutex
    std::vector<std::pair<int, int>> mPairs;       // guarded by mMutex
    std::vector<uint8_t> mCapabilities;            // guarded by mMutex
    SimHeldAnswer mHeld;                           // guarded by mMutex
    std::vector<uint8_t> mManagement;              // guarded by mMutex
    std::string mLog;                              // guarded by mMutex
    AutoTransfer mAuto;                            // guarded by mMutex
    bool mAutoOn = false;                          // guarded by mMutex
    HidBytes mImage;                               // guarded by mMutex
    std::size_t mNextOffset = 0;                   // guarded by mMutex
    std::size_t mRequested = 0;                    // guarded by mMutex
    std::size_t mReceivedInRequest = 0;            // guarded by mMutex
};

} // namespace testing_support
