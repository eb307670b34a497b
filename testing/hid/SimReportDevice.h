#pragma once

// What the simulated devices of the maker's v2 lines (SimAccessory, SimObDevice, SimPxBase) share:
// each answers every write to its device on the simulated bus under one lock and sends its input
// reports zero-padded to 64 bytes. A v2 settings request (output 0x20) is answered here: a
// capability request lists the settings and client-management capabilities, a get answers the
// stored bytes (or is held back, SimHeldAnswer), a set stores them; a device that keeps some
// usages otherwise overrides answerGet and answerSet. Log chunk requests are answered from the log
// the device keeps. Every other report is the device's own, in answerReport().
//
// Lifetime: the derived constructor calls attach() once its own state is set, and its destructor
// calls detach() first, so that no write reaches a device that is half built or half gone.

#include "testing/hid/SimHeldAnswer.h"
#include "testing/hid/SimHidBackend.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// A consumer-page collection of 63-byte reports with these input and output report ids.
inline HidBytes simConsumerPage(std::initializer_list<uint8_t> inputs, std::initializer_list<uint8_t> outputs)
{
    HidBytes page = {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F};
    for (uint8_t id : inputs) {
        page.insert(page.end(), {0x85, id, 0x09, 0x01, 0x81, 0x02});
    }
    for (uint8_t id : outputs) {
        page.insert(page.end(), {0x85, id, 0x09, 0x02, 0x91, 0x02});
    }
    page.push_back(0xC0);
    return page;
}

class SimReportDevice {
public:
    SimReportDevice(const SimReportDevice&) = delete;
    SimReportDevice& operator=(const SimReportDevice&) = delete;

    SimHidDevice& device() { return *mDevice; }

    // The data bytes (from byte 3) a v2 get of usage answers, for the devices that keep their
    // settings as bytes (SimPxBase keeps numbers of its own).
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

    // The next read of usage is answered late: when the next request for the same usage arrives,
    // right before that request is acted on, with the value the read found. The answers stay in
    // the order of their requests, as a busy device keeps them.
    void answerNextReadLate(int usage)
    {
        std::lock_guard lock(mMutex);
        mHeld.holdNextReadOf(usage);
    }

    // The settings the configuration capability request (usage 1) lists, as one group.
    void setCapabilities(std::vector<uint8_t> usages)
    {
        std::lock_guard lock(mMutex);
        mCapabilities = std::move(usages);
    }
    // Client management capabilities (the capability request of usage 4; 3: multi-client upgrade,
    // app ids in upgrade reports).
    void setManagementCapabilities(std::vector<uint8_t> codes)
    {
        std::lock_guard lock(mMutex);
        mManagement = std::move(codes);
    }

    // The log the device keeps; chunk requests answer pieces of it.
    void setLog(std::string content)
    {
        std::lock_guard lock(mMutex);
        mLog = std::move(content);
    }

    // The firmware image bytes the host sent, at their offsets (for the devices that take one this way).
    HidBytes receivedImage() const
    {
        std::lock_guard lock(mMutex);
        return mImage;
    }

    // Sends a report from the device, zero-padded to 64 bytes.
    void send(HidBytes report) { mDevice->pushInput(padded(std::move(report))); }

    // What the device was sent, trailing zeros dropped (the HID layer pads every output report to
    // the collection's length).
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

protected:
    explicit SimReportDevice(std::shared_ptr<SimHidDevice> device) : mDevice(std::move(device)) {}
    virtual ~SimReportDevice() = default;

    void attach()
    {
        mDevice->onWrite([this](const HidBytes& written) { return answer(written); });
    }
    void detach() { mDevice->onWrite(nullptr); }

    // mMutex held. The device's answers to a write other than a v2 settings request.
    virtual std::vector<HidBytes> answerReport(const HidBytes& written) = 0;

    // The device's answers to one write, on the writing thread: a v2 settings request (output 0x20)
    // after any late answers it releases, anything else as the device answers it.
    std::vector<HidBytes> answer(const HidBytes& written)
    {
        if (written.size() < 2) {
            return {};
        }
        std::lock_guard lock(mMutex);
        if (written[0] == 0x20) {
            return mHeld.withReleased(written, [&] { return answerSetting(written); });
        }
        return answerReport(written);
    }

    static HidBytes padded(HidBytes report)
    {
        report.resize(std::max<std::size_t>(report.size(), 64), 0);
        return report;
    }

    // The little-endian word at `at`; bytes past the end read as 0.
    static uint32_t word(const HidBytes& bytes, std::size_t at)
    {
        uint32_t value = 0;
        for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
            value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
        }
        return value;
    }

    // mMutex held. Input 0x21 category 3 for a capability request of usage (1: settings, else
    // client management): one group of the listed codes.
    HidBytes capabilityAnswer(uint8_t usage) const
    {
        const std::vector<uint8_t>& listed = usage == 0x01 ? mCapabilities : mManagement;
        HidBytes report = {0x21, 0x03, usage, 1, 1, static_cast<uint8_t>(listed.size())};
        report.insert(report.end(), listed.begin(), listed.end());
        return padded(report);
    }

    // mMutex held. A v2 settings request, output 0x20: byte 1 the operation (3 capability request,
    // 1 get, 0 set), byte 2 the usage. Another operation is not answered.
    std::vector<HidBytes> answerSetting(const HidBytes& written)
    {
        const uint8_t operation = written[1];
        const uint8_t usage = written.size() > 2 ? written[2] : 0;
        switch (operation) {
        case 0x03:
            return {capabilityAnswer(usage)};
        case 0x01:
            return answerGet(usage);
        case 0x00:
            return answerSet(usage, written);
        default:
            return {};
        }
    }

    // mMutex held. A get: the stored bytes (answerRead) unless the device answers the usage otherwise.
    virtual std::vector<HidBytes> answerGet(uint8_t usage) { return answerRead(usage); }
    // mMutex held. A set: its bytes stored (storeWritten) unless the device takes the usage otherwise.
    virtual std::vector<HidBytes> answerSet(uint8_t usage, const HidBytes& written)
    {
        storeWritten(usage, written);
        return {};
    }

    // mMutex held. A v2 get of usage: input 0x21 category 1 with the stored bytes, or nothing now
    // when the read is to be answered late.
    std::vector<HidBytes> answerRead(uint8_t usage)
    {
        HidBytes report = {0x21, 0x01, usage};
        auto found = mValues.find(usage);
        if (found != mValues.end()) {
            report.insert(report.end(), found->second.begin(), found->second.end());
        }
        if (mHeld.hold(usage, padded(report))) {
            return {};
        }
        return {padded(report)};
    }

    // mMutex held. A v2 set: its data bytes from byte 3, trailing zeros dropped, stored as the value.
    void storeWritten(uint8_t usage, const HidBytes& written)
    {
        HidBytes data(written.begin() + 3, written.end());
        while (data.size() > 1 && data.back() == 0) {
            data.pop_back();
        }
        mValues[usage] = data;
    }

    // The answer to a get of a usage of 16-bit pairs (notification events and methods, gesture
    // modes): each pair little-endian, then 0xFFFF 0xFFFF.
    static HidBytes pairsAnswer(uint8_t usage, const std::vector<std::pair<int, int>>& pairs)
    {
        HidBytes report = {0x21, 0x01, usage};
        for (const auto& [first, second] : pairs) {
            report.insert(report.end(), {static_cast<uint8_t>(first & 0xFF), static_cast<uint8_t>(first >> 8),
                                         static_cast<uint8_t>(second & 0xFF), static_cast<uint8_t>(second >> 8)});
        }
        report.insert(report.end(), {0xFF, 0xFF, 0xFF, 0xFF});
        return padded(report);
    }

    // A set of one pair: replaces the pair with the same first value, or adds it.
    static void putPair(std::vector<std::pair<int, int>>& pairs, int first, int second)
    {
        auto same = std::find_if(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == first; });
        if (same == pairs.end()) {
            pairs.emplace_back(first, second);
        } else {
            same->second = second;
        }
    }

    // mMutex held. Output 4 byte 1 = 8, the sequence number big-endian in bytes 2-3 (0xFFFF
    // aborts), answered with input 5 byte 1 = 6: the sequence number (0xFFFF for the last chunk),
    // byte 4 the size, at most 59 bytes of log from byte 5.
    std::vector<HidBytes> answerLogRequest(const HidBytes& written) const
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
    std::map<int, HidBytes> mValues;    // guarded by mMutex
    std::vector<uint8_t> mCapabilities; // guarded by mMutex
    std::vector<uint8_t> mManagement;   // guarded by mMutex
    std::string mLog;                   // guarded by mMutex
    HidBytes mImage;                    // guarded by mMutex
    SimHeldAnswer mHeld;                // guarded by mMutex
};

} // namespace testing_support
