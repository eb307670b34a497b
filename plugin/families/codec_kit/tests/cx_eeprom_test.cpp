/*
 * Tests what the kit reads from and writes to a codec's EEPROM, using a fake chip whose bytes the
 * test can inspect directly. Each test prepares the image, then connects, since AutoConfigure
 * decides during Connect whether a part is present and valid and how large it is; later calls rely
 * on those results. The tests then compare three views: the returned codes and values, the bytes
 * in the fake part, and the list of commands the chip received. The command list proves order,
 * such as a mark cleared before a write and set after it. A CxAudioHidDevice built without Connect
 * stands for a device with nothing detected.
 */
#include "cx_srecord_support.h"
#include "cx_test_support.h"

#include <fstream>
#include <iterator>

namespace codec_kit_tests {
namespace {

// The order in each test is plug, prepare the image, connect. Bytes changed after connect are seen
// by later reads, but not by the detection that has already run.
class Eeprom : public KitTest {
protected:
    // A chip whose EEPROM the test prepares before discovery runs AutoConfigure.
    std::unique_ptr<FakeCodecChip> plug(int type, const char* signature, size_t eepromSize = 0x8000,
                                        std::optional<std::string> features = std::nullopt)
    {
        // The default part of 0x8000 bytes is the size that code 7 stands for: 256 << 7 is 32768.
        // Tests with a 256-byte part use code 0 to match.
        FakeCodecChipConfig config;
        config.chipType = type;
        config.signature = signature;
        config.features = std::move(features);
        config.eepromSize = eepromSize;
        return std::make_unique<FakeCodecChip>(*bus, config);
    }

    DevicePtr connect()
    {
        int status = -1;
        DevicePtr device(Connect(nullptr, -1, 0, 0, &status));
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(status, kCxOk);
        return device;
    }

    TempFolder folder;
};

// ---------------------------------------------------------------------------------------------
// AutoConfigure
// ---------------------------------------------------------------------------------------------

TEST_F(Eeprom, ABlankWritablePartIsPresentButNotValidAndKeepsItsTestCell)
{
    // Detection falls back on a write test when the first two bytes read FF FF: it writes 0x54 to
    // cell 43, reads it back and restores the old value. A blank part that accepts the write is
    // present (parameter 39) but holds no usable image (parameter 40), so the size stays at -1.
    auto chip = plug(1, "CHAN_");
    // A value other than blank 0xFF, so that the restore can be told apart from a cell left
    // erased.
    chip->eeprom()[43] = 0x33;
    chip->eeprom()[0] = 0xFF;
    chip->eeprom()[1] = 0xFF;
    auto device = connect();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetParameter(39), 1);
    EXPECT_EQ(device->GetParameter(40), 0);
    EXPECT_EQ(device->GetEepromSize(), -1);
    EXPECT_EQ(chip->eeprom()[43], 0x33) << "the test cell got its old value back";
    std::vector<uint8_t> writtenToCell;
    for (const auto& command : chip->commands()) {
        if (command.write && command.memory == 0 && command.address == 43) {
            writtenToCell.push_back(command.bytes.at(0));
        }
    }
    // The order matters as well as the values: the test pattern goes in first and the saved byte
    // goes back last.
    EXPECT_EQ(writtenToCell, (std::vector<uint8_t>{0x54, 0x33}));
    EXPECT_TRUE(log.has("EEPROM test succeeded"));
    EXPECT_TRUE(log.has("No EEPROM: FF FF"));
}

// The protected part drops the test write, so cell 43 reads back unchanged and the part counts as
// missing. Nothing was altered, so no restoring write is needed either.
TEST_F(Eeprom, AProtectedBlankPartIsNotPresent)
{
    auto chip = plug(1, "CHAN_");
    chip->protectEeprom(true);
    auto device = connect();
    EXPECT_EQ(device->GetParameter(39), 0);
    EXPECT_FALSE(log.has("EEPROM test succeeded"));
    EXPECT_FALSE(log.has("Writing back to EEPROM[0]")) << "the cell never changed";
}

// One image and what detection should make of it. A value of -1 means unknown for the sizes and no
// usable place for the storage address.
struct SizeCase {
    const char* name;
    uint8_t magic;
    uint8_t sizeCode;
    uint16_t storage;
    int type;
    int present;
    int valid;
    int size;
    int storageSize;
    int storageAddress;
};

// Joins the Eeprom helpers with a test parameter; WithParamInterface adds the parameter to a
// fixture that already derives from a test class.
class EepromSizes : public Eeprom, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(EepromSizes, SizeAndStorageComeFromTheImage)
{
    const auto& c = GetParam();
    auto chip = plug(c.type, c.type == 0 ? "CAT_V033" : "CHAN_");
    chip->formatEeprom(c.sizeCode, c.storage, {0, 0, 1}, u"S", 1);
    // Set after formatEeprom, which writes a complete image including its own first byte; the
    // other way round, the case's value would be lost.
    chip->eeprom()[0] = c.magic;
    auto device = connect();
    EXPECT_EQ(device->GetParameter(39), c.present);
    EXPECT_EQ(device->GetParameter(40), c.valid);
    EXPECT_EQ(device->GetEepromSize(), c.size);
    EXPECT_EQ(device->GetEepromStorageSize(), c.storageSize);
    EXPECT_EQ(device->GetEepromStorageAddress(), c.storageAddress);
}

// The size is 256 << code: code 5 gives 8192 and code 7 gives 32768. Code 23 would give 2^31 and
// code 24 2^32, which do not fit a positive int, so both report 0 and no storage address. Storage
// lies below the last four bytes and must start above address 0: in 256 bytes, 251 gives 256 - 251
// - 4 = 1, while 252 gives 0 and is refused. Type 0 reports no storage even though its image names
// 0x100.
INSTANTIATE_TEST_SUITE_P(
    EachImage, EepromSizes,
    ::testing::Values(SizeCase{"Code7", 0x4C, 7, 0x100, 1, 1, 1, 32768, 0x100, 32768 - 0x100 - 4},
                      SizeCase{"Code24", 0x4C, 24, 0x100, 1, 1, 1, 0, 0x100, -1},
                      SizeCase{"Code23", 0x4C, 23, 0x100, 1, 1, 1, 0, 0x100, -1},
                      SizeCase{"StorageTooLarge", 0x4C, 0, 252, 1, 1, 1, 256, 252, -1},
                      SizeCase{"StorageJustFits", 0x4C, 0, 251, 1, 1, 1, 256, 251, 1},
                      SizeCase{"Cx20562HasNoStorage", 0x4C, 5, 0x100, 0, 1, 1, 8192, 0, -1},
                      SizeCase{"NotValid", 0x12, 7, 0x100, 1, 1, 0, -1, -1, -1},
                      SizeCase{"Zeros", 0x00, 0, 0, 1, 0, 0, -1, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The image says code 7, or 32768 bytes, while the firmware's own cell says code 3, or 2048. On
// such a disagreement the EEPROM payload drops to a single byte, so reading four bytes takes four
// commands.
TEST_F(Eeprom, AFirmwareUnawareOfTheSizeMovesTheEepromOneByteAtATime)
{
    auto chip = plug(1, "CHAN_");
    chip->formatEeprom(7, 0x100, {1, 2, 3}, u"S", 1);
    chip->data()[chip->firmwareSizeCodeAddress()] = 3;
    auto device = connect();
    EXPECT_EQ(device->MemoryDescriptor(0).maxPayload, 1);
    EXPECT_EQ(device->GetParameter(41), 0);
    EXPECT_EQ(device->GetParameter(42), 1) << "a patch is present";
    chip->clearCommands();
    uint8_t bytes[4] = {};
    ASSERT_EQ(device->EepromRead(0, 4, bytes, 4, nullptr), kCxOk);
    EXPECT_EQ(chip->commands().size(), 4u);
}

// The string is split at semicolons and a field must equal RESET as a whole, in either case, so
// RESETX does not count. In the last case RESET is the 17th field and is not seen. An unreadable
// string means not resettable.
TEST_F(Eeprom, TheResetFieldOfIndexedString50MarksTheDeviceResettable)
{
    struct Case {
        std::optional<std::string> features;
        int resettable;
    };
    for (const auto& c : {Case{"A;RESET;B", 1}, Case{"reset", 1}, Case{"A;RESETX;B", 0}, Case{std::nullopt, 0},
                          Case{"1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;RESET", 0}}) {
        auto chip = plug(1, "CHAN_", 0x8000, c.features);
        chip->formatEeprom(7, 0x100, {1, 2, 3}, u"S", 1);
        int status = -1;
        CxAudioHidDevice* device = CxConnect(0x05A6, 0x0017, &status);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(CxIsResetSupported(device), c.resettable) << c.features.value_or("(unreadable)");
        CxCloseDevice();
        // The next round plugs a new chip at the same path, so the device is closed and the old
        // node taken off the bus first.
        bus->remove("/dev/hidraw0");
    }
}

// ---------------------------------------------------------------------------------------------
// Strings, serial number, test mark, storage
// ---------------------------------------------------------------------------------------------

TEST_F(Eeprom, UsbStringsAreReadAndCheckedFromTheirDescriptors)
{
    auto chip = plug(1, "CHAN_");
    chip->formatEeprom(7, 0x100, {1, 2, 3}, u"AB12", 4);
    auto device = connect();
    char16_t text[16] = {};
    ASSERT_EQ(device->EepromReadSerialNumber(text, 16), kCxOk);
    EXPECT_EQ(std::u16string(text), u"AB12");
    // Address 56 holds the pointer to the serial number's descriptor, so going through it gives
    // the same text as reading the serial directly.
    ASSERT_EQ(device->EepromReadUsbStringByPointer(56, text, 16), kCxOk);
    EXPECT_EQ(std::u16string(text), u"AB12");
    const uint16_t at = FakeCodecChip::kSerialAddress;
    EXPECT_EQ(device->EepromReadUsbString(at, text, 5), kCxBufferTooSmall);
    // Two header bytes and four characters of two bytes make 10, and this number is left in the
    // buffer although the call fails.
    EXPECT_EQ(text[0], 10) << "the caller learns the descriptor's length";
    chip->eeprom()[at + 1] = 4;
    EXPECT_EQ(device->EepromReadUsbString(at, text, 16), kCxInvalidUsbStringDescriptor);
    // The type byte goes back to 3 so that only the length is wrong. 9 is odd and cannot be a
    // header of two bytes followed by whole two-byte characters.
    chip->eeprom()[at + 1] = 3;
    chip->eeprom()[at] = 9;
    EXPECT_EQ(device->EepromReadUsbString(at, text, 16), kCxInvalidUsbStringLength);
    EXPECT_EQ(device->EepromReadUsbString(0, text, 16), kCxInvalidMemoryAddress);

    ASSERT_EQ(device->EepromWriteUsbString(0x60, 0x200, u"Hi"), kCxOk);
    // The length byte counts itself and the type byte: 2 + 2 * 2 = 6. The pointer at 0x60 is
    // stored low byte first, so 0x200 becomes 00 02.
    EXPECT_EQ(chip->eeprom()[0x200], 6);
    EXPECT_EQ(chip->eeprom()[0x201], 3);
    EXPECT_EQ(chip->eeprom()[0x202], 'H');
    EXPECT_EQ(chip->eeprom()[0x60], 0x00);
    EXPECT_EQ(chip->eeprom()[0x61], 0x02);
    // 127 characters need 2 + 254 = 256 bytes, one more than the length byte can hold; 126 would
    // be the longest text.
    std::u16string tooLong(127, u'x');
    EXPECT_EQ(device->EepromWriteUsbString(0x60, 0x200, tooLong.c_str()), kCxInvalidParameter);
}

TEST_F(Eeprom, TextsLongerThan255BytesAreReadWhole)
{
    auto chip = plug(1, "CHAN_");
    chip->formatEeprom(7, 0x100, {1, 2, 3}, u"S", 1);
    std::string info(300, 'i');
    for (size_t i = 0; i < info.size(); ++i) {
        chip->eeprom()[0x400 + i] = 'i';
    }
    chip->eeprom()[0x400 + info.size()] = 0;
    auto device = connect();
    // Filled with x and not zeros, so that the terminator found below must have come from the
    // read.
    std::vector<char> text(400, 'x');
    ASSERT_EQ(device->EepromReadString(0x400, text.data(), static_cast<uint32_t>(text.size())), kCxOk);
    EXPECT_EQ(std::string(text.data()), info);
    std::vector<char> small(10, 'x');
    ASSERT_EQ(device->EepromReadString(0x400, small.data(), 10), kCxOk);
    EXPECT_EQ(std::string(small.data()), "iiiiiiiii") << "a full buffer keeps its terminator";
    // 0xFFFF lies beyond the 0x8000 bytes of the part. The call still succeeds and gives an empty
    // string, so kCxOk does not prove that a text was there.
    EXPECT_EQ(device->EepromReadString(0xFFFF, small.data(), 10), kCxOk);
    EXPECT_EQ(small[0], '\0');
}

// The slot is set by the serial already in the part, here six characters. Seven are too long and
// five too short for this chip. A comma, a control character or an empty text is refused as
// invalid whatever the slot.
TEST_F(Eeprom, SerialNumbersAreCheckedAgainstTheirSlotAndMarkedValid)
{
    auto chip = plug(1, "CHAN_");
    chip->formatEeprom(7, 0x100, {1, 2, 3}, u"OLD123", 6);
    auto device = connect();
    struct Case {
        std::u16string text;
        uint32_t code;
    };
    for (const auto& c : {Case{u"AB,123", kCxInvalidSerial}, Case{u"", kCxInvalidSerial}, Case{u"AB\u0001123", kCxInvalidSerial},
                          Case{u"TOOLONG", kCxSerialTooLong}, Case{u"SHORT", kCxSerialTooShort}}) {
        // The length argument is in bytes and includes the terminator: six characters give 2 * 6 +
        // 2 = 14, as in the successful call below.
        EXPECT_EQ(device->EepromWriteSerialNumber(c.text.c_str(), static_cast<uint32_t>(2 * c.text.size() + 2), nullptr),
                  c.code);
    }
    chip->clearCommands();
    ASSERT_EQ(device->EepromWriteSerialNumber(u"NEW456", 14, nullptr), kCxOk);
    char16_t text[16] = {};
    ASSERT_EQ(device->EepromReadSerialNumber(text, 16), kCxOk);
    EXPECT_EQ(std::u16string(text), u"NEW456");
    // The status bit is cleared before the text and set after it.
    std::vector<uint8_t> status;
    for (const auto& command : chip->commands()) {
        if (command.write && command.address == 43) {
            status.push_back(command.bytes.at(0));
        }
    }
    // A write cut off between these two steps leaves the bit clear, so a half-written serial is
    // not marked as valid.
    EXPECT_EQ(status, (std::vector<uint8_t>{0x00, 0x01}));
}

TEST_F(Eeprom, AShorterSerialFitsOnlyTheFreemanChip)
{
    auto chip = plug(7, "FREEMAN_");
    chip->formatEeprom(7, 0x100, {1, 2, 3}, u"OLD123", 6);
    auto device = connect();
    ASSERT_EQ(device->EepromWriteSerialNumber(u"AB", 6, nullptr), kCxOk);
    EXPECT_EQ(chip->eeprom()[FakeCodecChip::kSerialAddress + 2], 'A');
    // The descriptor header takes two bytes and the two characters four, so offset 6 is the first
    // byte after the new text.
    EXPECT_EQ(chip->eeprom()[FakeCodecChip::kSerialAddress + 6], 0xFF) << "the rest of the slot is filled";
}

TEST_F(Eeprom, TestMarkAndStorageKeepToTheirPlaces)
{
    auto chip = plug(1, "CHAN_", 256);
    chip->formatEeprom(0, 16, {1, 2, 3}, u"S", 1);
    auto device = connect();
    const uint8_t mark[2] = {0xAA, 0x55};
    ASSERT_EQ(device->EepromWriteTestMark(mark, 2), kCxOk);
    uint8_t back[2] = {};
    ASSERT_EQ(device->EepromReadTestMark(back, 2), kCxOk);
    EXPECT_EQ(back[1], 0x55);
    // The mark has a fixed address, 188, well below the storage area that this image places at
    // 236.
    EXPECT_EQ(chip->eeprom()[188], 0xAA);

    ASSERT_EQ(device->GetEepromStorageAddress(), 256 - 16 - 4);
    const uint8_t data[3] = {1, 2, 3};
    // The storage covers offsets 0 to 15. Three bytes from offset 13 end exactly on 15; from 14
    // they would run one past the end, which is an access error. Offset 16 is outside from the
    // start and gives an address error.
    ASSERT_EQ(device->EepromStorageWrite(13, 3, data, 3, nullptr), kCxOk);
    EXPECT_EQ(chip->eeprom()[236 + 13], 1);
    EXPECT_EQ(device->EepromStorageWrite(14, 3, data, 3, nullptr), kCxInvalidMemoryAccess);
    EXPECT_EQ(device->EepromStorageRead(16, 1, back, 1, nullptr), kCxInvalidMemoryAddress);

    // Without Connect neither the size nor the presence of a part is known, and the two calls
    // report different codes for that.
    CxAudioHidDevice bare;
    EXPECT_EQ(bare.EepromStorageRead(0, 1, back, 1, nullptr), kCxEepromSizeUnknown);
    EXPECT_EQ(bare.EepromWriteTestMark(mark, 2), kCxEepromNotDetected);
}

// ---------------------------------------------------------------------------------------------
// Save, restore, blank
// ---------------------------------------------------------------------------------------------

std::vector<uint8_t> fileBytes(const std::filesystem::path& file)
{
    // Binary mode and stream buffer iterators keep each byte as it is, including those that look
    // like white space or line ends. A file that cannot be opened gives an empty vector.
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Operation 1 saves the part to a file, 2 restores it from one and 3 fills it with 0xFF. The
// restore withholds the magic byte until everything else is written, so an interrupted restore
// leaves a part that detection calls not valid and not one that looks complete.
TEST_F(Eeprom, SavesRestoresAndBlanksTheWholePartThroughAFile)
{
    auto chip = plug(1, "CHAN_", 256);
    chip->formatEeprom(0, 16, {1, 2, 3}, u"S", 1);
    auto device = connect();
    const auto saved = folder.path("eeprom.bin");
    ASSERT_EQ(device->EepromContentsOperation(1, saved), kCxOk);
    EXPECT_EQ(fileBytes(saved), chip->eeprom());

    auto image = chip->eeprom();
    image[0x90] = 0x42;
    {
        std::ofstream out(folder.path("new.bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    chip->clearCommands();
    ASSERT_EQ(device->EepromContentsOperation(2, folder.path("new.bin")), kCxOk);
    EXPECT_EQ(chip->eeprom(), image);
    auto commands = chip->commands();
    ASSERT_FALSE(commands.empty());
    // The command list ends with the read-back that checks the magic byte, so the write itself is
    // second from the end.
    const auto& lastWrite = commands[commands.size() - 2]; // then its read-back
    EXPECT_TRUE(lastWrite.write);
    EXPECT_EQ(lastWrite.address, 0u);
    EXPECT_EQ(lastWrite.bytes, (std::vector<uint8_t>{0x4C})) << "the magic byte goes last";
    EXPECT_EQ(commands[0].bytes.at(0), 0xFF) << "and is 0xFF until then";

    ASSERT_EQ(device->EepromContentsOperation(3, {}), kCxOk);
    EXPECT_EQ(chip->eeprom(), std::vector<uint8_t>(256, 0xFF));
}

// The first three refusals must be decided before any traffic: a file one byte short of 256, a
// file that does not exist and a save without a path. The protected part is different: there the
// restore does start and fails when the read-back disagrees.
TEST_F(Eeprom, RefusedContentsOperationsWriteNothing)
{
    auto chip = plug(1, "CHAN_", 256);
    chip->formatEeprom(0, 16, {1, 2, 3}, u"S", 1);
    auto device = connect();
    {
        std::ofstream out(folder.path("short.bin"), std::ios::binary);
        out << std::string(255, 'x');
    }
    chip->clearCommands();
    EXPECT_EQ(device->EepromContentsOperation(2, folder.path("short.bin")), kCxInvalidOperation);
    EXPECT_TRUE(log.has("File size doesn't match EEPROM size"));
    EXPECT_EQ(device->EepromContentsOperation(2, folder.path("missing.bin")), kCxFileOpenError);
    EXPECT_EQ(device->EepromContentsOperation(1, {}), kCxInvalidParameter);
    EXPECT_TRUE(chip->commands().empty());

    chip->protectEeprom(true);
    auto image = chip->eeprom();
    // The changed byte ensures that the file differs from the part; a file equal to the contents
    // could pass the check even though no write took effect.
    image[0x90] = 0x42;
    {
        std::ofstream out(folder.path("new.bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    EXPECT_EQ(device->EepromContentsOperation(2, folder.path("new.bin")), kCxPatchVerifyFailed)
        << "a restore the part did not take is not reported as done";

    CxAudioHidDevice bare;
    EXPECT_EQ(bare.EepromContentsOperation(3, {}), kCxEepromNotDetected);
}

// ---------------------------------------------------------------------------------------------
// Versions
// ---------------------------------------------------------------------------------------------

TEST_F(Eeprom, VersionQueriesReadTheirPlacesAndAnswerAsText)
{
    auto chip = plug(1, "CHAN_");
    chip->formatEeprom(7, 0x100, {0x02, 0x10, 0xA5}, u"S", 1, "Varen codec_Rev_0102");
    // The firmware version is stored as two 16-bit words, low byte first, so 03 01 05 04 reads as
    // 01.03.04.05.
    const uint8_t block[16] = {0x03, 0x01, 0x05, 0x04};
    std::copy(std::begin(block), std::end(block), chip->data().begin() + 4097);
    chip->data()[76] = 0x0B;
    auto device = connect();
    char text[64] = {};
    ASSERT_EQ(device->DeviceGetPatchVersionString(text, sizeof text), kCxOk);
    EXPECT_STREQ(text, "02-10-A5");
    // The text has eight characters and needs a ninth place for its terminator.
    EXPECT_EQ(device->DeviceGetPatchVersionString(text, 8), kCxBufferTooSmall);
    ASSERT_EQ(device->DeviceGetFirmwareVersionString(text, sizeof text), kCxOk);
    EXPECT_STREQ(text, "01.03.04.05");
    uint8_t revision = 0;
    ASSERT_EQ(device->DeviceGetChipRevision(&revision), kCxOk);
    EXPECT_EQ(revision, 0x0B);
    ASSERT_EQ(device->DeviceGetEepromInfoString(text, sizeof text), kCxOk);
    EXPECT_STREQ(text, "Varen codec_Rev_0102");
    ASSERT_EQ(device->DeviceGetChipCodeString(text, sizeof text), kCxOk);
    EXPECT_STREQ(text, "CX00000");

    // A newer patch file: same version, revision 01 03 against the device's 01 02.
    std::vector<uint8_t> header(16, 0);
    // The record starts at EEPROM address 34, so each index is an address minus 34. The patch
    // version lies at 34 to 36 and the revision at 48 and 49, low byte first: 03 01 is 0x0103,
    // above the 0102 at the end of the device's info string.
    header[34 - 34] = 0x02;
    header[35 - 34] = 0x10;
    header[36 - 34] = 0xA5;
    header[48 - 34] = 0x03;
    header[49 - 34] = 0x01;
    const auto newer = folder.write("newer.s37", {s3(34, header)});
    EXPECT_EQ(device->IsPatchFileNewer(newer), 1);
    // Now the revision is 0x0102, equal to the device's, and equal does not count as newer.
    header[48 - 34] = 0x02;
    const auto same = folder.write("same.s37", {s3(34, header)});
    EXPECT_EQ(device->IsPatchFileNewer(same), 0);
    // Version 01-10-A5 is below the device's 02-10-A5, while the revision 0x01FF is far above
    // 0x0102; a comparison that looked at the revision first would get this wrong.
    header[0] = 0x01;
    header[48 - 34] = 0xFF;
    const auto older = folder.write("older.s37", {s3(34, header)});
    EXPECT_EQ(device->IsPatchFileNewer(older), 0) << "the patch version decides before the revision";
    // A file that cannot be read gives 0 like an older one, so the caller cannot tell the two
    // apart from this result.
    EXPECT_EQ(device->IsPatchFileNewer(folder.path("missing.s37")), 0);
}

} // namespace
} // namespace codec_kit_tests
