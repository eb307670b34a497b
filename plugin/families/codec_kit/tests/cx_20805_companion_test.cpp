/*
 * Checks how the CX20805 object reaches a second codec over I2C. Detection comes first, as it
 * finds the companion's address and sets up the two I2C channels that later accesses use. Memory
 * is then reached through a register window: the address goes to registers 0x2FC to 0x2FE, a
 * control byte starts a run, and data moves in chunks of up to 256 bytes. Patching and EEPROM
 * access build on that window.
 */
#include "cx_20805_support.h"

#include <cstring>

namespace codec_kit_tests {
namespace {

class CapeCompanion : public CapeTest {
protected:
    // A CX20805 with a companion CX2070x found at `address`, its I2C channels set up.
    CxAudioHidDev20805* withCompanion(uint8_t address = 0x14)
    {
        auto* chip = connectCape();
        FakeCompanionConfig companion;
        companion.address = address;
        cape->addCompanion(companion);
        // This query runs the detection and sets up the channels, so it must stay even where its
        // result is not in doubt. Its traffic is dropped afterwards so that tests count their own.
        EXPECT_EQ(chip->IsSecondaryDevicePresent(), 1);
        cape->clearCommands();
        return chip;
    }
    // The window address takes three registers, one byte each, so one complete address counts as
    // 3.
    size_t addressWrites(uint8_t bus) const
    {
        size_t count = 0;
        for (const auto& [address, reg] : cape->registerWrites()) {
            count += address == bus && reg >= 0x2FC && reg <= 0x2FE ? 1 : 0;
        }
        return count;
    }
};

TEST_F(CapeCompanion, DetectionProbesTheTwoAddressesInOrder)
{
    struct Case {
        std::vector<std::pair<uint8_t, uint8_t>> devices; // address, value of register 0x1002
        uint8_t found;
    };
    const Case cases[] = {
        {{{0x14, 5}}, 0x14},
        {{{0x14, 6}, {0x54, 5}}, 0x54}, // the device at 0x14 is no CX2070x
        {{{0x54, 5}}, 0},               // nothing answers at 0x14: the probe ends there
        {{{0x14, 6}, {0x54, 6}}, 0},
    };
    for (const auto& c : cases) {
        // Each row needs a new chip, because a found companion is kept and devices added for an
        // earlier row would still answer.
        auto* chip = connectCape();
        for (const auto& [address, id] : c.devices) {
            FakeCompanionConfig companion;
            companion.address = address;
            companion.id[2] = id;
            cape->addCompanion(companion);
        }
        EXPECT_EQ(chip->IsSecondaryDevicePresent(), c.found != 0 ? 1 : 0);
        EXPECT_EQ(chip->SecondaryAddress(), c.found);
    }
    // The channels are set up for the companion's two-byte registers at 400 kHz.
    auto* chip = connectCape();
    cape->addCompanion(FakeCompanionConfig{});
    ASSERT_EQ(chip->IsSecondaryDevicePresent(), 1);
    std::vector<std::vector<uint32_t>> setups;
    for (const auto& sent : cape->commands()) {
        // Command 0x008 is the channel setup, and its first eight words are the arguments of
        // I2cSetupChannel in order.
        if (sent.id == 0x008) {
            setups.emplace_back(sent.words.begin(), sent.words.begin() + 8);
        }
    }
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_EQ(setups[0], (std::vector<uint32_t>{0, 0, 2, 1, 0x14, 0, 2, 400000}));
    EXPECT_EQ(setups[1], (std::vector<uint32_t>{1, 0, 3, 0, 0x14, 0, 2, 400000}));
    EXPECT_TRUE(log.has("CxAudioHidDev20805::AutoConfigure(I2C-address-final)"));
}

TEST_F(CapeCompanion, AFailedProbeIsRetriedUntilACompanionAnswers)
{
    auto* chip = connectCape();
    // A miss is not remembered, so the next call probes again and can find a companion that was
    // added later.
    EXPECT_EQ(chip->IsSecondaryDevicePresent(), 0);
    cape->addCompanion(FakeCompanionConfig{});
    EXPECT_EQ(chip->IsSecondaryDevicePresent(), 1);
    cape->clearCommands();
    EXPECT_EQ(chip->IsSecondaryDevicePresent(), 1);
    EXPECT_TRUE(cape->commands().empty()) << "a found companion is kept";
}

TEST_F(CapeCompanion, WindowWritesOfTypeThreeContinueAndOthersReaddressEachChunk)
{
    auto* chip = withCompanion();
    std::vector<uint8_t> data(600);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 3 + 1);
    }
    // The 600 bytes go as 256 + 256 + 88. Control byte 0x85 starts at the address just sent; 0x8D,
    // which adds bit 0x08, goes on where the previous chunk ended.
    ASSERT_EQ(RegisterWindowAccess(nullptr, chip, 1, 3, 0x1000, data.data(), 600, 600), kCxOk);
    auto runs = cape->windowRuns(0x14);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].control, 0x85);
    EXPECT_EQ(runs[1].control, 0x8D);
    EXPECT_EQ(runs[2].control, 0x8D);
    EXPECT_EQ(runs[1].length, 256u);
    EXPECT_EQ(runs[2].length, 88u);
    EXPECT_EQ(addressWrites(0x14), 3u) << "the address is sent once";
    auto stored = cape->companionMemory(0x14, 0x04);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), stored.begin() + 0x1000));

    // This also empties the recorded runs and register writes; otherwise the checks below would
    // see 6 runs and 12 address writes.
    cape->clearCommands();
    ASSERT_EQ(RegisterWindowAccess(nullptr, chip, 1, 0, 0x2000, data.data(), 600, 600), kCxOk);
    runs = cape->windowRuns(0x14);
    ASSERT_EQ(runs.size(), 3u);
    // Compared with 0x85, the control byte selects area 0x02 in place of 0x04. Each chunk has its
    // own address here, so the third starts at 0x2000 + 2 x 256 = 0x2200.
    EXPECT_EQ(runs[0].control, 0x83);
    EXPECT_EQ(runs[2].address, 0x2200u);
    EXPECT_EQ(addressWrites(0x14), 9u) << "memory type 0 rewrites the address for every chunk";

    std::vector<uint8_t> back(600, 0);
    ASSERT_EQ(RegisterWindowAccess(nullptr, chip, 0, 0, 0x2000, back.data(), 600, 600), kCxOk);
    EXPECT_EQ(back, data);
}

TEST_F(CapeCompanion, WindowArgumentsAndABusyBitThatNeverClears)
{
    auto* chip = withCompanion();
    uint8_t byte = 0;
    // Each call has one bad argument. Operation 0 reads and 1 writes; a byte count of zero is
    // reported as a bad memory address, whereas a buffer size of zero has a code of its own.
    EXPECT_EQ(RegisterWindowAccess(nullptr, nullptr, 0, 0, 0, &byte, 1, 1), kCxInvalidInterface);
    EXPECT_EQ(RegisterWindowAccess(nullptr, chip, 2, 0, 0, &byte, 1, 1), kCxInvalidOperation);
    EXPECT_EQ(RegisterWindowAccess(nullptr, chip, 0, 2, 0, &byte, 1, 1), kCxInvalidMemoryType);
    EXPECT_EQ(RegisterWindowAccess(nullptr, chip, 0, 0, 0, &byte, 0, 1), kCxInvalidMemoryAddress);
    EXPECT_EQ(RegisterWindowAccess(nullptr, chip, 0, 0, 0, nullptr, 1, 1), kCxNullBuffer);
    EXPECT_EQ(RegisterWindowAccess(nullptr, chip, 0, 0, 0, &byte, 1, 0), kCxZeroBufferSize);

    FakeCx20805Config config;
    plugCape(config);
    int status = -1;
    device.reset(Connect(nullptr, -1, 0, 0, &status));
    auto* stuck = dynamic_cast<CxAudioHidDev20805*>(device.get());
    FakeCompanionConfig busy;
    busy.busyPolls = -1;
    cape->addCompanion(busy);
    ASSERT_EQ(stuck->IsSecondaryDevicePresent(), 1);
    {
        // Pauses are recorded under a mutex. Those made while connecting and probing are dropped,
        // so the 100 pauses of 1 ms counted below belong to the window read, which then gives up.
        std::lock_guard lock(pausesMutex);
        pauses.clear();
    }
    uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(RegisterWindowRead(nullptr, stuck, 0x20, buffer, sizeof buffer), kCxDeviceNotReady);
    EXPECT_EQ(buffer[0], 1) << "a failed read leaves the caller's buffer alone";
    const auto waits = recordedPauses();
    EXPECT_EQ(std::count(waits.begin(), waits.end(), std::chrono::milliseconds(1)), 100);
}

TEST_F(CapeCompanion, VerifyOnlyPatchesFailWhenAnyChunkDiffers)
{
    auto* chip = withCompanion();
    std::vector<uint8_t> small(16, 0x11);
    std::vector<uint8_t> large(200, 0x22);
    // The chunk that will differ comes first and a matching one follows, so a result taken from
    // the last chunk alone would hide the failure. The final line is an S7 end record: count 5,
    // address 0 and checksum 0xFA, the complement of 5.
    const std::vector<std::string> lines{s3(0x100, small), s3(0x400, large), "S70500000000FA"};
    auto pointers = pointersOf(lines);
    const auto count = static_cast<uint32_t>(pointers.size());
    CxTransferStats stats{};
    ASSERT_EQ(RegisterMemoryPatch(nullptr, chip, 1, kCxPatchProgram | kCxPatchVerify, nullptr, pointers.data(), count, &stats),
              kCxOk);
    EXPECT_EQ(stats.verified, 1u);
    EXPECT_EQ(RegisterMemoryPatch(nullptr, chip, 1, kCxPatchVerify, nullptr, pointers.data(), count, nullptr), kCxOk);

    cape->setCompanionMemory(0x14, 0x00, 0x105, {0x99}); // only the small chunk differs now
    // The small chunk covers 0x100 to 0x10F, which includes the changed byte at 0x105. Verifying
    // alone repairs nothing, so the difference becomes the result.
    EXPECT_EQ(RegisterMemoryPatch(nullptr, chip, 1, kCxPatchVerify, nullptr, pointers.data(), count, nullptr),
              kCxPatchVerifyFailed);
    EXPECT_EQ(RegisterMemoryPatch(nullptr, chip, 1, kCxPatchVerify | kCxPatchProgram, nullptr, pointers.data(), count,
                                  nullptr),
              kCxOk) << "programming again mends it";

    EXPECT_EQ(RegisterMemoryPatch(nullptr, nullptr, 1, 3, nullptr, pointers.data(), count, nullptr), kCxInvalidInterface);
    EXPECT_EQ(RegisterMemoryPatch(nullptr, chip, 2, 3, nullptr, pointers.data(), count, nullptr), kCxInvalidMemoryType);
    EXPECT_EQ(RegisterMemoryPatch(nullptr, chip, 1, 0, nullptr, pointers.data(), count, nullptr), kCxInvalidOperation);
    EXPECT_EQ(RegisterMemoryPatch(nullptr, chip, 1, 3, nullptr, nullptr, 0, nullptr), kCxInvalidPatchFile);
    EXPECT_EQ(RegisterMemoryPatch(nullptr, chip, 1, 3, nullptr, pointers.data(), 0, nullptr), kCxInvalidPatchFile);
}

// Stores the byte count of each call and returns 0, which lets the transfer go on.
int countChunks(void* user, uint32_t bytes, const CxTransferStats*)
{
    static_cast<std::vector<uint32_t>*>(user)->push_back(bytes);
    return 0;
}

TEST_F(CapeCompanion, FlashPatchProgramsTheCompanionsEepromThroughTheWindow)
{
    auto* chip = connectCape();
    const auto file = folder.write("companion.s37", {s3(0x80, {1, 2, 3, 4, 5}), "S70500000000FA"});
    EXPECT_EQ(chip->FlashPatch(3, file, nullptr), kCxDeviceNotFound);

    cape->addCompanion(FakeCompanionConfig{});
    // Zero options are an error here, whereas EepromPatch on the chip's own flash takes them as
    // nothing to do.
    EXPECT_EQ(chip->FlashPatch(0, file, nullptr), kCxInvalidOperation);
    EXPECT_EQ(chip->FlashPatch(3, std::filesystem::path(), nullptr), kCxInvalidPatchFile);
    std::vector<uint32_t> chunks;
    chip->SetPatchProgressCallback(countChunks, &chunks);
    cape->clearCommands();
    ASSERT_EQ(chip->FlashPatch(3, file, nullptr), kCxOk);
    EXPECT_EQ(sentIds().front(), 0x001) << "the streamer is reset first";
    auto eeprom = cape->companionMemory(0x14, 0x02);
    EXPECT_EQ(std::vector<uint8_t>(eeprom.begin() + 0x80, eeprom.begin() + 0x85), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(chunks, (std::vector<uint32_t>{5, 5})) << "the write and the read-back each report their chunk";
}

TEST_F(CapeCompanion, IdentityGettersAnswerForTheCompanion)
{
    auto* chip = connectCape();
    char text[64] = {};
    ASSERT_EQ(chip->DeviceGetEepromInfoString(text, sizeof text), kCxOk);
    EXPECT_STREQ(text, "");
    ASSERT_EQ(chip->GetProductString(text, sizeof text), kCxOk);
    EXPECT_STREQ(text, "Varen Cape Headset");

    cape->addCompanion(FakeCompanionConfig{});
    ASSERT_EQ(chip->IsSecondaryDevicePresent(), 1);
    cape->setCompanionRegister(0x14, 0x1584, 0x01);
    cape->setCompanionRegister(0x14, 0x1585, 0x2A);
    cape->setCompanionRegister(0x14, 0x1586, 0xFF);
    // The word at 0x20 points to the name: 0x00, 0x03 with the low byte first is 0x0300. The
    // getter reads there up to the zero byte and appends ".ptc".
    cape->setCompanionMemory(0x14, 0x02, 0x20, {0x00, 0x03});
    cape->setCompanionMemory(0x14, 0x02, 0x300, {'A', 'B', 'C', 0});
    const std::string product = "Cape Codec Companion X1";
    // The getter returns at most 20 characters, so " X1" is cut off. A small buffer gets a
    // shortened text and still kCxOk: 5 bytes hold "Cape" and the terminator.
    cape->setCompanionMemory(0x14, 0x02, 0x14 + 46, std::vector<uint8_t>(product.begin(), product.end()));

    ASSERT_EQ(chip->DeviceGetFirmwareVersionString(text, sizeof text), kCxOk);
    EXPECT_STREQ(text, "5.2.0.0");
    ASSERT_EQ(chip->DeviceGetPatchVersionString(text, sizeof text), kCxOk);
    EXPECT_STREQ(text, "01-2A-FF");
    ASSERT_EQ(chip->DeviceGetEepromInfoString(text, sizeof text), kCxOk);
    EXPECT_STREQ(text, "ABC.ptc");
    ASSERT_EQ(chip->GetProductString(text, sizeof text), kCxOk);
    EXPECT_STREQ(text, "Cape Codec Companion");
    char tiny[5] = {};
    ASSERT_EQ(chip->GetProductString(tiny, sizeof tiny), kCxOk);
    EXPECT_STREQ(tiny, "Cape");

    // A name filling all 100 bytes read stops there.
    cape->setCompanionMemory(0x14, 0x02, 0x300, std::vector<uint8_t>(120, 'N'));
    char info[200] = {};
    ASSERT_EQ(chip->DeviceGetEepromInfoString(info, sizeof info), kCxOk);
    EXPECT_EQ(std::string(info), std::string(100, 'N') + ".ptc");
    // Starting from 9 shows that the zero was really written. The string getter above answers for
    // the companion, but this numeric one does not.
    uint32_t patch[3] = {9, 9, 9};
    ASSERT_EQ(chip->DeviceGetPatchVersion(patch), kCxOk);
    EXPECT_EQ(patch[0], 0u) << "the chip's own patch version stays zeros";
}

} // namespace
} // namespace codec_kit_tests
