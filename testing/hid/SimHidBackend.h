#pragma once

// A simulated HID bus behind the same backend interface as the real hidraw layer. Each simulated
// device is one hidraw node: descriptor bytes, ids, serial, bus type; every port opened on it sees
// every input report, as every fd on a hidraw node does. Tests script the device's answers to
// output and feature reports, read back what was written, unplug it, and stall its writes.

#include "platform/hid_raw.h"

#include <algorithm>
#include <thread>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace testing_support {

using HidBytes = std::vector<uint8_t>;

struct SimHidIdentity {
    std::string path = "/dev/hidraw0";
    uint16_t vendorId = 0x05A6;
    uint16_t productId = 0;
    std::optional<std::string> serialNumber = std::string("SN0001");
    std::optional<std::string> product = std::string("Varen Headset");
    std::optional<std::string> manufacturer = std::string("Varen");
    platform::HidBusType busType = platform::HidBusType::Usb;
    uint16_t releaseNumber = 0x0100;
    int interfaceNumber = 3;
};

class SimHidPort;

class SimHidDevice {
public:
    // Answers an output report with input reports; they reach every open port.
    using Responder = std::function<std::vector<HidBytes>(const HidBytes& written)>;

    SimHidDevice(SimHidIdentity identity, HidBytes descriptor)
        : mIdentity(std::move(identity))
        , mDescriptor(std::move(descriptor))
    {
    }

    const SimHidIdentity& identity() const { return mIdentity; }
    const HidBytes& descriptor() const { return mDescriptor; }

    // One record per top-level collection, all with the device's path, as hidapi lists them.
    std::vector<platform::HidInterfaceInfo> interfaces() const
    {
        auto summary = platform::parseHidReportDescriptor(mDescriptor.data(), mDescriptor.size());
        std::vector<platform::HidInterfaceInfo> records;
        auto record = [&](uint16_t usagePage, uint16_t usage) {
            platform::HidInterfaceInfo info;
            info.path = mIdentity.path;
            info.vendorId = mIdentity.vendorId;
            info.productId = mIdentity.productId;
            info.serialNumber = mIdentity.serialNumber;
            info.releaseNumber = mIdentity.releaseNumber;
            info.manufacturer = mIdentity.manufacturer;
            info.product = mIdentity.product;
            info.usagePage = usagePage;
            info.usage = usage;
            info.interfaceNumber = mIdentity.interfaceNumber;
            info.busType = mIdentity.busType;
            records.push_back(std::move(info));
        };
        for (const auto& collection : summary.collections) {
            record(collection.usagePage, collection.usage);
        }
        if (records.empty()) {
            record(0, 0);
        }
        return records;
    }

    // A written report that begins with these bytes is answered with these input reports.
    void answer(HidBytes prefix, std::vector<HidBytes> replies)
    {
        std::lock_guard lock(mMutex);
        mAnswers.push_back({std::move(prefix), std::move(replies)});
    }

    // The responder in place, so a test can wrap it.
    Responder responder() const
    {
        std::lock_guard lock(mMutex);
        return mResponder;
    }

    // Replaces the prefix table: every write goes to the responder.
    void onWrite(Responder responder)
    {
        std::lock_guard lock(mMutex);
        mResponder = std::move(responder);
    }

    // The answer to a get-feature request for this report id (byte 0 of report).
    void setFeatureReport(HidBytes report)
    {
        std::lock_guard lock(mMutex);
        uint8_t id = report.empty() ? 0 : report[0];
        mFeatures[id] = std::move(report);
    }

    // Feature traffic goes to the responder instead of the fixed table: a get (get true; report
    // holds the requested id) is answered with the bytes it returns, none failing the request as a
    // stalled control transfer; a sent report is recorded first and the answer ignored. The
    // responder runs without the device's lock, so it may unplug the device.
    using FeatureResponder = std::function<std::optional<HidBytes>(const HidBytes& report, bool get)>;
    void onFeature(FeatureResponder responder)
    {
        std::lock_guard lock(mMutex);
        mFeatureResponder = std::move(responder);
    }

    void pushInput(const HidBytes& report);

    // The answer to a get-input-report request for this report id (byte 0 of report); a request
    // for an id without one fails, as a device that stalls the control transfer.
    void setInputReport(HidBytes report)
    {
        std::lock_guard lock(mMutex);
        uint8_t id = report.empty() ? 0 : report[0];
        mInputReports[id] = std::move(report);
    }

    // USB string descriptor `index` as the device gives it; nothing makes it unreadable.
    void setIndexedString(int index, std::optional<std::string> text)
    {
        std::lock_guard lock(mMutex);
        if (text) {
            mIndexedStrings[index] = std::move(*text);
        } else {
            mIndexedStrings.erase(index);
        }
    }

    std::optional<std::string> indexedString(int index) const
    {
        std::lock_guard lock(mMutex);
        auto found = mIndexedStrings.find(index);
        if (found == mIndexedStrings.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    // The next `count` writes fail at once with the text of errno value `error` (ETIMEDOUT: the
    // device did not take the report in time; EIO: a transfer error it may not repeat), and are
    // not recorded.
    void failWrites(int count, int error)
    {
        std::lock_guard lock(mMutex);
        mFailingWrites = count;
        mWriteError = error;
    }

    std::vector<HidBytes> writes() const
    {
        std::lock_guard lock(mMutex);
        return mWrites;
    }

    std::vector<HidBytes> sentFeatures() const
    {
        std::lock_guard lock(mMutex);
        return mSentFeatures;
    }

    // Waits (for at most timeout) until at least count reports were written.
    bool waitForWrites(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return mWrites.size() >= count; });
    }

    // The device leaves the bus: reads in progress and later fail, writes fail, feature requests
    // answer "vanished", and enumeration no longer lists it.
    void unplug()
    {
        std::lock_guard lock(mMutex);
        mUnplugged = true;
        mChanged.notify_all();
    }

    bool unplugged() const
    {
        std::lock_guard lock(mMutex);
        return mUnplugged;
    }

    // While stalled a write waits for the port's write time-out and fails, as a device that does
    // not take its report; releasing the stall lets a waiting write through.
    void stallWrites(bool stalled)
    {
        std::lock_guard lock(mMutex);
        mStalled = stalled;
        mChanged.notify_all();
    }

    // Waits (for at most timeout) until a write is held by the stall.
    bool waitForStalledWrite(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return mStalledWriters > 0; });
    }

    // Waits (for at most timeout) until every port that has been read from is back in a read with
    // nothing left to take: each report it was given has been handed over and its reader has come
    // back for more, so whatever the reader does with a report is done, and no write of another
    // thread is still queueing its replies. A stand-in's view only: a real hidraw node cannot tell
    // whether its reader is waiting.
    bool waitForIdleReaders(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Waits (for at most timeout) until some port of the device has been read from: before that,
    // reports wait in the ports' inboxes and no reader counts as busy.
    bool waitForReader(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    int openCount() const
    {
        std::lock_guard lock(mMutex);
        return mOpenCount;
    }

    int openPorts() const
    {
        std::lock_guard lock(mMutex);
        return static_cast<int>(mPorts.size());
    }

private:
    friend class SimHidPort;

    struct Answer {
        HidBytes prefix;
        std::vector<HidBytes> replies;
    };

    std::vector<HidBytes> repliesTo(const HidBytes& written) const
    {
        // mMutex held by the caller
        for (const auto& answer : mAnswers) {
            if (written.size() >= answer.prefix.size() && std::equal(answer.prefix.begin(), answer.prefix.end(), written.begin())) {
                return answer.replies;
            }
        }
        return {};
    }

    const SimHidIdentity mIdentity;
    const HidBytes mDescriptor;

    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<SimHidPort*> mPorts; // guarded by mMutex
    std::vector<Answer> mAnswers;    // guarded by mMutex
    Responder mResponder;            // guarded by mMutex
    FeatureResponder mFeatureResponder; // guarded by mMutex
    std::map<uint8_t, HidBytes> mFeatures;
    std::map<uint8_t, HidBytes> mInputReports;
    std::map<int, std::string> mIndexedStrings;
    int mFailingWrites = 0;
    int mWriteError = 0;
    std::vector<HidBytes> mWrites;
    std::vector<HidBytes> mSentFeatures;
    bool mUnplugged = false;
    bool mStalled = false;
    int mStalledWriters = 0;
    std::vector<std::thread::id> mWritersUnderWay; // writes recorded whose replies are not queued yet
    int mOpenCount = 0;
};

class SimHidPort final : public platform::HidPort {
public:
    SimHidPort(std::shared_ptr<SimHidDevice> device, std::chrono::milliseconds writeTimeout)
        : mDevice(std::move(device))
        , mWriteTimeout(writeTimeout)
    {
        std::lock_guard lock(mDevice->mMutex);
        mDevice->mPorts.push_back(this);
        ++mDevice->mOpenCount;
    }

    ~SimHidPort() override
    {
        std::lock_guard lock(mDevice->mMutex);
        auto& ports = mDevice->mPorts;
        ports.erase(std::remove(ports.begin(), ports.end(), this), ports.end());
    }

    std::vector<uint8_t> reportDescriptor() override { return mDevice->descriptor(); }

    int read(uint8_t* data, size_t size, int timeoutMs) override
    {
        std::unique_lock lock(mDevice->mMutex);
        auto ready = [&] { return !mInbox.empty() || mWoken || mCancelled || mDevice->mUnplugged; };
        mHasRead = true;
        mWaiting = true;
        mDevice->mChanged.notify_all();
        if (timeoutMs < 0) {
            mDevice->mChanged.wait(lock, ready);
        } else {
            mDevice->mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        }
        mWaiting = false;
        if (mCancelled) {
            mLastError = "operation cancelled";
            return -1;
        }
        if (mWoken) {
            mWoken = false;
            return 0;
        }
        if (!mInbox.empty()) {
            HidBytes report = std::move(mInbox.front());
            mInbox.pop_front();
            size_t count = std::min(size, report.size());
            std::copy_n(report.begin(), count, data);
            return static_cast<int>(count);
        }
        if (mDevice->mUnplugged) {
            mLastError = "device disconnected";
            return -1;
        }
        return 0;
    }

    int write(const uint8_t* data, size_t size) override
    {
        HidBytes written(data, data + size);
        std::vector<HidBytes> replies;
        {
            std::unique_lock lock(mDevice->mMutex);
            if (mDevice->mStalled) {
                ++mDevice->mStalledWriters;
                mDevice->mChanged.notify_all();
                bool through = mDevice->mChanged.wait_for(lock, mWriteTimeout, [&] {
                    return !mDevice->mStalled || mCancelled || mDevice->mUnplugged;
                });
                --mDevice->mStalledWriters;
                if (!through) {
                    mLastError = "write timed out";
                    return -1;
                }
            }
            if (mCancelled || mDevice->mUnplugged) {
                mLastError = mCancelled ? "operation cancelled" : "device disconnected";
                return -1;
            }
            if (mDevice->mFailingWrites > 0) {
                --mDevice->mFailingWrites;
                mLastError = std::system_category().message(mDevice->mWriteError);
                return -1;
            }
            mDevice->mWrites.push_back(written);
            // Until its replies are queued the write counts as under way, so that readers waiting
            // for more are not yet idle.
            mDevice->mWritersUnderWay.push_back(std::this_thread::get_id());
            mDevice->mChanged.notify_all();
            if (!mDevice->mResponder) {
                replies = mDevice->repliesTo(written);
            }
        }
        if (auto responder = responderCopy()) {
            replies = responder(written);
        }
        for (const auto& reply : replies) {
            mDevice->pushInput(reply);
        }
        {
            std::lock_guard lock(mDevice->mMutex);
            auto& writers = mDevice->mWritersUnderWay;
            writers.erase(std::find(writers.begin(), writers.end(), std::this_thread::get_id()));
            mDevice->mChanged.notify_all();
        }
        return static_cast<int>(size);
    }

    int getFeatureReport(uint8_t* data, size_t size) override
    {
        if (auto responder = featureResponderCopy()) {
            return answerFeature(responder, data, size);
        }
        return answerRequest(mDevice->mFeatures, data, size);
    }

    int getInputReport(uint8_t* data, size_t size) override { return answerRequest(mDevice->mInputReports, data, size); }

    int sendFeatureReport(const uint8_t* data, size_t size) override
    {
        std::lock_guard lock(mDevice->mMutex);
        if (mDevice->mUnplugged || mCancelled) {
            mLastError = mCancelled ? "operation cancelled" : "device disconnected";
            return -1;
        }
        mDevice->mSentFeatures.emplace_back(data, data + size);
        if (mDevice->mFeatureResponder) {
            auto responder = mDevice->mFeatureResponder;
            HidBytes sent(data, data + size);
            mDevice->mMutex.unlock();
            responder(sent, false);
            mDevice->mMutex.lock();
        }
        return static_cast<int>(size);
    }

    void wake() override
    {
        std::lock_guard lock(mDevice->mMutex);
        mWoken = true;
        mDevice->mChanged.notify_all();
    }

    void cancel() override
    {
        std::lock_guard lock(mDevice->mMutex);
        mCancelled = true;
        mDevice->mChanged.notify_all();
    }

    std::string lastError() const override
    {
        std::lock_guard lock(mDevice->mMutex);
        return mLastError;
    }

private:
    friend class SimHidDevice;

    // A get request answered from the device's table of reports by id (data[0]).
    int answerRequest(const std::map<uint8_t, HidBytes>& table, uint8_t* data, size_t size)
    {
        std::lock_guard lock(mDevice->mMutex);
        if (mDevice->mUnplugged) {
            return kVanished;
        }
        if (mCancelled) {
            mLastError = "operation cancelled";
            return -1;
        }
        auto found = table.find(data[0]);
        if (found == table.end()) {
            mLastError = "broken pipe";
            return -1;
        }
        size_t count = std::min(size, found->second.size());
        std::copy_n(found->second.begin(), count, data);
        return static_cast<int>(count);
    }

    SimHidDevice::FeatureResponder featureResponderCopy() const
    {
        std::lock_guard lock(mDevice->mMutex);
        return mDevice->mFeatureResponder;
    }

    int answerFeature(const SimHidDevice::FeatureResponder& responder, uint8_t* data, size_t size)
    {
        {
            std::lock_guard lock(mDevice->mMutex);
            if (mDevice->mUnplugged) {
                return kVanished;
            }
            if (mCancelled) {
                mLastError = "operation cancelled";
                return -1;
            }
        }
        auto answer = responder(HidBytes{data[0]}, true);
        std::lock_guard lock(mDevice->mMutex);
        if (mDevice->mUnplugged) {
            return kVanished;
        }
        if (!answer) {
            mLastError = "broken pipe";
            return -1;
        }
        size_t count = std::min(size, answer->size());
        std::copy_n(answer->begin(), count, data);
        return static_cast<int>(count);
    }

    SimHidDevice::Responder responderCopy() const
    {
        std::lock_guard lock(mDevice->mMutex);
        return mDevice->mResponder;
    }

    const std::shared_ptr<SimHidDevice> mDevice;
    const std::chrono::milliseconds mWriteTimeout;
    // All guarded by mDevice->mMutex.
    std::deque<HidBytes> mInbox;
    bool mWoken = false;
    bool mCancelled = false;
    bool mHasRead = false; // a reader has called read at least once
    bool mWaiting = false; // a reader is inside read
    std::string mLastError;
};

inline bool SimHidDevice::waitForReader(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] {
        return std::any_of(mPorts.begin(), mPorts.end(), [](const SimHidPort* port) { return port->mHasRead; });
    });
}

inline bool SimHidDevice::waitForIdleReaders(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] {
        // A reply that waits for the readers inside a write does not wait for its own write.
        const auto self = std::this_thread::get_id();
        const bool writesDone = std::all_of(mWritersUnderWay.begin(), mWritersUnderWay.end(),
                                            [&](std::thread::id writer) { return writer == self; });
        return writesDone && std::all_of(mPorts.begin(), mPorts.end(), [](const SimHidPort* port) {
            return !port->mHasRead || (port->mWaiting && port->mInbox.empty());
        });
    });
}

inline void SimHidDevice::pushInput(const HidBytes& report)
{
    std::lock_guard lock(mMutex);
    if (mUnplugged) {
        return;
    }
    for (SimHidPort* port : mPorts) {
        port->mInbox.push_back(report);
    }
    mChanged.notify_all();
}

class SimHidBackend final : public platform::HidBackend {
public:
    // How long a write waits on a stalled device before it fails (the real layer waits 1,000 ms).
    explicit SimHidBackend(std::chrono::milliseconds writeTimeout = std::chrono::milliseconds(1000))
        : mWriteTimeout(writeTimeout)
    {
    }

    std::shared_ptr<SimHidDevice> add(SimHidIdentity identity, HidBytes descriptor)
    {
        return add(std::move(identity), std::move(descriptor), {});
    }

    // `prepare` (its answers, its state) runs before any enumeration can list the device: one
    // still running from an earlier arrival or removal would otherwise open it half made.
    std::shared_ptr<SimHidDevice> add(SimHidIdentity identity, HidBytes descriptor,
                                      const std::function<void(const std::shared_ptr<SimHidDevice>&)>& prepare)
    {
        auto device = std::make_shared<SimHidDevice>(std::move(identity), std::move(descriptor));
        if (prepare) {
            prepare(device);
        }
        std::lock_guard lock(mMutex);
        mDevices.push_back(device);
        return device;
    }

    // Unplugs the device at this path and forgets it.
    void remove(const std::string& path)
    {
        std::lock_guard lock(mMutex);
        for (auto& device : mDevices) {
            if (device->identity().path == path) {
                device->unplug();
            }
        }
        std::erase_if(mDevices, [&](const auto& device) { return device->identity().path == path; });
    }

    // While fail is set, opening the node at path fails with errno value error (EACCES: a node
    // the user may not open).
    void failOpen(const std::string& path, bool fail, int error = EIO)
    {
        std::lock_guard lock(mMutex);
        if (fail) {
            mFailingPaths[path] = error;
        } else {
            mFailingPaths.erase(path);
        }
    }

    // Extra records that no device stands behind (a keyboard, say), listed as given.
    void addForeignInterface(platform::HidInterfaceInfo info)
    {
        std::lock_guard lock(mMutex);
        mForeign.push_back(std::move(info));
    }

    std::vector<platform::HidInterfaceInfo> enumerate(uint16_t vendorId, uint16_t productId) override
    {
        std::lock_guard lock(mMutex);
        ++mEnumerations;
        std::vector<platform::HidInterfaceInfo> all = mForeign;
        for (const auto& device : mDevices) {
            if (device->unplugged()) {
                continue;
            }
            auto records = device->interfaces();
            all.insert(all.end(), records.begin(), records.end());
        }
        std::erase_if(all, [&](const auto& info) {
            return (vendorId != 0 && info.vendorId != vendorId) || (productId != 0 && info.productId != productId);
        });
        return all;
    }

    std::unique_ptr<platform::HidPort> open(const std::string& path, platform::HidOpenError* error) override
    {
        std::lock_guard lock(mMutex);
        int code = ENOENT;
        auto failing = mFailingPaths.find(path);
        for (const auto& device : mDevices) {
            if (device->identity().path != path || device->unplugged()) {
                continue;
            }
            if (failing != mFailingPaths.end()) {
                code = failing->second;
                break;
            }
            return std::make_unique<SimHidPort>(device, mWriteTimeout);
        }
        if (error) {
            error->code = code;
            error->text = std::system_category().message(code);
        }
        return nullptr;
    }

    std::optional<std::string> indexedString(const std::string& path, int index) override
    {
        std::lock_guard lock(mMutex);
        for (const auto& device : mDevices) {
            if (device->identity().path == path && !device->unplugged()) {
                return device->indexedString(index);
            }
        }
        return std::nullopt;
    }

    int enumerations() const
    {
        std::lock_guard lock(mMutex);
        return mEnumerations;
    }

private:
    const std::chrono::milliseconds mWriteTimeout;
    mutable std::mutex mMutex;
    std::vector<std::shared_ptr<SimHidDevice>> mDevices; // guarded by mMutex
    std::vector<platform::HidInterfaceInfo> mForeign;
    std::map<std::string, int> mFailingPaths; // errno value per path
    int mEnumerations = 0;
};

} // namespace testing_support
