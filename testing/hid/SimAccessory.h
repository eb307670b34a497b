#pragma once

// A simulated accessory of the maker's newer line (headsets, cameras, room devices) on the
// simulated HID bus, answering as the accessory does byte for byte:
//
// - v2 settings: output 0x20 (byte 1: 0 set, 1 get, 3 capability request; byte 2 usage id) is
//   answered with input 0x21 (byte 1 category, byte 2 usage id, data from byte 3). A set stores the
//   value and sends nothing back (the secure setting 107 answers with category 0); a get answers
//   the stored value; capability request 1 lists the settings the accessory has, 4 its client
//   management capabilities.
// - identity: output 6 (byte 1: 9 serial, 33 model name, 32 device type, 6 version) is answered
//   with input 7, byte 2 the length and the text from byte 3 (the device type in byte 2).
// - its own log: output 4 (byte 1: 8 chunk request with the sequence number big-endian in bytes
//   2-3, 0xFFFF aborting) is answered with input 5 byte 1 = 6: the sequence number in bytes 2-3
//   (0xFFFF for the last chunk), byte 4 the size, at most 59 bytes of log from byte 5.
// - room devices: output 2 on the vendor page carries a control message in chunks (byte 1 chunk
//   length, bytes 2-3 remaining length big-endian, chunk from byte 4); input 1 answers the same way.
// - firmware upgrade (when scripted with setUpgradeScript): output 6 byte 1 = 0 names an image
//   (bytes 3-18 the version; a 29-byte check carries the host's app id in bytes 20-23) and may be
//   answered with the ready report 7/5 (app id in bytes 2-5); output 6/5 applies the image and is
//   answered with one data request 7/3 (offset bytes 3-6, length bytes 7-10) for the whole image;
//   output 6/1 carries data (byte 2 count + 4, offset bytes 3-6, data from byte 7); once the image
//   is complete the accessory sends the status 7/4 with length 1 and the scripted code. An
//   accessory scripted to come back upgraded then reports the version a successful image carries
//   (bytes 4-18, up to the first zero byte); the status 7/4 with code 0 that a real one sends once
//   it is back from its reboot is the test's to send (input), when the test has seen the transfer.
//
// Input reports are sent 64 bytes long, zero-padded, as a real accessory's are.

#include "testing/hid/SimReportDevice.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// The consumer-page collection of the line: inputs 2, 5, 7, 0x21; outputs 4, 6, 12, 0x20.
inline HidBytes simAccessoryUpgradePage()
{
    return simConsumerPage({0x02, 0x05, 0x07, 0x21}, {0x04, 0x06, 0x0C, 0x20});
}

// The vendor collection of room devices: input 1, output 2.
inline HidBytes simAccessoryVendorPage()
{
    return {0x06, 0x01, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F,
            0x85, 0x01, 0x09, 0x01, 0x81, 0x02, 0x85, 0x02, 0x09, 0x02, 0x91, 0x02, 0xC0};
}

class SimAccessory : public SimReportDevice {
public:
    struct Identity {
        std::string serial = "ACC-0001";
        std::string model = "Varen Accessory";
        std::string version = "1-2-3-4";
        int deviceType = 16; // 16-18 audio, 32-35 camera
    };

    // Answers every write to device from now on; the key unscrambles camera tokens.
    SimAccessory(std::shared_ptr<SimHidDevice> device, Identity identity, std::string tokenKey = {})
        : SimReportDevice(std::move(device)), mIdentity(std::move(identity)), mTokenKey(std::move(tokenKey))
    {
        attach();
    }

    ~SimAccessory() override { detach(); }

    void setText(int usage, const std::string& text)
    {
        HidBytes data = {static_cast<uint8_t>(text.size())};
        data.insert(data.end(), text.begin(), text.end());
        setValue(usage, std::move(data));
    }
    // Pairs of 16-bit values (usage 22: event, method; 62: mode, value).
    void setPairs(int usage, const std::vector<std::pair<int, int>>& pairs)
    {
        std::lock_guard lock(mMutex);
        mPairs[usage] = pairs;
    }
    std::vector<std::pair<int, int>> pairs(int usage) const
    {
        std::lock_guard lock(mMutex);
        auto found = mPairs.find(usage);
        return found == mPairs.end() ? std::vector<std::pair<int, int>>{} : found->second;
    }

    // The last token the accessory took, unscrambled; empty when cleared or none came.
    std::string token() const
    {
        std::lock_guard lock(mMutex);
        return mToken;
    }

    // Every usage list a restore or batch reset (set of usage 5) carried, with its event type first.
    std::vector<HidBytes> resets() const
    {
        std::lock_guard lock(mMutex);
        return mResets;
    }

    // Control messages reassembled from the vendor page.
    std::vector<std::string> controlMessages() const
    {
        std::lock_guard lock(mMutex);
        return mControl;
    }

    // Upgrade channel ------------------------------------------------------------------------------

    // Which app id the ready report carries: the host's own, another host's, or a wildcard.
    enum class ReadyId { Own, Foreign, Zero, Any };
    struct UpgradeScript {
        bool readyOnName = true;
        ReadyId readyId = ReadyId::Own;
        // The host's app id, for a ready report answering a name that carries none.
        uint32_t ownAppId = 0;
        std::size_t imageSize = 0;
        int statusCode = 0;
        // After a complete image with status 0: the version the image carries.
        bool comeBackUpgraded = false;
        // Runs when the image is applied (6/5), before the accessory asks for its first byte.
        std::function<void()> onApply;
    };
    void setUpgradeScript(UpgradeScript script)
    {
        std::lock_guard lock(mMutex);
        mUpgrade = script;
        mUpgradeScripted = true;
        mImage.assign(script.imageSize, 0);
        mImageReceived = 0;
    }
    // Version answers from now on name this version (the accessory came back upgraded).
    void setVersion(std::string version)
    {
        std::lock_guard lock(mMutex);
        mVersion = std::move(version);
    }
    // The version the accessory reports now.
    std::string reportedVersion() const
    {
        std::lock_guard lock(mMutex);
        return mVersion.empty() ? mIdentity.version : mVersion;
    }
    static HidBytes readyReport(uint32_t appId)
    {
        HidBytes report = {0x07, 0x05};
        for (int i = 0; i < 4; ++i) {
            report.push_back(static_cast<uint8_t>(appId >> (8 * i)));
        }
        return padded(report);
    }

    // Sends text as a room device's control message in chunks of chunkSize.
    void sendControlMessage(const std::string& text, std::size_t chunkSize = 60)
    {
        std::size_t offset = 0;
        do {
            const std::size_t size = std::min(chunkSize, text.size() - offset);
            const std::size_t remaining = text.size() - offset - size;
            HidBytes chunk = {0x01, static_cast<uint8_t>(size), static_cast<uint8_t>(remaining >> 8),
                              static_cast<uint8_t>(remaining & 0xFF)};
            chunk.insert(chunk.end(), text.begin() + static_cast<long>(offset),
                         text.begin() + static_cast<long>(offset + size));
            send(chunk);
            offset += size;
        } while (offset < text.size());
    }

private:
    static int le16(const HidBytes& bytes, std::size_t at)
    {
        return (at + 1 < bytes.size()) ? bytes[at] | (bytes[at + 1] << 8) : 0;
    }

    // mMutex held.
    std::vector<HidBytes> answerReport(const HidBytes& written) override
    {
        switch (written[0]) {
        case 0x06:
            if (mUpgradeScripted && (written[1] == 0 || written[1] == 1 || written[1] == 5)) {
                return answerUpgrade(written);
            }
            return answerIdentity(written[1]);
        case 0x04:
            return answerLogRequest(written);
        case 0x02:
            takeControlChunk(written);
            return {};
        default:
            return {};
        }
    }

    // mMutex held.
    std::vector<HidBytes> answerGet(uint8_t usage) override
    {
        if (usage == 22 || usage == 62) {
            auto found = mPairs.find(usage);
            return {pairsAnswer(usage, found == mPairs.end() ? std::vector<std::pair<int, int>>{} : found->second)};
        }
        return answerRead(usage);
    }

    // mMutex held.
    std::vector<HidBytes> answerSet(uint8_t usage, const HidBytes& written) override
    {
        switch (usage) {
        case 5:
            mResets.push_back(HidBytes(written.begin() + 4, written.begin() + 4 + std::min<std::size_t>(written[3], written.size() - 4)));
            return {};
        case 22:
        case 62: {
            putPair(mPairs[usage], le16(written, 3), le16(written, 5));
            return {};
        }
        case 100:
            mValues[usage] = HidBytes(written.begin() + 3, written.begin() + 7);
            return {};
        case 107: {
            const std::size_t length = std::min<std::size_t>(written[4], written.size() - 5);
            std::string token(written.begin() + 5, written.begin() + 5 + static_cast<long>(length));
            const bool cleared = std::all_of(token.begin(), token.end(), [](char c) { return c == 0; });
            for (std::size_t i = 0; !cleared && !mTokenKey.empty() && i < token.size(); ++i) {
                token[i] = static_cast<char>(token[i] ^ mTokenKey[i % mTokenKey.size()]);
            }
            mToken = cleared ? std::string() : token;
            mValues[usage] = {static_cast<uint8_t>(cleared ? 0 : 1), 0};
            return {padded({0x21, 0x00, 107, 0, static_cast<uint8_t>(cleared ? 0 : 1), 0})};
        }
        default:
            storeWritten(usage, written);
            return {};
        }
    }

    // mMutex held.
    std::vector<HidBytes> answerIdentity(uint8_t usage)
    {
        auto text = [&](const std::string& value) {
            HidBytes report = {0x07, usage, static_cast<uint8_t>(value.size())};
            report.insert(report.end(), value.begin(), value.end());
            return padded(report);
        };
        switch (usage) {
        case 9:
            return {text(mIdentity.serial)};
        case 33:
            return {text(mIdentity.model)};
        case 6:
            return {text(mVersion.empty() ? mIdentity.version : mVersion)};
        case 32:
            return {padded({0x07, 32, static_cast<uint8_t>(mIdentity.deviceType)})};
        default:
            return {};
        }
    }

    // mMutex held.
    std::vector<HidBytes> answerUpgrade(const HidBytes& written)
    {
        switch (written[1]) {
        case 0: {
            if (written.size() >= 24) {
                mSeenAppId = word(written, 20);
            }
            if (!mUpgrade.readyOnName) {
                return {};
            }
            const uint32_t own = mUpgrade.ownAppId != 0 ? mUpgrade.ownAppId : mSeenAppId;
            switch (mUpgrade.readyId) {
            case ReadyId::Own:
                return {readyReport(own)};
            case ReadyId::Foreign:
                return {readyReport(own + 1)};
            case ReadyId::Zero:
                return {readyReport(0)};
            case ReadyId::Any:
                return {readyReport(0xFFFFFFFFu)};
            }
            return {};
        }
        case 5: {
            if (mUpgrade.onApply) {
                mUpgrade.onApply();
            }
            HidBytes request = {0x07, 0x03, 8};
            for (uint32_t value : {uint32_t{0}, static_cast<uint32_t>(mImage.size())}) {
                for (int i = 0; i < 4; ++i) {
                    request.push_back(static_cast<uint8_t>(value >> (8 * i)));
                }
            }
            return {padded(request)};
        }
        default: {
            const std::size_t count = written.size() > 2 && written[2] >= 4 ? written[2] - 4 : 0;
            const std::size_t offset = word(written, 3);
            for (std::size_t i = 0; i < count && offset + i < mImage.size(); ++i) {
                // Trailing zeros of the report were trimmed by nobody here: the bytes are as written.
                mImage[offset + i] = 7 + i < written.size() ? written[7 + i] : 0;
            }
            mImageReceived += count;
            if (mImageReceived < mImage.size()) {
                return {};
            }
            mImageReceived = 0;
            if (mUpgrade.comeBackUpgraded && mUpgrade.statusCode == 0) {
                mVersion = imageVersion();
            }
            return {padded({0x07, 0x04, 1, static_cast<uint8_t>(mUpgrade.statusCode)})};
        }
        }
    }

    // mMutex held: the version an image names, bytes 4-18 up to the first zero byte.
    std::string imageVersion() const
    {
        if (mImage.size() <= 4) {
            return {};
        }
        const auto from = mImage.begin() + 4;
        const auto to = std::find(from, mImage.begin() + static_cast<long>(std::min<std::size_t>(mImage.size(), 19)), 0);
        return std::string(from, to);
    }

    // mMutex held.
    void takeControlChunk(const HidBytes& written)
    {
        const std::size_t size = std::min<std::size_t>(written.size() > 1 ? written[1] : 0, written.size() - 4);
        mControlPending.append(written.begin() + 4, written.begin() + 4 + static_cast<long>(size));
        const int remaining = written.size() > 3 ? (written[2] << 8) | written[3] : 0;
        if (remaining == 0) {
            mControl.push_back(std::move(mControlPending));
            mControlPending.clear();
        }
    }

    const Identity mIdentity;
    const std::string mTokenKey;

    std::map<int, std::vector<std::pair<int, int>>> mPairs;    // guarded by mMutex
    std::string mToken;                                        // guarded by mMutex
    std::vector<HidBytes> mResets;                             // guarded by mMutex
    std::string mControlPending;                               // guarded by mMutex
    std::vector<std::string> mControl;                         // guarded by mMutex
    UpgradeScript mUpgrade;                                    // guarded by mMutex
    bool mUpgradeScripted = false;                             // guarded by mMutex
    std::size_t mImageReceived = 0;                            // guarded by mMutex
    uint32_t mSeenAppId = 0;                                   // guarded by mMutex
    std::string mVersion;                                      // guarded by mMutex
};

} // namespace testing_support
