#pragma once

// A simulated px base (the "dock" of the px headsets) on the simulated HID bus, answering as the
// base does byte for byte:
//
// - protocol version: output 6/15 (bytes 2-3: 1, 3) is answered with input 7/15, byte 3 the
//   version, or not at all by a base that predates the negotiation (protocolVersion 0).
// - identity: output 6/6 → 7/6 (byte 2 length, version text from byte 3); 6/9 → 7/9 (byte 2
//   length, base serial from byte 4); 4/9 → 5 kind 3 (headset serial from byte 3).
// - status text: output 4/4 is answered with the status text in pieces of report 5 kind 1 (text
//   from byte 2, at most 40 characters a piece). sendIdentity sends 5 kind 2, byte 2 = 1.
// - test commands: output 12 (command code in byte 1) is answered with a test report 13 of the
//   type the command asks for (0 GET_INFO → 0, 9 GET_VERSION → 7, ...), byte 1 the type.
// - v1 settings: output 3 with a read id (1, 40, 42, 44, 46, 47, 48, 49) answers input 2 (id,
//   size 1, value); any other id is a write, stored under the read id it changes.
// - v2 settings: output 0x20 (0 set, 1 get, 3 capability request) answers input 33 (0x21) as the
//   maker's newer devices do.
// - upgrade: output 6/0/17 (announcement) is recorded and, when scripted, answered with the ready
//   report 7/5 (app id in bytes 2-5); output 6/5 (apply) is answered with one data request 7/3
//   (payload length 8, offset bytes 3-6, length bytes 7-10) for the whole package; data reports
//   6/2 and 6/1 (byte 2 count + 4, offset bytes 3-6, data from byte 7) fill the received copy, and
//   once it is complete the base sends status 7/4 (length 1, status, app id after it).
//
// Input reports are sent 64 bytes long, zero-padded; output reports arrive padded to 63 bytes.

#include "testing/hid/SimReportDevice.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// The consumer-page collection of the px bases: inputs 2, 5, 7, 13, 0x21; outputs 3, 4, 6, 12, 0x20.
inline HidBytes simPxBasePage()
{
    return simConsumerPage({0x02, 0x05, 0x07, 0x0D, 0x21}, {0x03, 0x04, 0x06, 0x0C, 0x20});
}

class SimPxBase : public SimReportDevice {
public:
    struct Options {
        int protocolVersion = 0; // 0: the base stays silent
        std::string version = "2-1-0";
        std::string baseSerial = "PXB-0001";
        std::string headsetSerial = "PXH-0001";
        std::string statusText = "Dock ready\nHS settings:\nSidetone: Very Low\nEQ: 3\n";
        std::string btVersion = "BT-1-0";
        std::string hsVersion = "HS-1-0";
    };

    SimPxBase(std::shared_ptr<SimHidDevice> device, Options options)
        : SimReportDevice(std::move(device))
        , mOptions(std::move(options))
    {
        attach();
    }
    ~SimPxBase() override { detach(); }

    void setStatusText(std::string text)
    {
        std::lock_guard lock(mMutex);
        mOptions.statusText = std::move(text);
    }
    void setVersions(std::string bt, std::string hs)
    {
        std::lock_guard lock(mMutex);
        mOptions.btVersion = std::move(bt);
        mOptions.hsVersion = std::move(hs);
    }
    // v1 values by read id; v2 values by usage id.
    void setV1(int readId, int value)
    {
        std::lock_guard lock(mMutex);
        mV1[readId] = value;
    }
    int v1(int readId) const
    {
        std::lock_guard lock(mMutex);
        auto found = mV1.find(readId);
        return found == mV1.end() ? -1 : found->second;
    }
    void setV2(int usage, int value)
    {
        std::lock_guard lock(mMutex);
        mV2[usage] = value;
    }
    int v2(int usage) const
    {
        std::lock_guard lock(mMutex);
        auto found = mV2.find(usage);
        return found == mV2.end() ? -1 : found->second;
    }
    // Upgrade ---------------------------------------------------------------------------------------

    struct UpgradeScript {
        bool readyOnAnnouncement = false;
        uint32_t appId = 0;       // carried by the ready and status reports
        std::size_t packageSize = 0;
        int statusCode = 0;       // sent once the package is complete
    };
    void setUpgradeScript(UpgradeScript script)
    {
        std::lock_guard lock(mMutex);
        mUpgrade = script;
        mReceived.assign(script.packageSize, 0);
        mReceivedCount = 0;
        mStatusSent = false;
    }
    HidBytes receivedPackage() const
    {
        std::lock_guard lock(mMutex);
        return mReceived;
    }
    // Offsets and types of the data reports, in order.
    std::vector<std::pair<int, uint32_t>> dataReports() const
    {
        std::lock_guard lock(mMutex);
        return mDataReports;
    }

    static HidBytes appIdBytes(uint32_t appId)
    {
        return {static_cast<uint8_t>(appId), static_cast<uint8_t>(appId >> 8), static_cast<uint8_t>(appId >> 16),
                static_cast<uint8_t>(appId >> 24)};
    }
    static HidBytes statusReport(int status, uint32_t appId)
    {
        HidBytes report = {0x07, 0x04, 1, static_cast<uint8_t>(status)};
        const HidBytes id = appIdBytes(appId);
        report.insert(report.end(), id.begin(), id.end());
        return report;
    }
    static HidBytes readyReport(uint32_t appId)
    {
        HidBytes report = {0x07, 0x05};
        const HidBytes id = appIdBytes(appId);
        report.insert(report.end(), id.begin(), id.end());
        return report;
    }
    static HidBytes dataRequest(uint32_t offset, uint32_t length)
    {
        HidBytes report = {0x07, 0x03, 8};
        const HidBytes at = appIdBytes(offset);
        const HidBytes size = appIdBytes(length);
        report.insert(report.end(), at.begin(), at.end());
        report.insert(report.end(), size.begin(), size.end());
        return report;
    }
    // Headset status (1 connected, 2 disconnected, 3 upgrading, 4 done) of a slot.
    static HidBytes headsetStatus(int status, int slot) { return {0x07, 0x08, 2, static_cast<uint8_t>(status), static_cast<uint8_t>(slot)}; }
    static HidBytes headsetProgress(int percent) { return {0x07, 18, 1, static_cast<uint8_t>(percent)}; }
    static HidBytes weights(int flags) { return {0x07, 19, 1, static_cast<uint8_t>(flags)}; }

    // The base's identity in the status channel (kind 2, byte 2 = 1), then text.
    void sendIdentity(const std::string& text)
    {
        HidBytes report = {0x05, 0x02, 0x01};
        report.insert(report.end(), text.begin(), text.end());
        send(std::move(report));
    }

    // The test report of a type as this base fills it.
    HidBytes testReport(int type) const
    {
        std::lock_guard lock(mMutex);
        return testReportLocked(type);
    }

private:
    static uint32_t le32(const HidBytes& bytes, std::size_t at)
    {
        return at + 3 < bytes.size() ? bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24
                                     : 0;
    }
    static HidBytes textReport(HidBytes head, const std::string& text)
    {
        head.insert(head.end(), text.begin(), text.end());
        return padded(std::move(head));
    }
    static bool isV1ReadId(int id)
    {
        static const int kRead[] = {1, 40, 42, 44, 46, 47, 48, 49};
        return std::find(std::begin(kRead), std::end(kRead), id) != std::end(kRead);
    }
    static int readIdOfWrite(int id)
    {
        switch (id) {
        case 0:
            return 1;
        case 39:
            return 40;
        case 41:
            return 42;
        case 43:
            return 44;
        case 2:
            return 46;
        case 3:
            return 48;
        default:
            return id;
        }
    }

    // mMutex held.
    HidBytes testReportLocked(int type) const
    {
        static const std::size_t kData[] = {47, 53, 14, 2, 51, 60, 9, 30, 6, 25};
        HidBytes report(2 + kData[type], 0);
        report[0] = 0x0D;
        report[1] = static_cast<uint8_t>(type);
        auto put = [&](std::size_t at, const std::string& text) {
            std::copy(text.begin(), text.end(), report.begin() + static_cast<long>(at));
        };
        switch (type) {
        case 0:
            report[2] = 1; // headset in range
            report[3] = 0; // base available
            put(4, mOptions.version);
            put(19, mOptions.hsVersion);
            put(34, mOptions.btVersion);
            break;
        case 7:
            put(2, mOptions.btVersion);
            put(17, mOptions.hsVersion);
            break;
        case 5:
            report[2] = 1;
            put(6, mOptions.headsetSerial);
            break;
        default:
            break;
        }
        return padded(std::move(report));
    }

    // mMutex held.
    std::vector<HidBytes> answerReport(const HidBytes& written) override
    {
        switch (written[0]) {
        case 0x03:
            return answerV1(written);
        case 0x04:
            return answerStatusChannel(written[1]);
        case 0x06:
            return answerUpgradeChannel(written);
        case 0x0C:
            return answerTestCommand(written[1]);
        default:
            return {};
        }
    }

    // mMutex held.
    std::vector<HidBytes> answerV1(const HidBytes& written)
    {
        const int id = written[1];
        if (isV1ReadId(id)) {
            auto found = mV1.find(id);
            const int value = found == mV1.end() ? 0 : found->second;
            return {padded({0x02, static_cast<uint8_t>(id), 1, static_cast<uint8_t>(value)})};
        }
        mV1[readIdOfWrite(id)] = written.size() > 2 ? static_cast<int8_t>(written[2]) : 0;
        return {};
    }

    // mMutex held.
    std::vector<HidBytes> answerStatusChannel(int request)
    {
        if (request == 9) {
            return {textReport({0x05, 0x03, 0x00}, mOptions.headsetSerial)};
        }
        if (request != 4) {
            return {};
        }
        std::vector<HidBytes> pieces;
        const std::string& text = mOptions.statusText;
        for (std::size_t at = 0; at < text.size(); at += 40) {
            pieces.push_back(textReport({0x05, 0x01}, text.substr(at, 40)));
        }
        return pieces;
    }

    // mMutex held.
    std::vector<HidBytes> answerUpgradeChannel(const HidBytes& written)
    {
        switch (written[1]) {
        case 15:
            if (mOptions.protocolVersion == 0) {
                return {};
            }
            return {padded({0x07, 15, 1, static_cast<uint8_t>(mOptions.protocolVersion)})};
        case 6:
            return {textReport({0x07, 0x06, static_cast<uint8_t>(mOptions.version.size())}, mOptions.version)};
        case 9:
            return {textReport({0x07, 0x09, static_cast<uint8_t>(mOptions.baseSerial.size() + 1), 0}, mOptions.baseSerial)};
        case 0:
            if (mUpgrade.readyOnAnnouncement) {
                return {padded(readyReport(mUpgrade.appId))};
            }
            return {};
        case 5:
            if (mUpgrade.packageSize == 0) {
                return {};
            }
            return {padded(dataRequest(0, static_cast<uint32_t>(mUpgrade.packageSize)))};
        case 1:
        case 2:
            return takeData(written);
        default:
            return {};
        }
    }

    // mMutex held.
    std::vector<HidBytes> takeData(const HidBytes& written)
    {
        if (written.size() < 7) {
            return {};
        }
        const uint32_t offset = le32(written, 3);
        const std::size_t count = written[2] >= 4 ? written[2] - 4u : 0u;
        mDataReports.emplace_back(written[1], offset);
        for (std::size_t i = 0; i < count && 7 + i < written.size() && offset + i < mReceived.size(); ++i) {
            mReceived[offset + i] = written[7 + i];
        }
        if (written[1] == 1) {
            mReceivedCount += count;
        }
        if (!mStatusSent && mUpgrade.packageSize != 0 && mReceivedCount >= mUpgrade.packageSize) {
            mStatusSent = true;
            return {padded(statusReport(mUpgrade.statusCode, mUpgrade.appId))};
        }
        return {};
    }

    // mMutex held.
    std::vector<HidBytes> answerTestCommand(int command)
    {
        static const std::map<int, int> kTypeOfCommand = {{0, 0}, {1, 1}, {2, 2}, {4, 3}, {6, 4},
                                                          {7, 5}, {8, 6}, {9, 7}, {11, 8}, {12, 9}};
        auto found = kTypeOfCommand.find(command);
        if (found == kTypeOfCommand.end()) {
            return {};
        }
        return {testReportLocked(found->second)};
    }

    // mMutex held. v2 values are numbers here, one signed byte on the wire.
    std::vector<HidBytes> answerGet(uint8_t usage) override
    {
        auto found = mV2.find(usage);
        const int value = found == mV2.end() ? 0 : found->second;
        HidBytes report = padded({0x21, 0x01, usage, static_cast<uint8_t>(value)});
        if (mHeld.hold(usage, report)) {
            return {};
        }
        return {report};
    }

    // mMutex held.
    std::vector<HidBytes> answerSet(uint8_t usage, const HidBytes& written) override
    {
        if (written.size() > 3) {
            mV2[usage] = static_cast<int8_t>(written[3]);
        }
        return {};
    }

    Options mOptions;                  // guarded by mMutex
    std::map<int, int> mV1;            // guarded by mMutex
    std::map<int, int> mV2;            // guarded by mMutex
    UpgradeScript mUpgrade;            // guarded by mMutex
    HidBytes mReceived;                // guarded by mMutex
    std::size_t mReceivedCount = 0;    // guarded by mMutex
    bool mStatusSent = false;          // guarded by mMutex
    std::vector<std::pair<int, uint32_t>> mDataReports; // guarded by mMutex
};

} // namespace testing_support
