/*
 * Connects the CX20805 device object to a simulated chip and checks what it sends, returns and
 * logs. connectCape puts a new simulated chip in `cape` and returns the device under test; a test
 * then changes how `cape` answers, makes its calls and reads back the recorded commands. Records
 * and counters pile up over a test, so a step that is measured starts with clearCommands, a reset
 * of busyWaits or a count taken beforehand.
 */
#include "cx_20805_support.h"

#include <cstring>

namespace codec_kit_tests {
namespace {

class CapeCommands : public CapeTest {};

TEST_F(CapeCommands, DiscoveryBuildsTheCommandChipAndAFirmwareVersionTravelsAsOneRecord)
{
    auto* chip = connectCape();
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->ChipType(), 8);
    uint32_t versions[4] = {};
    ASSERT_EQ(chip->DeviceGetFirmwareVersion(versions), kCxOk);
    EXPECT_EQ(versions[0], 2u);
    EXPECT_EQ(versions[3], 30u);
    const auto writes = cape->device()->writes();
    ASSERT_FALSE(writes.empty());
    const auto& report = writes.back();
    // The 62 bytes are a 2-byte prefix and a 60-byte record: 8 bytes for word count, command id
    // and module, then room for 13 words of 4 bytes.
    ASSERT_EQ(report.size(), 62u);
    // id 1, a zero byte, then the record: 4 words asked for, id 0x103, module B32D2300.
    const std::vector<uint8_t> head{0x01, 0x00, 0x04, 0x00, 0x03, 0x01, 0x00, 0x23, 0x2D, 0xB3};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), report.begin()));

    char text[32] = {};
    ASSERT_EQ(chip->DeviceGetFirmwareVersionString(text, sizeof text), kCxOk);
    EXPECT_STREQ(text, "2.1.7.30");
    ASSERT_EQ(chip->DeviceGetFirmwareVersionStringEx(text, sizeof text), kCxOk);
    EXPECT_STREQ(text, "2.0.0.0");
    ASSERT_EQ(chip->DeviceGetPatchVersionString(text, sizeof text), kCxOk);
    EXPECT_STREQ(text, "00-00-00");
    ASSERT_EQ(chip->DeviceGetChipCodeString(text, sizeof text), kCxOk);
    EXPECT_STREQ(text, "CX208xx");
    // "CX208xx" and its terminator fit in 8 bytes, yet 12 are refused, so a caller cannot size
    // this buffer by the text.
    EXPECT_EQ(chip->DeviceGetChipCodeString(text, 12), kCxBufferTooSmall);
    EXPECT_EQ(chip->EepromWriteSerialNumber(u"X", 2, nullptr), kCxSerialNotSupported);
}

TEST_F(CapeCommands, ChipVersionFollowsTheFirstFirmwareNumber)
{
    // The first number decides: 2 gives B0, 1 and 3 both give A0, and other values, 0 and 7 here,
    // give 00 with kCxOk and not an error.
    const std::pair<uint32_t, const char*> cases[] = {{1, "A0"}, {2, "B0"}, {3, "A0"}, {0, "00"}, {7, "00"}};
    for (const auto& [first, expected] : cases) {
        FakeCx20805Config config;
        config.firmwareVersion = {first, 0, 0, 0};
        auto* chip = connectCape(config);
        char text[8] = {};
        ASSERT_EQ(chip->DeviceGetChipVersionString(text, sizeof text), kCxOk);
        EXPECT_STREQ(text, expected) << first;
    }
}

TEST_F(CapeCommands, PollsUntilTheReplyIsReadyAndCountsLongWaits)
{
    auto* chip = connectCape();
    uint32_t versions[4] = {};
    ASSERT_EQ(chip->DeviceGetFirmwareVersion(versions), kCxOk);
    EXPECT_EQ(cape->pollsOfLastCommand(), 1);
    EXPECT_EQ(busyWaits.load(), 0) << "a reply ready at once is not waited for";
    EXPECT_FALSE(log.has("SendCommand(nTries)"));

    // Ten idle replies come before the ready one, so the eleventh poll ends the loop after ten
    // waits. The line with the number of tries is logged here but not after the single poll above.
    cape->setReadyAfterPolls(10);
    busyWaits = 0;
    ASSERT_EQ(chip->DeviceGetFirmwareVersion(versions), kCxOk);
    EXPECT_EQ(cape->pollsOfLastCommand(), 11);
    EXPECT_EQ(busyWaits.load(), 10);
    EXPECT_TRUE(log.has("CxAudioHidDev20805::SendCommand(nTries)"));
}

TEST_F(CapeCommands, ASilentFirmwareIsAReadErrorAfterAThousandPolls)
{
    auto* chip = connectCape();
    // With -1 no reply ever becomes ready. The loop gives up after 1000 polls and waits after
    // each, the last included; a successful call has one wait fewer than polls.
    cape->setReadyAfterPolls(-1);
    busyWaits = 0;
    CxCommandRecord reply;
    // The id and the error code start with values the call has to replace: 7 becomes 0, and the id
    // gives way to that of the last reply read.
    reply.commandId = 0x8000;
    int error = 7;
    const auto command = CxMakeCommand(0x103, 4, {});
    EXPECT_EQ(chip->SendCommand(&command, &reply, &error), kCxReadError);
    EXPECT_EQ(cape->pollsOfLastCommand(), 1000);
    EXPECT_EQ(busyWaits.load(), 1000);
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(reply.ready()) << "the last (idle) reply read is handed back";
    EXPECT_TRUE(log.has("CxAudioHidDev20805::SendCommand(no reply)"));
    EXPECT_EQ(chip->SendCommand(nullptr, &reply, &error), kCxInvalidParameter);
}

TEST_F(CapeCommands, AFirmwareErrorIsFortyEightWithTheDeviceCode)
{
    auto* chip = connectCape();
    // The simulated chip answers an id it does not know with a word count of -1. The same -1
    // reaches `error`, while the return value tells only that a command failed.
    const auto unknown = CxMakeCommand(0x77, 0, {});
    CxCommandRecord reply;
    int error = 0;
    EXPECT_EQ(chip->SendCommand(&unknown, &reply, &error), kCxCapeCommandError);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(reply.numWords, -1);
    EXPECT_TRUE(log.has("CxAudioHidDev20805::SendCommand(response.command_id)"));
    EXPECT_TRUE(log.has("CxAudioHidDev20805::SendCommand(response.num_32b_words)"));
}

TEST_F(CapeCommands, ReportsSplitLongWritesAndReadsNeedRoomForARecord)
{
    auto* chip = connectCape();
    // A report carries 60 bytes, so 61 bytes make two reports. The second has the last 0x5A at
    // index 2, behind the two prefix bytes.
    std::vector<uint8_t> bytes(61, 0x5A);
    const size_t before = cape->device()->writes().size();
    ASSERT_EQ(chip->Write(bytes.data(), bytes.size()), kCxOk);
    const auto writes = cape->device()->writes();
    ASSERT_EQ(writes.size(), before + 2);
    EXPECT_EQ(writes[before + 1][2], 0x5A);
    EXPECT_EQ(writes[before + 1][3], 0x00) << "the second piece is zero-padded";
    EXPECT_EQ(chip->Write(nullptr, 4), kCxNullBuffer);
    EXPECT_EQ(chip->Write(bytes.data(), 0), kCxZeroBufferSize);
    uint8_t reply[60];
    EXPECT_EQ(chip->Read(nullptr, 60), kCxNullBuffer);
    EXPECT_EQ(chip->Read(reply, 0), kCxZeroBufferSize);
    EXPECT_EQ(chip->Read(reply, 59), kCxBufferTooSmall);
    EXPECT_EQ(chip->Read(reply, 60), kCxOk);
}

TEST_F(CapeCommands, ProbesDecideWhichInterfacesExist)
{
    struct Case {
        int i2cError;
        int spiError;
        bool i2c;
        bool spi;
    };
    // An I2C probe answered with 0 or with the error -1058 means the interface exists, while -1
    // means it does not. The SPI probe treats the two errors alike, and the mixed rows show that
    // each probe decides for itself.
    const Case cases[] = {{-1058, -1058, true, true}, {-1, -1058, false, true}, {0, -1, true, false}, {-1, -1, false, false}};
    for (const auto& c : cases) {
        FakeCx20805Config config;
        config.i2cProbeError = c.i2cError;
        config.spiProbeError = c.spiError;
        auto* chip = connectCape(config);
        EXPECT_EQ(chip->I2cSupported(), c.i2c);
        EXPECT_EQ(chip->SpimemSupported(), c.spi);
        // The flash and SFS interfaces both depend on the SPI probe. The lower-case name must be
        // found too, since case does not matter in the look-up.
        for (const char* name : {"ICxAudioHidDevI2C", "icxaudiohiddevspimem", "ICxAudioHidDevSfs", "ICxDevRegIO",
                                 "ICxAudioHidDevIO", "ICxAudioHidDevSendCmd"}) {
            const std::string text = name;
            const bool expected = text == "ICxAudioHidDevI2C"       ? c.i2c
                                  : text == "ICxDevRegIO"           ? false
                                  : text == "ICxAudioHidDevIO"      ? true
                                  : text == "ICxAudioHidDevSendCmd" ? true
                                                                    : c.spi;
            CxAudioHidDevice* found = chip->GetInterface(name);
            EXPECT_EQ(found != nullptr, expected) << name << " " << c.i2cError << "/" << c.spiError;
            if (found != nullptr) {
                found->Release();
            }
        }
        if (!c.spi) {
            uint32_t size = 64;
            EXPECT_EQ(chip->SpimemOpen(&size, 0), kCxInvalidOperation);
            EXPECT_EQ(chip->IsMemoryWritable(0), 0);
        }
    }
}

TEST_F(CapeCommands, I2cTransfersSwapTwoByteRegistersAndPutWrittenBytesAbove)
{
    auto* chip = connectCape();
    cape->addCompanion(FakeCompanionConfig{});
    // Channel 0 sends two bytes, the register address, and reads one back. Channel 1 sends three,
    // the address and a data byte, and reads none. Reads need the first and writes the second.
    ASSERT_EQ(chip->I2cSetupChannel(0, 0, 2, 1, 0x14, 0, 2, 400000), kCxOk);
    ASSERT_EQ(chip->I2cSetupChannel(1, 0, 3, 0, 0x14, 0, 2, 400000), kCxOk);
    cape->setCompanionRegister(0x14, 0x1234, 0x66);
    cape->clearCommands();
    uint8_t value = 0;
    ASSERT_EQ(chip->I2cReadByte(0, 0x1234, &value), kCxOk);
    EXPECT_EQ(value, 0x66);
    auto sent = cape->commands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].id, 0x009);
    EXPECT_EQ(sent[0].words[0], 0u) << "reads go over channel 0";
    // Register 0x1234 becomes 0x3412 so that the word, taken from its lowest byte up, gives 0x12
    // and then 0x34. A data byte sits above the address: writing 0xAB makes 0xAB3412.
    EXPECT_EQ(sent[0].words[3], 0x3412u);
    EXPECT_EQ(sent[1].id, 0x00A);
    EXPECT_EQ(sent[2].id, 0x109);

    cape->clearCommands();
    ASSERT_EQ(chip->I2cWriteByte(0, 0x1234, 0xAB), kCxOk);
    sent = cape->commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].words[0], 1u);
    EXPECT_EQ(sent[0].words[3], 0xAB3412u);
    const auto writes = cape->registerWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].second, 0x1234u);
}

TEST_F(CapeCommands, I2cChannelsRefuseBadSetupsAndUnconfiguredTransfers)
{
    auto* chip = connectCape();
    uint8_t value = 0;
    EXPECT_EQ(chip->I2cReadByte(0, 1, &value), kCxInvalidConfiguration);
    EXPECT_EQ(chip->I2cWriteByte(0, 1, 1), kCxInvalidConfiguration);
    // Each bad argument: nothing is sent and the channel stays unconfigured.
    cape->clearCommands();
    // The return value is kCxOk although the setup is refused, so a caller learns of it from the
    // next transfer. The bad values are, in turn, channel 2, device address 0, 2 as sixth
    // argument, 4 as seventh and speed 0.
    EXPECT_EQ(chip->I2cSetupChannel(2, 0, 2, 1, 0x14, 0, 2, 400000), kCxOk);
    EXPECT_EQ(chip->I2cSetupChannel(0, 0, 2, 1, 0, 0, 2, 400000), kCxOk);
    EXPECT_EQ(chip->I2cSetupChannel(0, 0, 2, 1, 0x14, 2, 2, 400000), kCxOk);
    EXPECT_EQ(chip->I2cSetupChannel(0, 0, 2, 1, 0x14, 0, 4, 400000), kCxOk);
    EXPECT_EQ(chip->I2cSetupChannel(0, 0, 2, 1, 0x14, 0, 2, 0), kCxOk);
    EXPECT_TRUE(cape->commands().empty());
    EXPECT_EQ(chip->I2cReadByte(0, 1, &value), kCxInvalidConfiguration);
    // A read channel shorter than its address is refused too.
    ASSERT_EQ(chip->I2cSetupChannel(0, 0, 1, 1, 0x14, 0, 2, 400000), kCxOk);
    EXPECT_EQ(chip->I2cReadByte(0, 1, &value), kCxInvalidConfiguration);
    EXPECT_EQ(chip->I2cTransfer(2, 1, &value, 1), kCxInvalidOperation);

    FakeCx20805Config noI2c;
    noI2c.i2cProbeError = -1;
    chip = connectCape(noI2c);
    // No channel is set up here either, so the different code shows that I2C support is tested
    // before the channel's configuration.
    EXPECT_EQ(chip->I2cReadByte(0, 1, &value), kCxNotImplemented);
}

// Keeps a copy of each record and returns 1, which aborts, from the second call on. Entries add up
// over a test: the read below makes the first, so the first byte written after it is the one that
// aborts.
int abortingProgress(void* user, uint32_t, const CxTransferStats* stats, uint32_t)
{
    auto* seen = static_cast<std::vector<CxTransferStats>*>(user);
    seen->push_back(*stats);
    return seen->size() >= 2 ? 1 : 0;
}

TEST_F(CapeCommands, RegisterBytesReportToTheMemoryCallbackWhichMayAbort)
{
    auto* chip = connectCape();
    cape->addCompanion(FakeCompanionConfig{});
    chip->I2cSetupChannel(0, 0, 2, 1, 0x14, 0, 2, 400000);
    chip->I2cSetupChannel(1, 0, 3, 0, 0x14, 0, 2, 400000);
    cape->setCompanionRegister(0x14, 0x20, 0x9C);
    std::vector<CxTransferStats> seen;
    chip->SetMemoryProgressCallback(abortingProgress, &seen);
    uint8_t value = 0;
    ASSERT_EQ(chip->RegisterReadByte(0x20, &value), kCxOk);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].recordSize, 1316u);
    EXPECT_EQ(seen[0].operation, 0u);
    EXPECT_EQ(seen[0].chunkFirstAddress, 0x20u);
    // The last address is exclusive: one byte at 0x20 is reported as 0x20 to 0x21.
    EXPECT_EQ(seen[0].chunkLastAddress, 0x21u);
    EXPECT_EQ(seen[0].chunkBytes[0], 0x9C);
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(chip->RegisterWrite(0x30, 3, bytes), kCxAborted);
    EXPECT_EQ(seen.size(), 2u) << "the loop stops at the aborted byte";
    EXPECT_EQ(seen[1].operation, 1u);
}

TEST_F(CapeCommands, ResetNeedsTheAnsweredQueryAndPatchPreparationResetsTheStreamer)
{
    auto* chip = connectCape();
    EXPECT_EQ(chip->IsResetSupported(), 1);
    cape->clearCommands();
    ASSERT_EQ(chip->DeviceReset(), kCxOk);
    // One command is enough, because the answer to the support query was obtained earlier and is
    // not asked for again.
    ASSERT_EQ(sentIds(), std::vector<uint16_t>{0x0AF});
    EXPECT_EQ(chip->QueryResetSupported(), 1);

    cape->clearCommands();
    ASSERT_EQ(chip->EepromPrepareForPatch(), kCxOk);
    const auto sent = cape->commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 0x001);
    EXPECT_EQ(sent[0].module, kCxStreamerModule);
    EXPECT_TRUE(log.has("EepromPrepareForPatch: Reset streamer app"));

    FakeCx20805Config silent;
    silent.memoryReadAnswers = false;
    silent.resetQueryAnswers = false;
    chip = connectCape(silent);
    EXPECT_EQ(chip->IsResetSupported(), 0);
    EXPECT_EQ(chip->DeviceReset(), kCxNotImplemented);
    EXPECT_EQ(chip->QueryResetSupported(), 0);
}

TEST_F(CapeCommands, ClosingTheObjectClosesTheFlashTransfer)
{
    connectCape();
    device.reset();
    const auto sent = cape->commands();
    ASSERT_FALSE(sent.empty());
    // Word 2 is the buffer size that SpimemOpen asks for, and 0 closes the transfer. `cape`
    // outlives the device, so what was sent during destruction can still be read.
    EXPECT_EQ(sent.back().id, 0x00C);
    EXPECT_EQ(sent.back().words[2], 0u);
}

} // namespace
} // namespace codec_kit_tests
