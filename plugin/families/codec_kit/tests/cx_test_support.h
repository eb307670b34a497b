#pragma once

// The simulated bus with fake codec chips, short report timing, and the kit's log lines, shared by
// the kit's tests.

#include "device/hid_access.h"
#include "families/codec_kit/cx_kit.h"
#include "testing/hid/FakeCodecChip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace codec_kit_tests {

using namespace codec_kit;
using testing_support::FakeCodecChip;
using testing_support::FakeCodecChipConfig;

class KitLog {
public:
    static void sink(void* context, const char* line)
    {
        auto* self = static_cast<KitLog*>(context);
        std::lock_guard lock(self->mMutex);
        self->mLines.emplace_back(line);
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mMutex);
        return mLines;
    }
    bool has(const std::string& text) const
    {
        auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const auto& line) { return line.find(text) != std::string::npos; });
    }
    size_t count(const std::string& text) const
    {
        auto all = lines();
        return static_cast<size_t>(
            std::count_if(all.begin(), all.end(), [&](const auto& line) { return line.find(text) != std::string::npos; }));
    }
    void clear()
    {
        std::lock_guard lock(mMutex);
        mLines.clear();
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mLines;
};

// Releases a device object that Connect handed out.
struct Released {
    void operator()(CxAudioHidDevice* device) const
    {
        if (device != nullptr) {
            device->Release();
        }
    }
};
using DevicePtr = std::unique_ptr<CxAudioHidDevice, Released>;

class KitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus = std::make_shared<testing_support::SimHidBackend>(std::chrono::milliseconds(5));
        headset_plugin::hid::set_hid_backend(bus);
        CxTiming timing;
        // A silent chip costs one read time-out per transfer, so it is short; long enough that a
        // reply routed by another handle's reader on a loaded machine still arrives. Pauses are
        // recorded, not slept.
        timing.readTimeout = std::chrono::milliseconds(50);
        timing.readAttempts = 1000;
        timing.sleep = [this](std::chrono::milliseconds pause) {
            std::lock_guard lock(pausesMutex);
            pauses.push_back(pause);
        };
        CxSetDefaultTiming(timing);
        CxSetLogSink(KitLog::sink, &log);
        // These tests hold the base object's behaviour; the chip classes have tests of their own.
        for (int type = 0; type < kCxChipTypeCount; ++type) {
            CxSetChipMaker(type, baseObjects() ? CxMakeBaseChip : nullptr);
        }
    }

    // False: discovery builds each type's class.
    virtual bool baseObjects() const { return true; }

    void TearDown() override
    {
        CxCloseDevice();
        for (int type = 0; type < kCxChipTypeCount; ++type) {
            CxSetChipMaker(type, nullptr);
        }
        CxUsePluginLog();
        CxSetDefaultTiming(CxTiming{});
        CxClearPatchImageAndIgnoreTable();
        headset_plugin::hid::set_hid_backend(nullptr);
    }

    std::unique_ptr<FakeCodecChip> plugChip(int chipType, std::optional<std::string> signature,
                                            const std::string& path = "/dev/hidraw0", uint16_t productId = 0x0017)
    {
        FakeCodecChipConfig config;
        config.chipType = chipType;
        config.signature = std::move(signature);
        config.identity.path = path;
        config.identity.productId = productId;
        return std::make_unique<FakeCodecChip>(*bus, config);
    }

    // A chip with a valid EEPROM image of this size code on the bus, and its object; the traffic of
    // discovery is forgotten.
    DevicePtr connectChip(int type, const char* signature, uint8_t sizeCode = 7);

    std::vector<std::chrono::milliseconds> recordedPauses()
    {
        std::lock_guard lock(pausesMutex);
        return pauses;
    }

    std::shared_ptr<testing_support::SimHidBackend> bus;
    std::unique_ptr<FakeCodecChip> chip;
    KitLog log;
    std::mutex pausesMutex;
    std::vector<std::chrono::milliseconds> pauses;
};

inline DevicePtr KitTest::connectChip(int type, const char* signature, uint8_t sizeCode)
{
    chip = plugChip(type, std::string(signature));
    chip->formatEeprom(sizeCode, 0x100, {1, 2, 3}, u"SERIAL", 6);
    int status = -1;
    DevicePtr device(Connect(nullptr, -1, 0, 0, &status));
    EXPECT_EQ(status, kCxOk);
    chip->clearCommands();
    return device;
}

} // namespace codec_kit_tests
