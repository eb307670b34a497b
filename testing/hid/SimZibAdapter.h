#pragma once

// The maker's USB adapter on the simulated HID bus, byte for byte:
//
// - normal mode (SimZibAdapter, products 28/29): output 0x11 carries a command in byte 1 and the
//   adapter answers with input 0x12, the command in byte 1 and its data from byte 2: version (1,
//   the text from byte 2, or silence), start pairing (7), pairing status (8: byte 3 paired, byte 4
//   connected), pair information (10: status, 6, address), connect (11), disconnect (12),
//   history (14: count, then count addresses), forget (15) and names (17: byte 2 status, bytes 3-8
//   the address, byte 9 the length, the name from byte 10). Reset (9) and reboot (16) are taken
//   silently. Feature report 0x10 0x11 asks it to reboot into its download mode.
// - the accessories' upgrade channel (product 29, when scripted with setUpgradeScript): output 6/0
//   names an image (bytes 20-23 the app id the adapter echoes) and is answered with the ready
//   report 7/5 (app id in bytes 2-5, byte 6 0: the adapter itself is the target);
//   output 6/5 applies it and is answered with data requests 7/3 (offset bytes 3-6, length bytes
//   7-10), one block at a time, each once the block before it has arrived in data reports 6/1
//   (byte 2 count + 4, offset bytes 3-6, data from byte 7); once the image is complete the adapter
//   sends the status 7/4 with length 1 and code 0 (success).
// - download mode (SimZibDfu, vendor 0x0A12, product 0xFFFE): DFU 1.1 in feature reports. Get
//   report 2 answers 2, status, poll time-out (24-bit little-endian), state, 0; report 1 carries a
//   download block (block number bytes 2-3, length bytes 4-5, data from 6); 3 0x04 clears the
//   status; 3 0xFF reboots to normal mode. Scripts make it busy, answer short, fail or vanish.
//
// Input reports are sent 64 bytes long, zero-padded.

#include "testing/hid/SimHidBackend.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

using ZibAddress = std::array<uint8_t, 6>;

// The consumer-page collection of the adapter: inputs 7, 0x12, 0x21; outputs 6, 0x11, 0x20.
inline HidBytes simZibAdapterPage()
{
    HidBytes page = {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F};
    for (uint8_t id : {0x07, 0x12, 0x21}) {
        page.insert(page.end(), {0x85, id, 0x09, 0x01, 0x81, 0x02});
    }
    for (uint8_t id : {0x06, 0x11, 0x20}) {
        page.insert(page.end(), {0x85, id, 0x09, 0x02, 0x91, 0x02});
    }
    page.push_back(0xC0);
    return page;
}

// The telephony collection the adapter shows in download mode: feature reports 1, 2 and 3.
inline HidBytes simZibDfuPage()
{
    HidBytes page = {0x05, 0x0B, 0x09, 0x05, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
    for (uint8_t id : {0x01, 0x02, 0x03}) {
        page.insert(page.end(), {0x85, id, 0x96, 0xFE, 0x03, 0x09, 0x01, 0xB1, 0x02});
    }
    page.push_back(0xC0);
    return page;
}

class SimZibAdapter {
public:
    struct Headset {
        ZibAddress address{};
        std::string name;
    };

    explicit SimZibAdapter(std::shared_ptr<SimHidDevice> device) : mDevice(std::move(device))
    {
        mDevice->onWrite([this](const HidBytes& written) { return answer(written); });
        mDevice->onFeature([this](const HidBytes& report, bool get) -> std::optional<HidBytes> {
            if (!get && report.size() >= 2 && report[0] == 0x10 && report[1] == 0x11) {
                std::function<void()> reboot;
                {
                    std::lock_guard lock(mMutex);
                    reboot = mOnDownloadMode;
                }
                if (reboot) {
                    reboot();
                }
            }
            return std::nullopt;
        });
    }
    ~SimZibAdapter()
    {
        mDevice->onWrite(nullptr);
        mDevice->onFeature(nullptr);
    }
    SimZibAdapter(const SimZibAdapter&) = delete;
    SimZibAdapter& operator=(const SimZibAdapter&) = delete;

    SimHidDevice& device() { return *mDevice; }

    // Empty: the adapter never answers the version request.
    void setVersion(std::optional<std::string> version) { locked([&] { mVersion = std::move(version); }); }
    void setPairResult(uint8_t result) { locked([&] { mPairResult = result; }); }
    void setConnectResult(uint8_t result) { locked([&] { mConnectResult = result; }); }
    void setLinkResult(uint8_t result) { locked([&] { mLinkResult = result; }); }
    // The paired headset (none: not paired) and whether it is connected.
    void setPaired(std::optional<Headset> headset, bool connected)
    {
        locked([&] {
            mPaired = std::move(headset);
            mConnected = connected;
        });
    }
    // Headsets the adapter remembers beyond the paired one; the history answer lists the paired
    // one first. Count override: the count byte as sent, whatever the list holds.
    void setRemembered(std::vector<Headset> headsets) { locked([&] { mRemembered = std::move(headsets); }); }
    void setHistoryCount(std::optional<int> count) { locked([&] { mHistoryCount = count; }); }
    // Runs (without the adapter's lock) when the adapter is told to reboot into download mode.
    void onDownloadMode(std::function<void()> reboot) { locked([&] { mOnDownloadMode = std::move(reboot); }); }

    // Upgrade channel (report 6 out, 7 in) ----------------------------------------------------------

    struct UpgradeScript {
        std::size_t imageSize = 0;
        // Bytes each data request asks for; 0 asks for the whole image at once.
        std::size_t requestSize = 0;
        // The last request asks for a whole block, past the end of the image, as a block-minded
        // loader may; otherwise it asks for what is left.
        bool lastRequestPastEnd = false;
    };
    struct DataReport {
        uint32_t offset = 0;
        int count = 0;           // byte 2 - 4
        std::size_t length = 0;  // as it arrived: what the host wrote, padded to the report by the HID layer
    };
    void setUpgradeScript(UpgradeScript script)
    {
        locked([&] {
            mUpgrade = script;
            mUpgradeScripted = true;
            mImage.assign(script.imageSize, 0);
            mDataReports.clear();
            mApplies.clear();
            mRequests.clear();
            mRequestEnd = 0;
            mStatusSettled = true;
        });
    }
    // The image bytes the host sent, at their offsets.
    HidBytes receivedImage() const { return lockedCopy(mImage); }
    std::vector<DataReport> dataReports() const { return lockedCopy(mDataReports); }
    // The apply reports (6/5) as written, and the data requests (offset, length) the adapter sent.
    std::vector<HidBytes> applies() const { return lockedCopy(mApplies); }
    std::vector<std::pair<uint32_t, uint32_t>> dataRequests() const { return lockedCopy(mRequests); }
    // Whether the host had taken the final status before the data report that completed the image
    // was done (see answerData).
    bool statusSettled() const { return lockedCopy(mStatusSettled); }

    void send(HidBytes report)
    {
        report.resize(std::max<std::size_t>(report.size(), 64), 0);
        mDevice->pushInput(report);
    }

    // Commands received on report 0x11 (byte 1), in order, trailing zeros dropped (the HID layer
    // pads every output report to the collection's length).
    std::vector<HidBytes> commands() const
    {
        std::vector<HidBytes> out;
        for (auto report : mDevice->writes()) {
            if (!report.empty() && report[0] == 0x11) {
                while (report.size() > 2 && report.back() == 0) {
                    report.pop_back();
                }
                out.push_back(std::move(report));
            }
        }
        return out;
    }

    static HidBytes nameAnswer(const ZibAddress& address, const std::string& name, int declared = -1)
    {
        HidBytes report = {0x12, 17, 0};
        report.insert(report.end(), address.begin(), address.end());
        report.push_back(static_cast<uint8_t>(declared < 0 ? name.size() : static_cast<std::size_t>(declared)));
        report.insert(report.end(), name.begin(), name.end());
        return report;
    }

private:
    template <typename F>
    void locked(F&& change)
    {
        std::lock_guard lock(mMutex);
        change();
    }
    template <typename T>
    T lockedCopy(const T& member) const
    {
        std::lock_guard lock(mMutex);
        return member;
    }

    static void putLe32(HidBytes& report, uint32_t value)
    {
        for (int i = 0; i < 4; ++i) {
            report.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    }
    static uint32_t le32(const HidBytes& bytes, std::size_t at)
    {
        uint32_t value = 0;
        for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
            value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
        }
        return value;
    }

    std::vector<HidBytes> answer(const HidBytes& written)
    {
        if (written.size() >= 2 && written[0] == 0x06) {
            return answerUpgrade(written);
        }
        if (written.size() < 2 || written[0] != 0x11) {
            return {};
        }
        std::lock_guard lock(mMutex);
        const uint8_t command = written[1];
        switch (command) {
        case 1: {
            if (!mVersion) {
                return {};
            }
            HidBytes report = {0x12, 1};
            report.insert(report.end(), mVersion->begin(), mVersion->end());
            return {pad(report)};
        }
        case 7:
            return {pad({0x12, 7, mPairResult})};
        case 8:
            return {pad({0x12, 8, 0, static_cast<uint8_t>(mPaired ? 1 : 0), static_cast<uint8_t>(mConnected ? 1 : 0)})};
        case 10: {
            if (!mPaired) {
                return {pad({0x12, 10, 1, 0})};
            }
            HidBytes report = {0x12, 10, 0, 6};
            report.insert(report.end(), mPaired->address.begin(), mPaired->address.end());
            return {pad(report)};
        }
        case 11:
            return {pad({0x12, 11, mConnectResult})};
        case 12:
            return {pad({0x12, 12, mLinkResult})};
        case 14:
            return {pad(history())};
        case 15:
            return {pad({0x12, 15, mLinkResult})};
        case 17:
            return nameOf(written);
        default:
            return {};
        }
    }

    std::vector<HidBytes> answerUpgrade(const HidBytes& written)
    {
        std::unique_lock lock(mMutex);
        if (!mUpgradeScripted) {
            return {};
        }
        switch (written[1]) {
        case 0: {
            HidBytes ready = {0x07, 0x05};
            putLe32(ready, le32(written, 20));
            ready.push_back(0);
            return {pad(ready)};
        }
        case 5:
            mApplies.push_back(written);
            mRequestEnd = 0;
            return {nextRequest()};
        case 1:
            return answerData(written, lock);
        default:
            return {};
        }
    }

    // mMutex held: the request for the block after the last one, which it also notes.
    HidBytes nextRequest()
    {
        const std::size_t size = mImage.size();
        const std::size_t block = mUpgrade.requestSize == 0 ? size : mUpgrade.requestSize;
        const std::size_t offset = mRequestEnd;
        const std::size_t length = mUpgrade.lastRequestPastEnd ? block : std::min(block, size - offset);
        mRequestEnd = offset + length;
        mRequests.emplace_back(static_cast<uint32_t>(offset), static_cast<uint32_t>(length));
        HidBytes request = {0x07, 0x03, 8};
        putLe32(request, static_cast<uint32_t>(offset));
        putLe32(request, static_cast<uint32_t>(length));
        return pad(request);
    }

    // A data report: its bytes land in the image; a block that has all arrived (up to the end of the
    // image) is followed by the next request, the whole image by the status.
    std::vector<HidBytes> answerData(const HidBytes& written, std::unique_lock<std::mutex>& lock)
    {
        DataReport report;
        report.offset = le32(written, 3);
        report.count = written.size() > 2 && written[2] >= 4 ? written[2] - 4 : 0;
        report.length = written.size();
        mDataReports.push_back(report);
        for (std::size_t i = 0; i < static_cast<std::size_t>(report.count) && report.offset + i < mImage.size(); ++i) {
            mImage[report.offset + i] = 7 + i < written.size() ? written[7 + i] : 0;
        }
        const std::size_t reached = report.offset + static_cast<std::size_t>(report.count);
        if (reached < std::min(mRequestEnd, mImage.size())) {
            return {};
        }
        if (mRequestEnd < mImage.size()) {
            return {nextRequest()};
        }
        // The status goes out as the report that completed the image is taken, and the write
        // returns only once the host's reader has handled it: the earliest a real adapter's status
        // can come, made certain here, where the host's transfer might otherwise still be ahead.
        const HidBytes status = pad({0x07, 0x04, 1, 0});
        lock.unlock();
        mDevice->pushInput(status);
        const bool settled = mDevice->waitForIdleReaders();
        lock.lock();
        mStatusSettled = settled;
        return {};
    }

    // mMutex held.
    HidBytes history() const
    {
        std::vector<ZibAddress> listed;
        if (mPaired) {
            listed.push_back(mPaired->address);
        }
        for (const auto& headset : mRemembered) {
            listed.push_back(headset.address);
        }
        HidBytes report = {0x12, 14, static_cast<uint8_t>(mHistoryCount ? *mHistoryCount : static_cast<int>(listed.size()))};
        for (const auto& address : listed) {
            report.insert(report.end(), address.begin(), address.end());
        }
        return report;
    }

    // mMutex held.
    std::vector<HidBytes> nameOf(const HidBytes& written) const
    {
        if (written.size() < 9) {
            return {};
        }
        ZibAddress asked{};
        std::copy_n(written.begin() + 3, 6, asked.begin());
        if (mPaired && mPaired->address == asked) {
            return {pad(nameAnswer(asked, mPaired->name))};
        }
        for (const auto& headset : mRemembered) {
            if (headset.address == asked) {
                return {pad(nameAnswer(asked, headset.name))};
            }
        }
        return {pad(nameAnswer(asked, ""))};
    }

    static HidBytes pad(HidBytes report)
    {
        report.resize(std::max<std::size_t>(report.size(), 64), 0);
        return report;
    }

    const std::shared_ptr<SimHidDevice> mDevice;
    mutable std::mutex mMutex;
    std::optional<std::string> mVersion = std::string("1-0-1-26"); // all guarded by mMutex
    uint8_t mPairResult = 0;
    uint8_t mConnectResult = 0;
    uint8_t mLinkResult = 0;
    std::optional<Headset> mPaired;
    bool mConnected = false;
    std::vector<Headset> mRemembered;
    std::optional<int> mHistoryCount;
    std::function<void()> mOnDownloadMode;
    // The upgrade channel, all guarded by mMutex too.
    UpgradeScript mUpgrade;
    bool mUpgradeScripted = false;
    HidBytes mImage;
    std::vector<DataReport> mDataReports;
    std::vector<HidBytes> mApplies;
    std::vector<std::pair<uint32_t, uint32_t>> mRequests;
    std::size_t mRequestEnd = 0; // where the last data request ends
    bool mStatusSettled = true;
};

class SimZibDfu {
public:
    struct Block {
        int number = 0;
        int lengthField = 0;
        HidBytes data; // the data bytes the length field covers
    };

    struct Script {
        int busyPolls = 0;       // status reads answering "download busy" after each block
        int pollTimeoutMs = 10;  // the poll time-out those answers carry
        int shortAnswers = 0;    // status reads answered with 3 bytes right after the first block
        int errorAfterBlock = -1;
        int vanishAtBlock = -1;  // the adapter leaves the bus when this block arrives
        bool startInError = false;
    };

    explicit SimZibDfu(std::shared_ptr<SimHidDevice> device) : SimZibDfu(std::move(device), Script()) {}
    SimZibDfu(std::shared_ptr<SimHidDevice> device, Script script)
        : mDevice(std::move(device)), mScript(script)
    {
        if (mScript.startInError) {
            mStatus = 0x0A;
            mState = 10;
        }
        mDevice->onFeature([this](const HidBytes& report, bool get) { return feature(report, get); });
    }
    ~SimZibDfu() { mDevice->onFeature(nullptr); }
    SimZibDfu(const SimZibDfu&) = delete;
    SimZibDfu& operator=(const SimZibDfu&) = delete;

    SimHidDevice& device() { return *mDevice; }
    // Runs (without the adapter's lock) when the adapter is told to reboot to normal mode.
    void onReboot(std::function<void()> reboot)
    {
        std::lock_guard lock(mMutex);
        mOnReboot = std::move(reboot);
    }
    std::vector<Block> blocks() const
    {
        std::lock_guard lock(mMutex);
        return mBlocks;
    }
    int statusReads() const
    {
        std::lock_guard lock(mMutex);
        return mStatusReads;
    }
    int clears() const
    {
        std::lock_guard lock(mMutex);
        return mClears;
    }
    int reboots() const
    {
        std::lock_guard lock(mMutex);
        return mReboots;
    }

private:
    std::optional<HidBytes> feature(const HidBytes& report, bool get)
    {
        if (report.empty()) {
            return std::nullopt;
        }
        if (get) {
            return report[0] == 2 ? std::optional<HidBytes>(status()) : std::nullopt;
        }
        std::function<void()> after;
        {
            std::lock_guard lock(mMutex);
            if (report[0] == 3 && report.size() >= 2 && report[1] == 0x04) {
                ++mClears;
                mStatus = 0;
                mState = 2;
            } else if (report[0] == 3 && report.size() >= 2 && report[1] == 0xFF) {
                ++mReboots;
                after = mOnReboot;
            } else if (report[0] == 1 && report.size() >= 6) {
                after = download(report);
            }
        }
        if (after) {
            after();
        }
        return std::nullopt;
    }

    // mMutex held; what to run once the lock is released.
    std::function<void()> download(const HidBytes& report)
    {
        Block block;
        block.number = report[2] | (report[3] << 8);
        block.lengthField = report[4] | (report[5] << 8);
        const std::size_t length = std::min<std::size_t>(block.lengthField, report.size() - 6);
        block.data.assign(report.begin() + 6, report.begin() + 6 + static_cast<long>(length));
        mBlocks.push_back(block);
        if (mBlocks.size() == 1) {
            mShortLeft = mScript.shortAnswers;
        }
        if (block.number == mScript.vanishAtBlock) {
            return [device = mDevice] { device->unplug(); };
        }
        if (block.number == mScript.errorAfterBlock) {
            mStatus = 0x0A;
            mState = 10;
            return {};
        }
        // The final empty block ends the download: the adapter settles back to idle.
        mState = block.lengthField == 0 ? 2 : 5;
        mBusyLeft = mScript.busyPolls;
        return {};
    }

    HidBytes status()
    {
        std::lock_guard lock(mMutex);
        ++mStatusReads;
        if (mShortLeft > 0) {
            --mShortLeft;
            return {0x02, 0x00, 0x00};
        }
        int state = mState;
        int poll = 0;
        if (mBusyLeft > 0) {
            --mBusyLeft;
            state = 4;
            poll = mScript.pollTimeoutMs;
        }
        return {0x02, static_cast<uint8_t>(mStatus), static_cast<uint8_t>(poll & 0xFF),
                static_cast<uint8_t>((poll >> 8) & 0xFF), static_cast<uint8_t>((poll >> 16) & 0xFF),
                static_cast<uint8_t>(state), 0x00};
    }

    const std::shared_ptr<SimHidDevice> mDevice;
    const Script mScript;
    mutable std::mutex mMutex;
    int mStatus = 0; // all guarded by mMutex
    int mState = 2;
    int mBusyLeft = 0;
    int mShortLeft = 0;
    int mStatusReads = 0;
    int mClears = 0;
    int mReboots = 0;
    std::vector<Block> mBlocks;
    std::function<void()> mOnReboot;
};

} // namespace testing_support
