#pragma once

// The fake CX20805 on the simulated bus, command timing that counts instead of waiting, and SFS
// images built block by block, shared by the command-channel chip's tests.

#include "cx_srecord_support.h"
#include "cx_test_support.h"

#include "families/codec_kit/cx_20805.h"
#include "testing/hid/FakeCx20805.h"

#include <atomic>
#include <fstream>

namespace codec_kit_tests {

using testing_support::FakeCompanionConfig;
using testing_support::FakeCx20805;
using testing_support::FakeCx20805Config;

// An SFS image (or flash contents) of whole blocks; every element written where the test says.
class SfsBuilder {
public:
    explicit SfsBuilder(size_t blocks)
        : mBytes(blocks * kSfsBlockSize, 0)
    {
    }
    uint8_t* block(uint32_t number) { return mBytes.data() + static_cast<size_t>(number) * kSfsBlockSize; }
    SfsBuilder& element(uint32_t number, uint32_t magic, uint16_t count, uint32_t id = 0)
    {
        uint8_t* at = block(number);
        SfsPutU32(at, magic);
        putU16(at + 4, count);
        SfsPutU32(at + 8, id);
        return *this;
    }
    // Recognisable contents after the element head.
    SfsBuilder& fill(uint32_t number, uint8_t seed)
    {
        uint8_t* at = block(number);
        for (size_t i = 12; i < kSfsBlockSize; ++i) {
            at[i] = static_cast<uint8_t>(seed + i * 7);
        }
        return *this;
    }
    SfsBuilder& reno(uint32_t number, uint32_t version, uint16_t sfsSize, uint16_t first, uint16_t last,
                     bool twoPartitions, uint16_t uartBoot = 0, uint16_t i2cBoot = 0)
    {
        element(number, kSfsHeader, 1);
        uint8_t* at = block(number);
        putU16(at + 6, sfsSize);
        putU16(at + 8, twoPartitions ? 1 : 0);
        putU16(at + 16, uartBoot);
        putU16(at + 18, i2cBoot);
        SfsPutU32(at + 28, version);
        SfsPutU32(at + 32, 0);
        putU16(at + 44, first);
        putU16(at + 46, last);
        return *this;
    }
    SfsBuilder& hudson(uint32_t number, uint32_t version, uint16_t sfsSize, uint16_t uartBoot, uint16_t i2cBoot)
    {
        element(number, kSfsHeader, 1);
        uint8_t* at = block(number);
        putU16(at + 6, sfsSize);
        SfsPutU32(at + 16, version);
        SfsPutU32(at + 20, 0);
        putU16(at + 24, uartBoot);
        putU16(at + 26, i2cBoot);
        SfsPutU32(at + 28, 0xFFFFFFFF);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return mBytes; }
    std::vector<uint8_t> blockBytes(uint32_t number) const
    {
        auto begin = mBytes.begin() + static_cast<long>(number * kSfsBlockSize);
        return {begin, begin + kSfsBlockSize};
    }
    std::filesystem::path save(const TempFolder& folder, const std::string& name) const
    {
        auto file = folder.path(name);
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(mBytes.data()), static_cast<std::streamsize>(mBytes.size()));
        return file;
    }

private:
    static void putU16(uint8_t* at, uint16_t value)
    {
        at[0] = static_cast<uint8_t>(value);
        at[1] = static_cast<uint8_t>(value >> 8);
    }
    std::vector<uint8_t> mBytes;
};

// A two-partition image of 16 SFS blocks, partitions of 6 blocks from block 2: per partition an
// encapsulation, a file of two blocks and a padding of three; the end marker at 14. Not full (15
// blocks), so partial.
inline SfsBuilder twoPartitionImage(uint8_t seed, uint16_t last = 13)
{
    SfsBuilder image(15);
    image.reno(0, 0x30000, 16, 2, last, true).reno(1, 0x30000, 16, 2, last, true);
    for (uint32_t base : {2u, 8u}) {
        image.element(base, kSfsEncapsulation, 1)
            .element(base + 1, kSfsFile, 2, 0x41424300)
            .fill(base + 1, seed)
            .fill(base + 2, static_cast<uint8_t>(seed + 1))
            .element(base + 3, kSfsPadding, 3);
    }
    image.element(14, kSfsEnd, 1);
    return image;
}

class CapeTest : public KitTest {
protected:
    bool baseObjects() const override { return false; }

    void SetUp() override
    {
        KitTest::SetUp();
        capeBus = std::make_shared<testing_support::CapeHidBus>(bus);
        headset_plugin::hid::set_hid_backend(capeBus);
        CxCommandTiming timing;
        timing.busyWait = [this](std::chrono::microseconds) { ++busyWaits; };
        CxSetDefaultCommandTiming(timing);
        CxSfsClearFileTable();
    }
    void TearDown() override
    {
        device.reset();
        CxSfsClearFileTable();
        CxSetDefaultCommandTiming(CxCommandTiming{});
        KitTest::TearDown();
    }

    // Plugs the fake chip and connects; the traffic of construction is forgotten.
    CxAudioHidDev20805* connectCape(FakeCx20805Config config = {})
    {
        plugCape(config);
        int status = -1;
        device.reset(Connect(nullptr, -1, 0, 0, &status));
        EXPECT_EQ(status, kCxOk);
        cape->clearCommands();
        return dynamic_cast<CxAudioHidDev20805*>(device.get());
    }
    // A fresh chip on the bus; the one before (and its object) leaves.
    void plugCape(const FakeCx20805Config& config)
    {
        device.reset();
        if (cape) {
            cape->device()->unplug();
        }
        cape = std::make_unique<FakeCx20805>(*capeBus, config);
    }
    std::vector<uint16_t> sentIds() const
    {
        std::vector<uint16_t> ids;
        for (const auto& sent : cape->commands()) {
            ids.push_back(sent.id);
        }
        return ids;
    }

    std::shared_ptr<testing_support::CapeHidBus> capeBus;
    std::unique_ptr<FakeCx20805> cape;
    DevicePtr device;
    std::atomic<int> busyWaits{0};
    TempFolder folder;
};

} // namespace codec_kit_tests
